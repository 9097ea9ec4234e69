#include "StallHandler.h"

#include "ArrivalClock.h"

#include <algorithm>

namespace
{
    constexpr double learnNothingSeconds = 2.0;                              // after a stall, while the follower learns no drift
    constexpr double unknownSeconds = ArrivalClock::stepSeenWithinSeconds;   // after a stall of the device, its error
    constexpr double minimumBacklog = 0.012;                                 // s beyond the target that is spliced out, not played
    constexpr double backlogTargets = 0.5;                                   // and beyond this share of the target
    constexpr double cutEverySeconds = 1.0;                                  // at most so often a backlog is spliced out
    constexpr double stallCutAbove = 0.002;                                  // s the device lost in a stall that is spliced out
    constexpr double sharedStallAbove = 0.001;                               // s late after a stall: the sender lost time too
    constexpr double senderLateShare = 0.5;                                  // packets late by this share of the error: the sender lost it
}

void StallHandler::deviceStalled (double nowSeconds, double stall) noexcept
{
    learnAfter = nowSeconds + learnNothingSeconds;
    uncertainUntil = nowSeconds + unknownSeconds;
    stallLost += stall;
}

void StallHandler::senderStepped (double step, double nowSeconds) noexcept
{
    learnAfter = nowSeconds + learnNothingSeconds;

    // Of a stall of the device, what the sender lost too did not pile up.
    stallLost = std::max (0.0, stallLost - step);
}

double StallHandler::senderLoss (const ArrivalClock& clock) const noexcept
{
    if (stallLost > 0.0 && clock.recentCameAtPace())
    {
        const auto senderLost = clock.recentLateness();

        if (senderLost > sharedStallAbove && senderLost < stallLost + stallCutAbove)
            return senderLost;
    }

    return 0.0;
}

double StallHandler::cut (double error, double target, double nowSeconds, const ArrivalClock& clock) noexcept
{
    heldError = error;

    // What the device lost is cut even when it is small, but never more than the stall lasted;
    // packets that still come late by much of the error say the sender lost the time too, and
    // the arrival clock is about to step: nothing to cut.
    const auto lost = std::min (error, stallLost);
    auto seconds = 0.0;

    if (error > std::max (minimumBacklog, backlogTargets * target) && nowSeconds - lastCut > cutEverySeconds)
    {
        seconds = error;
        lastCut = nowSeconds;
    }
    else if (lost > stallCutAbove && clock.recentLateness() < senderLateShare * error)
    {
        seconds = lost;
        lastCut = nowSeconds;
    }

    stallLost = 0.0;
    return seconds;
}
