#pragma once

#include "ArrivalClock.h"
#include "JitterEstimator.h"

#include <array>

/** Judges how late each packet came, a moment after it came, into two histograms: as the device
    saw it (a packet that came after the arrival clock's time but before the device's next
    callback was still in time) and against the arrival clock itself.

    The moment lets a step of the arrival clock correct what was judged
    before it (shift). A lone burst of very late packets (a stall of the sender, the network or
    this machine) would set the target for minutes to come: such bursts count only once they
    keep coming back.
*/
class LatenessJudge
{
public:
    /** Forgets every packet, judged or not (the stream starts anew). */
    void reset() noexcept;

    /** A packet's lateness: at the device's callback and against the arrival clock, with its
        arrival time. target: the buffer's target delay nowSeconds, which tells a burst from jitter.
    */
    void add (double atCallback, double atArrival, double arrival, double target) noexcept;

    /** Judges the packets that came before nowSeconds minus the moment. */
    void judge (double nowSeconds, double target) noexcept;

    /** The arrival clock stepped by that many seconds (later positive): packets not yet
        judged were measured that much too late.
    */
    void shift (double stepSeconds) noexcept;

    /** Lets old observations fade: call at every callback. */
    void age (double nowSeconds) noexcept;

    const JitterEstimator& atCallbacks() const noexcept { return callbacks; }
    const JitterEstimator& atArrival() const noexcept { return arrivals; }

private:
    struct Pending
    {
        double lateness, raw, arrival;
    };
    static constexpr int maxPending = 256;

    JitterEstimator callbacks, arrivals;
    std::array<Pending, maxPending> pending {};
    int pendingStart = 0, pendingCount = 0;
    double lastOutlier = -1.0e9, lastAged = 0.0;
    int outlierEvents = 0;
};
