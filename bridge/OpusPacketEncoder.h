#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct OpusEncoder;
struct SpeexResamplerState_;

/** The mix as Opus packets of 10 ms at 48 kHz, the only rate the codec takes: another rate is
    resampled to it first (speexdsp's resampler). Constant bit rate, so that what a listener
    costs does not depend on what plays. libopus and speexdsp, from Debian on Linux, built from
    Debian's sources for Windows.

    Feed it interleaved frames in order; it hands out each packet as it completes. What it
    decodes to lags what went in by getDelayFrames (the codec's look-ahead and the resampler's).
    One thread at a time.
*/
class OpusPacketEncoder
{
public:
    OpusPacketEncoder();
    ~OpusPacketEncoder();

    /** A new stream of the mix at inputRate with 1 or 2 channels; false when it can't be coded. */
    bool start (int inputRate, int channels);

    /** No stream: nothing is held. */
    void stop();

    bool isStarted() const noexcept { return encoder != nullptr; }
    int getInputRate() const noexcept { return inputRate; }
    int getChannels() const noexcept { return channels; }

    /** Takes frames; for each packet completed calls onPacket (bytes, size), in order. */
    template <typename OnPacket>
    void push (const float* interleaved, int frames, OnPacket&& onPacket)
    {
        while (frames > 0)
        {
            const auto taken = take (interleaved, frames);
            interleaved += (size_t) taken * (size_t) channels;
            frames -= taken;

            while (pendingFrames >= packetFrames)
                onPacket (packet.data(), encodePending());
        }
    }

    /** What a packet decodes to lags its input by this many frames at 48 kHz. */
    int getDelayFrames() const noexcept { return delayFrames; }

    /** Frames at 48 kHz taken in but not yet in a packet. */
    int getPendingFrames() const noexcept { return pendingFrames; }

    static constexpr int rateHz = 48000;
    static constexpr int packetFrames = 480;   // 10 ms
    static constexpr int stereoBitsPerSecond = 128000;
    static constexpr int monoBitsPerSecond = 64000;
    static constexpr int resamplerQuality = 5;   // speexdsp's 0 to 10: its default for music

private:
    int take (const float* interleaved, int frames);
    int encodePending();

    OpusEncoder* encoder = nullptr;
    SpeexResamplerState_* resampler = nullptr;
    int inputRate = 0, channels = 0, delayFrames = 0, pendingFrames = 0;
    std::vector<float> pending;   // packetFrames x channels, at 48 kHz
    std::vector<uint8_t> packet;
};
