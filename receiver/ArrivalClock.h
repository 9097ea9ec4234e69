#pragma once

#include <cstdint>

/** A delay-locked loop on packet arrivals: from noisy arrival times it learns when packet k
    nominally arrives and how long a packet lasts on the local clock, so that the receiver can
    tell at any instant how much audio has nominally arrived, free of network jitter.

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

    bool isLocked() const noexcept               { return started; }

    /** Packets nominally arrived by time t (continuous: k + 1 at k's nominal arrival). */
    double packetsAt (double t) const noexcept   { return (double) (newest + 1) + (t - newestTime) / period; }

    /** A packet's duration on the local clock. */
    double getPeriod() const noexcept            { return period; }

    /** Sender's clock against the local one, in parts per million (positive: sender faster). */
    double driftPpm() const noexcept             { return (nominal / period - 1.0) * 1.0e6; }

private:
    void setBandwidth (double hertz) noexcept;

    bool started = false;
    int64_t newest = 0;
    double newestTime = 0.0, period = 0.005, nominal = 0.005;
    double b = 0.0, c = 0.0;
    long long updates = 0;
};
