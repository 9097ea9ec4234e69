#include "PlaybackStats.h"

#include <algorithm>

void PlaybackStats::addLatency (double seconds) noexcept
{
    const auto bin = std::clamp ((int) (seconds * 10000.0), 0, latencyBins - 1);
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
