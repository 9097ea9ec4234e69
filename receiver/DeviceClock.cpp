#include "DeviceClock.h"

#include <algorithm>

namespace
{
    // A whole block late (and at least 4 ms): the ordinary unevenness of a device's callbacks
    // is no stall.
    double stallThreshold (double blockSeconds) noexcept { return std::max (0.004, blockSeconds); }
}

double DeviceClock::callback (double nowSeconds, double blockSeconds) noexcept
{
    if (! started)
    {
        started = true;
        time = lastCallback = nowSeconds;
        return 0.0;
    }

    const auto gap = nowSeconds - lastCallback;
    const auto late = gap - blockSeconds;
    lastCallback = nowSeconds;

    if (late > stallThreshold (blockSeconds))
    {
        time += gap;
        catchUp = late;
        return late;
    }

    // Callbacks far quicker than their blocks right after a stall make up for it: the stall
    // already counted that time.
    if (catchUp > 0.0 && late < -0.5 * blockSeconds)
    {
        const auto madeUp = std::min (-late, catchUp);
        catchUp -= madeUp;
        time += blockSeconds - madeUp;
        return 0.0;
    }

    catchUp = 0.0;
    time += blockSeconds;
    return 0.0;
}
