#include "JitterEstimator.h"

#include <algorithm>

void JitterEstimator::reset() noexcept
{
    bins.fill (0.0f);
    total = 0.0;
}

void JitterEstimator::add (double lateness) noexcept
{
    const auto bin = std::clamp ((int) ((lateness - lowest) / binWidth), 0, numBins - 1);
    bins[(size_t) bin] += 1.0f;
    total += 1.0;
}

void JitterEstimator::age() noexcept
{
    constexpr float keep = 0.98f;
    total = 0.0;

    for (auto& b : bins)
    {
        b *= keep;
        total += b;
    }
}

double JitterEstimator::quantile (double share) const noexcept
{
    if (total <= 0.0)
        return 0.0;

    const auto wanted = share * total;
    double sum = 0.0;

    for (int i = 0; i < numBins; ++i)
    {
        sum += bins[(size_t) i];

        if (sum >= wanted)
            return lowest + (i + 1) * binWidth;
    }

    return lowest + numBins * binWidth;
}
