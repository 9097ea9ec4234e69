#pragma once

#include "JitterEstimator.h"
#include "PlayerSettings.h"

/** Where the buffer's delay should be: the target, and the aim the clock follower is led to.

    Adaptive, the target is what the packets judged lately needed (the given share of them)
    plus the least a perfect link needs: until playing, wherever they say; then up at once, and
    down slowly (a fifth of the excess a second, at 0.25 to 1 ms a second, far below hearing;
    all of it a second where the packets lately came within a few milliseconds of each other).
    A packet waited for raises it by what the wait takes the buffer beyond it; when the sender's
    clock then steps (it had stalled), those rises come back down. A fixed target stays where it
    was put, never below the least.

    The aim follows a rise along the path the follower's proportional term would take, with
    that pace fed forward (slew), and a fall at once: the error the follower's integral sees is
    then drift alone, never a move of the target.
*/
class TargetPolicy
{
public:
    explicit TargetPolicy (const PlayerSettings& settings) noexcept;

    /** The least delay that plays a perfect link whole: a packet, the read-ahead (resampler and
        a device block) and the margin learnt from the link.
    */
    double least (double packetSeconds, double readAheadSeconds) const noexcept;

    /** Once per callback of dt seconds. judged: the lateness of the packets as they count now;
        atArrival: as they came, whose spread says how much margin the link wants beyond them,
        and which covers any phase of the device's callbacks. phaseMove: how far (seconds) the
        callbacks' phase against the packets may move within the histograms' memory, from the
        clocks' drift (infinite while it is unknown).
    */
    void update (double least, double dt, bool playing, const JitterEstimator& judged,
                 const JitterEstimator& atArrival, double phaseMove = 1.0e9) noexcept;

    /** The share of packets the target must catch from now on. */
    void useShare (double shareToCatch) noexcept { share = shareToCatch; }

    /** Beyond what the packets judged needed: a share of how widely they scatter. */
    double getMargin() const noexcept { return margin; }

    /** A late packet was waited for, growing the buffer by a packet; bufferBefore: the buffer at
        the start of this callback.
    */
    void waited (double bufferBefore, double packetSeconds, double nowSeconds) noexcept;

    /** The arrival clock stepped by that many seconds (later positive). */
    void senderStepped (double stepSeconds, double nowSeconds) noexcept;

    double getTarget() const noexcept { return target; }
    double getAim() const noexcept { return aim; }
    double getSlew() const noexcept { return aimSlew; }   // of the aim, seconds per second

private:
    void follow (double dt, bool playing) noexcept;

    void learnMargin (const JitterEstimator& atArrival) noexcept;

    const PlayerSettings settings;
    double share, target, aim, aimSlew = 0.0, margin;
    double waitRise = 0.0, lastWait = -1.0e9;   // what the latest waits for late packets added to the target
};
