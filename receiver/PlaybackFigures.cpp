#include "PlaybackFigures.h"

#include <cmath>

namespace
{
    constexpr double msPerSecond = 1000.0;
    constexpr double delaySmoothing = 0.02;   // share of each callback's measure taken in
    constexpr double settleSeconds = 10.0;    // after starting, before the buffer error is judged
}

void PlaybackFigures::started (double nowSeconds, double target) noexcept
{
    playingSince = nowSeconds;
    smoothedDelay = target;
}

void PlaybackFigures::publish (double delay, double target, bool playing, double driftPpm, double nowSeconds) noexcept
{
    smoothedDelay += (delay - smoothedDelay) * delaySmoothing;

    stats.playing.store (playing, std::memory_order_relaxed);
    stats.bufferMs.store ((float) (smoothedDelay * msPerSecond), std::memory_order_relaxed);
    stats.targetMs.store ((float) (target * msPerSecond), std::memory_order_relaxed);

    if (! playing)
        return;

    // The drift reported is the one the loop has settled on: the sender's clock against the
    // device's, stalls left out.
    stats.driftPpm.store ((float) driftPpm, std::memory_order_relaxed);
    stats.playingCallbacks.fetch_add (1, std::memory_order_relaxed);

    if (nowSeconds - playingSince > settleSeconds)
    {
        const auto err = (float) std::abs ((smoothedDelay - target) * msPerSecond);

        if (err > stats.worstBufferErrorMs.load (std::memory_order_relaxed))
            stats.worstBufferErrorMs.store (err, std::memory_order_relaxed);
    }
}
