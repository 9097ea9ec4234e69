#pragma once

#include <array>
#include <cstdint>

/** A delay-locked loop on packet arrivals: from noisy arrival times it learns when packet k
    nominally arrives and how long a packet lasts on the local clock, so that the receiver can
    tell at any instant how much audio has nominally arrived, free of network jitter.

    A sender whose clock stops for a moment (its audio device stalled) comes back late by that
    much for good: when every packet of the last tens of milliseconds was late (or early) by
    more than the jitter usually scatters them, and they came at their pace (not as the burst
    of a backlog, which catches up by itself), the loop steps by their median at once instead
    of creeping there over seconds, and the drift is measured afresh from the step on, pooled
    with what came before it.

    Times are seconds on the receiver's monotonic clock; packets are numbered without wrapping.
*/
class ArrivalClock
{
public:
    /** nominalPeriod: a packet's duration by the sender's stated rate. */
    void reset (double nominalPeriod) noexcept;

    /** Takes packet k's arrival time and returns how late it came against the loop's
        expectation (negative when early). Older packets are judged but do not steer the loop.
    */
    double update (int64_t k, double arrival) noexcept;

    bool isLocked() const noexcept { return started; }

    /** How late packet k came against the loop's expectation, without steering the loop: for
        a packet whose arrival says nothing of the sender's pace (a copy in a later one).
    */
    double latenessOf (int64_t k, double arrival) const noexcept
    {
        return started ? arrival - (newestTime + (double) (k - newest) * period) : 0.0;
    }

    /** Packets nominally arrived by time t (continuous: k + 1 at k's nominal arrival). */
    double packetsAt (double t) const noexcept { return (double) (newest + 1) + (t - newestTime) / period; }

    /** A packet's duration on the local clock. */
    double getPeriod() const noexcept { return period; }

    /** Sender's clock against the local one, in parts per million (positive: sender faster):
        a least-squares line through the arrivals of the last half minute or so, which sees
        through jitter far better than the loop's own period.
    */
    double driftPpm() const noexcept;

    /** Whether enough has come in for driftPpm to be measured rather than assumed 0. */
    bool knowsDrift() const noexcept;

    /** How far (seconds, later positive) the loop stepped since the last call: lateness
        judged before the step is that much too high.
    */
    double takeStep() noexcept
    {
        const auto s = stepped;
        stepped = 0.0;
        return s;
    }

    /** The median lateness (seconds) of the packets of the last tens of milliseconds: near
        zero when they come at their pace, as late as a sender that lost time without yet
        stepping the loop.
    */
    double recentLateness() const noexcept;

    /** Whether the packets of the last tens of milliseconds came at their pace, not as the
        burst of a backlog (which is late at first but catches up by itself).
    */
    bool recentCameAtPace() const noexcept;

    /** Steps the loop by the given seconds (later positive) when the caller knows the sender
        lost that much time, which jitter would hide from the loop's own test.
    */
    void step (double seconds) noexcept;

    static constexpr double stepThreshold = 0.003;

    /** Seconds after which a step of the sender's clock has been seen, if there was one. */
    static constexpr double stepSeenWithinSeconds = 0.1;

private:
    static constexpr int maxRecent = 32;

    void setBandwidth (double hertz) noexcept;
    void addToLine (int64_t k, double arrival) noexcept;
    void closeSegment() noexcept;
    void checkForStep() noexcept;
    int copyRecent (std::array<double, maxRecent>& window) const noexcept;   // newest first

    bool started = false;
    int64_t newest = 0;
    double newestTime = 0.0, period = 0.005, nominal = 0.005;
    double b = 0.0, c = 0.0, stepped = 0.0;

    // The lateness of the most recent packets, to tell a step from jitter.
    std::array<double, maxRecent> recent {}, recentArrivals {};
    int recentCount = 0, recentNext = 0, recentWanted = 16;
    double spread = 0.0;   // mean distance from the line, slowly followed

    // Exponentially forgetting sums for the line: x is the packet number, y its arrival, both
    // from the segment's first packet; a step closes a segment, whose spread is pooled.
    int64_t firstK = 0;
    double firstTime = 0.0, s0 = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    double pooledXX = 0.0, pooledXY = 0.0, pooledCount = 0.0;
};
