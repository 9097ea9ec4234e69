#pragma once

#include <memory>
#include <string>
#include <vector>

/** The live stream's MP3 encoder: LAME, which every phone's media player can play from.

    LAME is loaded at run time, the first time an encoder is asked for: the system's
    libmp3lame.so.0, or on Windows the libmp3lame-0.dll beside this module. It stays a library of
    its own that the user can replace (it is LGPL), nothing is loaded while nobody listens, and a
    machine without it simply offers no live stream.

    Constant bit rate without the bit reservoir: each frame decodes on its own, so a listener
    whose oldest frames were dropped plays on from the next one.
*/
class Mp3Encoder
{
public:
    /** True where LAME can be loaded. */
    static bool isAvailable();

    /** An encoder for interleaved float input (1 or more channels; the first two are encoded),
        or nothing when LAME is missing or refuses the format. Above 48 kHz, which MP3 does not
        go, LAME resamples to outputRateFor (sampleRate).
    */
    static std::unique_ptr<Mp3Encoder> create (int sampleRate, int channels, int kilobitsPerSecond = 192);

    /** Whether create would give an encoder for this format (it asks LAME). */
    static bool canEncode (int sampleRate, int channels);

    /** The stream's rate for a given input rate: the input's own up to 48 kHz; above, 44.1 kHz
        for its multiples (88.2, 176.4 kHz), else 48 kHz, the ratio a whole number where it can be.
    */
    static int outputRateFor (int sampleRate) noexcept;

    ~Mp3Encoder();

    /** Appends the MP3 frames that the given frames complete to out. */
    void encode (const float* interleaved, int frames, std::string& out);

    int getSampleRate() const noexcept { return sampleRate; }   // of the input
    int getOutputRate() const noexcept { return outputRateFor (sampleRate); }
    int getChannels() const noexcept { return channels; }
    int getKilobitsPerSecond() const noexcept { return kilobitsPerSecond; }

private:
    struct Library;
    Mp3Encoder (const Library&, void* lame, int sampleRate, int channels, int kilobitsPerSecond);

    const Library& library;
    void* const lame;
    const int sampleRate, channels, kilobitsPerSecond;
    std::vector<float> left, right;
    std::vector<unsigned char> scratch;
};
