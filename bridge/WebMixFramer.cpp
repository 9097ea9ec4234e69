#include "WebMixFramer.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int framesPer48kHz = 256;   // 5.3 ms: a message per few of a device's blocks
    constexpr double referenceRate = 48000.0;
}

WebMixFramer::WebMixFramer (Publish p, uint32_t firstEpoch) : publish (std::move (p)), epoch (firstEpoch)
{
}

int WebMixFramer::framesPerMessage (double sampleRate) noexcept
{
    const auto wanted = framesPer48kHz * std::max (1.0, sampleRate / referenceRate);
    auto frames = framesPer48kHz;

    while (frames * 1.5 < wanted)
        frames *= 2;

    return frames;
}

void WebMixFramer::begin (int channels, uint32_t rate)
{
    if (everStarted)
        ++epoch;

    everStarted = started = true;
    epochChoice = choice;
    header = {};
    header.channels = channels;
    header.sampleRate = rate;
    header.frames = framesPerMessage (rate);
    header.epoch = epoch;
    pending.assign ((size_t) header.frames * (size_t) channels, 0.0f);
    pendingFrames = 0;
}

void WebMixFramer::push (const float* interleaved, int frames, int channels, double sampleRate, double nowMs)
{
    if (channels < 1 || frames < 1 || ! (sampleRate > 0.0))
        return;

    const auto rate = (uint32_t) sampleRate;

    // A mono bus is mono either way.
    if (choice.mono && channels == 2)
    {
        folded.resize ((size_t) frames);

        for (int i = 0; i < frames; ++i)
            folded[(size_t) i] = (interleaved[2 * i] + interleaved[2 * i + 1]) * monoFoldGain;

        interleaved = folded.data();
        channels = 1;
    }

    if (! started || channels != header.channels || rate != header.sampleRate || choice != epochChoice)
        begin (channels, rate);

    while (frames > 0)
    {
        const auto taken = std::min (frames, header.frames - pendingFrames);
        std::copy (interleaved, interleaved + (size_t) taken * (size_t) channels,
                   pending.begin() + (std::ptrdiff_t) ((size_t) pendingFrames * (size_t) channels));
        pendingFrames += taken;
        interleaved += (size_t) taken * (size_t) channels;
        frames -= taken;

        if (pendingFrames == header.frames)
        {
            header.serverMs = nowMs;
            publish (WebAudioMessage::make (header, pending.data()), header.seconds(), epochChoice.quality);
            header.position += header.frames;
            pendingFrames = 0;
        }
    }
}
