#include "SilenceFill.h"

void SilenceFill::audioArrived (double nowMs) noexcept
{
    lastAudioMs = nowMs;
    started = true;
    filling = false;
}

int64_t SilenceFill::framesDue (double nowMs, int sampleRate) noexcept
{
    if (! started)
        audioArrived (nowMs);   // the clock starts with the connection

    if (! filling)
    {
        if (nowMs - lastAudioMs < silentAfterMs)
            return 0;

        // What the silence covers starts where the audio stopped.
        filling = true;
        fillStartMs = lastAudioMs;
        framesMade = 0;
    }

    const auto due = (int64_t) ((nowMs - fillStartMs) * sampleRate / 1000.0) - framesMade;

    if (due <= 0)
        return 0;

    framesMade += due;
    return due;
}
