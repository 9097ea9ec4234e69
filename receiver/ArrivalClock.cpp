#include "ArrivalClock.h"

#include <cmath>

namespace
{
    constexpr double pi = 3.141592653589793;
    constexpr double fastBandwidth = 2.0, slowBandwidth = 0.2;   // Hz: lock fast, then hold steady
    constexpr long long fastUpdates = 200;
    constexpr double lostLock = 0.5;                             // s off: the sender stalled or restarted
}

void ArrivalClock::reset (double nominalPeriod) noexcept
{
    started = false;
    nominal = period = nominalPeriod;
    updates = 0;
    setBandwidth (fastBandwidth);
}

void ArrivalClock::setBandwidth (double hertz) noexcept
{
    const auto w = 2.0 * pi * hertz * nominal;
    b = std::sqrt (2.0) * w;
    c = w * w;
}

double ArrivalClock::update (int64_t k, double arrival) noexcept
{
    if (! started)
    {
        started = true;
        newest = k;
        newestTime = arrival;
        return 0.0;
    }

    const auto steps = k - newest;
    const auto expected = newestTime + (double) steps * period;
    const auto error = arrival - expected;

    if (std::abs (error) > lostLock)
    {
        reset (nominal);
        update (k, arrival);
        return error;
    }

    if (steps <= 0)
        return error;

    newestTime = expected + b * error;
    period += c * error / (double) steps;
    newest = k;

    if (++updates == fastUpdates)
        setBandwidth (slowBandwidth);

    return error;
}
