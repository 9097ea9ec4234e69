#pragma once

#include "Mp3Encoder.h"

#include <memory>
#include <string>
#include <vector>

/** The page's audio messages (WebAudioMessage) made into one endless MP3 stream, for the media
    player of a phone that keeps playing an ordinary stream with its screen locked. An encoder
    exists only between start and stop; a change of the stream's rate or channels starts a new
    one (the stream itself goes on).
*/
class Mp3LiveStream
{
public:
    explicit Mp3LiveStream (int kilobitsPerSecond = 192) : kbps (kilobitsPerSecond) {}

    /** The MP3 bytes that this message completes (often none: a frame is 1152 samples). */
    std::string take (const std::string& message);

    /** Nobody listens: the encoder goes, and with it all its cost. */
    void stop() { encoder.reset(); }

    bool isEncoding() const noexcept { return encoder != nullptr; }
    int getKilobitsPerSecond() const noexcept { return kbps; }

private:
    const int kbps;
    std::unique_ptr<Mp3Encoder> encoder;
    std::vector<float> samples;
};
