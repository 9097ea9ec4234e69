#pragma once

#include <algorithm>

#include <cstdint>
#include <string>
#include <vector>

/** MP3 frame headers back to back, as a media player reads a live stream: the bit rate, the
    sample rate and the length of each frame.
*/
namespace Mp3Frames
{
    struct Frame
    {
        int bitrate = 0, sampleRate = 0, bytes = 0;
        bool silent = false;   // nearly all zeros: digital silence leaves a frame's bits unused
    };

    /** MPEG-1 Layer III frames from the start of mp3; stops at the first thing that is not one,
        with consumed saying how far it got. */
    inline std::vector<Frame> read (const std::string& mp3, size_t& consumed)
    {
        static constexpr int bitrates[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
        static constexpr int rates[] = { 44100, 48000, 32000 };
        std::vector<Frame> frames;
        consumed = 0;

        while (consumed + 4 <= mp3.size())
        {
            const auto* b = reinterpret_cast<const uint8_t*> (mp3.data() + consumed);

            // Sync, MPEG-1, Layer III; a bit rate and a sample rate that exist.
            if (b[0] != 0xff || (b[1] & 0xfe) != 0xfa || (b[2] >> 4) == 0 || (b[2] >> 4) == 15 || ((b[2] >> 2) & 3) == 3)
                break;

            Frame f { bitrates[b[2] >> 4], rates[(b[2] >> 2) & 3], 0 };
            f.bytes = 144000 * f.bitrate / f.sampleRate + ((b[2] >> 1) & 1);

            if (consumed + (size_t) f.bytes > mp3.size())
                break;

            const auto nonzero = std::count_if (b + 4, b + f.bytes, [] (uint8_t x) { return x != 0; });
            f.silent = nonzero * 16 < f.bytes;
            frames.push_back (f);
            consumed += (size_t) f.bytes;
        }

        return frames;
    }
}
