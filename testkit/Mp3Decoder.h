#pragma once

#include <string>
#include <vector>

/** An MP3 stream decoded as a media player does (libmpg123), to interleaved float samples. */
class Mp3Decoder
{
public:
    Mp3Decoder();
    ~Mp3Decoder();

    /** Decodes what these bytes complete; appends the samples. */
    void feed (const std::string& bytes, std::vector<float>& samples);

    int getSampleRate() const noexcept { return rate; }
    int getChannels() const noexcept { return channels; }

private:
    void* handle = nullptr;
    long rate = 0;
    int channels = 0;

    Mp3Decoder (const Mp3Decoder&) = delete;
    Mp3Decoder& operator= (const Mp3Decoder&) = delete;
};
