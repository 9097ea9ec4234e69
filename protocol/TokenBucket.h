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

    /** Whether the units are there, taking nothing. */
    bool has (double nowMs, double units = 1.0) noexcept
    {
        refill (nowMs);
        return tokens >= units;
    }

    /** Starts again from the given units (at most the burst). */
    void restart (double nowMs, double units) noexcept
    {
        tokens = std::min (burst, units);
        lastMs = nowMs;
    }

    /** How long until the units are there (0: now), without taking them. */
    double msUntil (double nowMs, double units = 1.0) const noexcept
    {
        const auto missing = units - availableAt (nowMs);
        return missing <= 0.0 ? 0.0 : missing * 1000.0 / perSecond;
    }

private:
    double availableAt (double nowMs) const noexcept
    {
        return nowMs > lastMs ? std::min (burst, tokens + (nowMs - lastMs) * perSecond / 1000.0) : tokens;
    }

    void refill (double nowMs) noexcept
    {
        if (nowMs > lastMs)
        {
            tokens = availableAt (nowMs);
            lastMs = nowMs;
        }
    }

    double perSecond, burst, tokens;
    double lastMs = 0.0;
};
