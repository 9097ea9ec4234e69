#include "ArrivalClock.h"

#include <cmath>

namespace
{
    constexpr double pi = 3.141592653589793;
    // Hz. The nominal period is known from the stream's rate, so the loop only has to find
    // the phase and a drift of some hundred ppm: a narrow loop keeps the network's jitter out.
    constexpr double bandwidth = 0.1;
    constexpr double lostLock = 0.5;
    constexpr double lineMemorySeconds = 30.0;                             // s off: the sender stalled or restarted
}

void ArrivalClock::reset (double nominalPeriod) noexcept
{
    started = false;
    nominal = period = nominalPeriod;
    setBandwidth (bandwidth);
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
        newest = firstK = k;
        newestTime = firstTime = arrival;
        s0 = sx = sy = sxx = sxy = 0.0;
    }

    {
        const auto keep = std::exp (-nominal / lineMemorySeconds);
        const auto x = (double) (k - firstK), y = arrival - firstTime;
        s0 = s0 * keep + 1.0;
        sx = sx * keep + x;
        sy = sy * keep + y;
        sxx = sxx * keep + x * x;
        sxy = sxy * keep + x * y;
    }

    if (k == newest && arrival == newestTime)
        return 0.0;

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
    return error;
}

double ArrivalClock::driftPpm() const noexcept
{
    const auto spread = s0 * sxx - sx * sx;

    // Until some seconds have come in, trust the stated rate.
    if (s0 < 2.0 / nominal || spread <= 0.0)
        return 0.0;

    const auto measuredPeriod = (s0 * sxy - sx * sy) / spread;
    return measuredPeriod > 0.0 ? (nominal / measuredPeriod - 1.0) * 1.0e6 : 0.0;
}
