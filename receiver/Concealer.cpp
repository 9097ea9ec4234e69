#include "Concealer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    // The periods looked for: 2.5 to 15 ms (400 down to 67 Hz), at least 16 frames.
    constexpr double shortestPeriodSeconds = 0.0025, longestPeriodSeconds = 0.015;
    constexpr int shortestPeriodFrames = 16;
    constexpr int matchFrames = 256;   // the latest frames, matched against each period's before them
}

Concealer::Concealer()
    : history ((size_t) historyFrames * 2), pattern ((size_t) historyFrames * 2), linear ((size_t) historyFrames * 2)
{
}

void Concealer::remember (const float* frames, int numFrames) noexcept
{
    if (numFrames <= 0)
        return;

    // Only the last historyFrames of a long call can stay.
    if (numFrames > historyFrames)
    {
        frames += (size_t) (numFrames - historyFrames) * 2;
        numFrames = historyFrames;
    }

    // Up to the ring's end, then from its start.
    const auto first = std::min (numFrames, historyFrames - writeAt);
    std::memcpy (history.data() + (size_t) writeAt * 2, frames, sizeof (float) * (size_t) first * 2);
    std::memcpy (history.data(), frames + (size_t) first * 2, sizeof (float) * (size_t) (numFrames - first) * 2);
    writeAt = (writeAt + numFrames) % historyFrames;
    held = std::min (historyFrames, held + numFrames);
}

int Concealer::findPeriod (const float* h, int numFrames, int minLag, int maxLag, int window) noexcept
{
    maxLag = std::min (maxLag, numFrames - window);

    if (maxLag < minLag)
        return std::max (1, std::min (minLag, numFrames));

    const auto mono = [h] (int i) { return h[2 * i] + h[2 * i + 1]; };
    const auto end = numFrames - window;
    int best = minLag;
    double bestScore = -2.0;

    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        double xy = 0.0, yy = 0.0, xx = 0.0;

        for (int i = 0; i < window; ++i)
        {
            const auto x = (double) mono (end + i), y = (double) mono (end + i - lag);
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }

        const auto score = xx > 0.0 && yy > 0.0 ? xy / std::sqrt (xx * yy) : 0.0;

        if (score > bestScore)
        {
            bestScore = score;
            best = lag;
        }
    }

    return best;
}

void Concealer::begin (int packetFrames, double sampleRate) noexcept
{
    // Unroll the history ring, oldest first.
    const auto count = held;
    const auto oldest = (writeAt - count + historyFrames) % historyFrames;
    const auto first = std::min (count, historyFrames - oldest);
    std::memcpy (linear.data(), history.data() + (size_t) oldest * 2, sizeof (float) * (size_t) first * 2);
    std::memcpy (linear.data() + (size_t) first * 2, history.data(), sizeof (float) * (size_t) (count - first) * 2);

    const auto minLag = std::max (shortestPeriodFrames, (int) (shortestPeriodSeconds * sampleRate));
    const auto maxLag = std::min (historyFrames / 2, (int) (longestPeriodSeconds * sampleRate));
    const auto window = std::min (matchFrames, count / 4);

    period = count > minLag + window ? findPeriod (linear.data(), count, minLag, maxLag, window) : std::max (1, count);
    period = std::clamp (period, 1, std::max (1, count));

    for (int i = 0; i < period; ++i)
    {
        const auto from = (size_t) (count - period + i) * 2;
        pattern[(size_t) i * 2] = count > 0 ? linear[from] : 0.0f;
        pattern[(size_t) i * 2 + 1] = count > 0 ? linear[from + 1] : 0.0f;
    }

    active = count > 0;
    phase = produced = 0;
    fullFrames = packetFrames;
    fadeFrames = std::max (1, 2 * packetFrames);
}

void Concealer::synthesize (float* dest, int numFrames) noexcept
{
    for (int i = 0; i < numFrames; ++i)
    {
        float gain = 0.0f;

        if (active && produced < fullFrames + fadeFrames)
            gain = produced < fullFrames ? 1.0f : 1.0f - (float) (produced - fullFrames) / (float) fadeFrames;

        dest[2 * i] = gain * pattern[(size_t) phase * 2];
        dest[2 * i + 1] = gain * pattern[(size_t) phase * 2 + 1];
        phase = (phase + 1) % period;

        if (produced < fullFrames + fadeFrames)
            ++produced;
    }
}

void Concealer::crossfade (float* dest, const float* from, const float* to, int numFrames) noexcept
{
    for (int i = 0; i < numFrames; ++i)
    {
        const auto w = 0.5f - 0.5f * std::cos (3.14159265f * ((float) i + 0.5f) / (float) numFrames);

        for (int c = 0; c < 2; ++c)
            dest[2 * i + c] = from[2 * i + c] * (1.0f - w) + to[2 * i + c] * w;
    }
}
