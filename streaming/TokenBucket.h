#pragma once

#include <algorithm>

/** A rate limit: at most `burst` units at once, refilled at `perSecond` units a second. Time
    is given in milliseconds by the caller, so the bucket is a plain function of what it is told.
*/
class TokenBucket
{
public:
    TokenBucket (double unitsPerSecond, double burstUnits) noexcept
        : perSecond (unitsPerSecond), burst (burstUnits), tokens (burstUnits)
    {
    }

    /** Takes the units if they are there; a refused request takes nothing. */
    bool take (double nowMs, double units = 1.0) noexcept
    {
        refill (nowMs);

        if (tokens < units)
            return false;

        tokens -= units;
        return true;
    }

    /** Back to a full bucket. */
    void reset (double nowMs) noexcept
    {
        tokens = burst;
        lastMs = nowMs;
    }

private:
    void refill (double nowMs) noexcept
    {
        if (nowMs > lastMs)
        {
            tokens = std::min (burst, tokens + (nowMs - lastMs) * perSecond / 1000.0);
            lastMs = nowMs;
        }
    }

    double perSecond, burst, tokens;
    double lastMs = 0.0;
};
