#include "LatenessJudge.h"

#include <algorithm>

namespace
{
    constexpr double minimumOutlierSeconds = 0.03;   // late by this (and twice the target): a burst
    constexpr double outlierTargets = 2.0;           // late by this many targets (and the minimum): a burst
    constexpr double outlierEventSeconds = 1.0;      // outliers closer together belong to one event
    constexpr double outlierMemorySeconds = 20.0;    // events further apart do not add up
    constexpr int outliersToBelieve = 3;             // events that make bursts part of the link
    constexpr double burstSeconds = 0.25;            // after an outlier, packets left out with it
    constexpr double ageEverySeconds = 1.0;          // how often the histograms fade
}

void LatenessJudge::reset() noexcept
{
    callbacks.reset();
    arrivals.reset();
    pendingStart = pendingCount = 0;
}

void LatenessJudge::add (double atCallback, double atArrival, double arrival, double target) noexcept
{
    if (pendingCount == maxPending)
        judge (1.0e300, target);

    pending[(size_t) ((pendingStart + pendingCount++) % maxPending)] = { atCallback, atArrival, arrival };
}

void LatenessJudge::shift (double step) noexcept
{
    for (int i = 0; i < pendingCount; ++i)
    {
        auto& e = pending[(size_t) ((pendingStart + i) % maxPending)];
        e.lateness -= step;
        e.raw -= step;
    }
}

void LatenessJudge::judge (double nowSeconds, double target) noexcept
{
    while (pendingCount > 0)
    {
        const auto& e = pending[(size_t) pendingStart];

        if (e.arrival > nowSeconds - ArrivalClock::stepSeenWithinSeconds)
            break;

        if (e.raw > std::max (minimumOutlierSeconds, outlierTargets * target))
        {
            if (e.arrival - lastOutlier > outlierEventSeconds)
                outlierEvents = e.arrival - lastOutlier < outlierMemorySeconds ? outlierEvents + 1 : 1;

            lastOutlier = e.arrival;
        }

        if (outlierEvents >= outliersToBelieve || e.arrival - lastOutlier > burstSeconds)
        {
            callbacks.add (e.lateness);
            arrivals.add (e.raw);
        }

        pendingStart = (pendingStart + 1) % maxPending;
        --pendingCount;
    }
}

void LatenessJudge::age (double nowSeconds) noexcept
{
    if (nowSeconds - lastAged >= ageEverySeconds)
    {
        callbacks.age();
        arrivals.age();
        lastAged = nowSeconds;
    }
}
