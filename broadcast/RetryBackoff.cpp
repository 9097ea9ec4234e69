#include "RetryBackoff.h"

#include <algorithm>
#include <cmath>

double RetryBackoff::nextDelayMs (double random) noexcept
{
    const auto base = std::min (longestDelayMs, firstDelayMs * std::pow (2.0, (double) step));
    ++step;

    const auto r = std::clamp (random, 0.0, 1.0);
    return base * (1.0 - spread + 2.0 * spread * r);
}

void RetryBackoff::connectionHeld (double upMs) noexcept
{
    if (upMs >= stableAfterMs)
        step = 0;
}
