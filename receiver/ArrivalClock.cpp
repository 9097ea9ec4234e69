#include "ArrivalClock.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double pi = 3.141592653589793;
    // Hz. The nominal period is known from the stream's rate, so the loop only has to find
    // the phase and a drift of some hundred ppm: a narrow loop keeps the network's jitter out.
    constexpr double bandwidth = 0.1;
    constexpr double lostLock = 0.5;   // s off: the sender restarted
    constexpr double lineMemorySeconds = 30.0;
    constexpr double stepWindowSeconds = 0.06;   // all late (or early) this long: a step
    constexpr double spreadSeconds = 2.0;
    constexpr double nearLine = 0.005;                                   // s: always near enough to steer
    constexpr double moveOriginAfterSeconds = 4.0 * lineMemorySeconds;   // of packets since the line's origin
}

void ArrivalClock::reset (double nominalPeriod) noexcept
{
    started = false;
    nominal = period = nominalPeriod;
    stepped = 0.0;
    recentCount = recentNext = 0;
    spread = 0.0;
    recentWanted = std::clamp ((int) std::ceil (stepWindowSeconds / nominal), 8, maxRecent);
    pooledXX = pooledXY = pooledCount = 0.0;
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
        newest = k;
        newestTime = arrival;
        s0 = sx = sy = sxx = sxy = 0.0;
        addToLine (k, arrival);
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

    // Only what lies near the line steers it and draws it: a burst, or packets late by a stall
    // that the loop has yet to step over, are jitter's business, not the clock's.
    const auto near = std::max (nearLine, 3.0 * spread);
    const auto steer = std::clamp (error, -near, near);

    if (std::abs (error) <= near)
        addToLine (k, arrival);

    spread += (std::abs (error) - spread) * std::min (1.0, nominal / spreadSeconds);
    recent[(size_t) recentNext] = error;
    recentArrivals[(size_t) recentNext] = arrival;
    recentNext = (recentNext + 1) % maxRecent;
    recentCount = std::min (recentCount + 1, maxRecent);

    if (steps > 0)
    {
        newestTime = expected + b * steer;
        period += c * steer / (double) steps;
        newest = k;
    }

    checkForStep();
    return error;
}

void ArrivalClock::addToLine (int64_t k, double arrival) noexcept
{
    const auto keep = std::exp (-nominal / lineMemorySeconds);

    if (s0 == 0.0)
    {
        firstK = k;
        firstTime = arrival;
    }

    const auto x = (double) (k - firstK), y = arrival - firstTime;
    s0 = s0 * keep + 1.0;
    sx = sx * keep + x;
    sy = sy * keep + y;
    sxx = sxx * keep + x * x;
    sxy = sxy * keep + x * y;

    // Far from its origin the sums grow with the square of the distance, and the differences the
    // drift is read from lose their precision (tens of ppm after days): now and then the origin
    // moves to the line's weighted middle, which leaves those differences as they are.
    if ((double) (k - firstK) * nominal > moveOriginAfterSeconds)
    {
        const auto dx = (double) std::llround (sx / s0), dy = sy / s0;
        sxx += dx * (dx * s0 - 2.0 * sx);
        sxy += dx * dy * s0 - dx * sy - dy * sx;
        sx -= dx * s0;
        sy -= dy * s0;
        firstK += (int64_t) dx;
        firstTime += dy;
    }

    pooledXX *= keep;
    pooledXY *= keep;
    pooledCount *= keep;
}

int ArrivalClock::copyRecent (std::array<double, maxRecent>& window) const noexcept
{
    const auto n = std::min (recentCount, recentWanted);

    for (int i = 0; i < n; ++i)
        window[(size_t) i] = recent[(size_t) ((recentNext - 1 - i + maxRecent) % maxRecent)];

    return n;
}

double ArrivalClock::recentLateness() const noexcept
{
    std::array<double, maxRecent> window {};
    const auto n = copyRecent (window);

    if (n == 0)
        return 0.0;

    const auto middle = window.begin() + n / 2;
    std::nth_element (window.begin(), middle, window.begin() + n);
    return *middle;
}

void ArrivalClock::checkForStep() noexcept
{
    if (recentCount < recentWanted)
        return;

    std::array<double, maxRecent> window {};
    copyRecent (window);
    const auto [lowest, highest] = std::minmax_element (window.begin(), window.begin() + recentWanted);

    // Jitter scatters packets on both sides of the line; only a moved clock puts them all on one,
    // and beyond where jitter reaches.
    const auto threshold = std::max (stepThreshold, spread);

    if (*lowest<threshold&& * highest> - threshold)
        return;

    // A backlog sent at once is late too, but catches up by itself.
    if (! recentCameAtPace())
        return;

    const auto middle = window.begin() + recentWanted / 2;
    std::nth_element (window.begin(), middle, window.begin() + recentWanted);
    step (*middle);
}

bool ArrivalClock::recentCameAtPace() const noexcept
{
    if (recentCount < recentWanted)
        return false;

    // A backlog comes far faster than its pace.
    const auto newestArrival = recentArrivals[(size_t) ((recentNext - 1 + maxRecent) % maxRecent)];
    const auto oldestArrival = recentArrivals[(size_t) ((recentNext - recentWanted + maxRecent) % maxRecent)];
    return newestArrival - oldestArrival >= 0.5 * (recentWanted - 1) * nominal;
}

void ArrivalClock::step (double seconds) noexcept
{
    newestTime += seconds;
    stepped += seconds;

    for (auto& e : recent)
        e -= seconds;

    // The loop's period took some of the step for drift: the line knows better.
    const auto drift = driftPpm();
    period = nominal / (1.0 + drift * 1.0e-6);
    closeSegment();
}

void ArrivalClock::closeSegment() noexcept
{
    if (s0 > 1.0)
    {
        pooledXX += sxx - sx * sx / s0;
        pooledXY += sxy - sx * sy / s0;
        pooledCount += s0;
    }

    s0 = sx = sy = sxx = sxy = 0.0;
}

bool ArrivalClock::knowsDrift() const noexcept
{
    return pooledCount + s0 >= 2.0 / nominal;
}

double ArrivalClock::driftPpm() const noexcept
{
    const auto spreadXX = pooledXX + (s0 > 1.0 ? sxx - sx * sx / s0 : 0.0);
    const auto spreadXY = pooledXY + (s0 > 1.0 ? sxy - sx * sy / s0 : 0.0);

    // Until some seconds have come in, trust the stated rate.
    if (pooledCount + s0 < 2.0 / nominal || spreadXX <= 0.0)
        return 0.0;

    const auto measuredPeriod = spreadXY / spreadXX;
    return measuredPeriod > 0.0 ? (nominal / measuredPeriod - 1.0) * 1.0e6 : 0.0;
}
