#include "AudioTapPair.h"

bool AudioTapPair::isActive() const noexcept
{
    return a.isActive() || b.isActive();
}

bool AudioTapPair::wantsAudio (double nowMs)
{
    aWants = a.isActive() && a.wantsAudio (nowMs);
    bWants = b.isActive() && b.wantsAudio (nowMs);
    return aWants || bWants;
}

void AudioTapPair::takeAudio (const float* interleaved, int frames, int channels, double sampleRate, double nowMs)
{
    if (aWants)
        a.takeAudio (interleaved, frames, channels, sampleRate, nowMs);

    if (bWants)
        b.takeAudio (interleaved, frames, channels, sampleRate, nowMs);
}
