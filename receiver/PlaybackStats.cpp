#include "PlaybackStats.h"

#include <algorithm>

void PlaybackStats::addLatency (double seconds) noexcept
{
    // Clamped before the cast: a latency beyond the bins (or not a number) goes to an end bin.
    const auto tenths = seconds * 10000.0;
    const auto bin = tenths > 0.0 ? (int) std::min (tenths, (double) (latencyBins - 1)) : 0;
    latency[(size_t) bin].fetch_add (1, std::memory_order_relaxed);
}

double PlaybackStats::latencyQuantileMs (double share) const noexcept
{
    uint64_t total = 0;

    for (const auto& b : latency)
        total += b.load (std::memory_order_relaxed);

    if (total == 0)
        return 0.0;

    const auto wanted = (uint64_t) ((double) total * share);
    uint64_t sum = 0;

    for (int i = 0; i < latencyBins; ++i)
    {
        sum += latency[(size_t) i].load (std::memory_order_relaxed);

        if (sum > wanted || sum == total)
            return (i + 0.5) / 10.0;
    }

    return latencyBins / 10.0;
}
