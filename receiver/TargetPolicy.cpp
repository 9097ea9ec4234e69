#include "TargetPolicy.h"

#include "ClockFollower.h"

#include <algorithm>

namespace
{
    constexpr double msPerSecond = 1000.0;
    constexpr double startingTargetSeconds = 0.02;   // until packets have been judged
    constexpr double unjudgedLatenessSeconds = 0.005;
    constexpr double targetFall = 0.00025;            // s per s: 250 ppm of pitch, far below hearing
    constexpr double fastTargetFall = 0.001;          // s per s, far above what is wanted: 0.1 %, under 2 cents
    constexpr double targetFallSeconds = 5.0;         // over which an excess of target is given back
    constexpr double narrowFallSeconds = 1.0;         // the same where the lateness seen lately is narrow
    constexpr double narrowSpreadSeconds = 0.004;     // lateness this narrow (the share caught against the median)
    constexpr double waitMemorySeconds = 0.5;         // within which waits and a step of the sender belong together
    constexpr double waitBeyondPackets = 0.5;         // a buffer short of the target by less than this waits for jitter
    constexpr double unjudgedMarginSeconds = 0.001;   // until packets have been judged
    constexpr double leastMarginSeconds = 0.00025;    // a bin of the lateness histogram
    constexpr double mostMarginSeconds = 0.002;
    constexpr double marginOfSpread = 0.1;   // of how far the packets' lateness reaches beyond its median
}

TargetPolicy::TargetPolicy (const PlayerSettings& s) noexcept
    : settings (s), share (s.jitterShare),
      target (settings.fixedTargetMs > 0.0 ? settings.fixedTargetMs / msPerSecond : startingTargetSeconds),
      aim (startingTargetSeconds), margin (unjudgedMarginSeconds)
{
}

double TargetPolicy::least (double packetSeconds, double readAheadSeconds) const noexcept
{
    return packetSeconds + readAheadSeconds + margin;
}

void TargetPolicy::learnMargin (const JitterEstimator& atArrival) noexcept
{
    // A link whose packets scatter widely has rarer, later ones beyond what was seen; a clean one
    // needs little more than the histogram's own bin. The spread at arrival is the link's alone:
    // at the callbacks it holds the phases of the device's blocks too.
    if (atArrival.count() > 0.0)
        margin = std::clamp (marginOfSpread * (atArrival.quantile (share) - atArrival.quantile (0.5)),
                             leastMarginSeconds, mostMarginSeconds);
}

void TargetPolicy::update (double least, double dt, bool playing, const JitterEstimator& judged,
                           const JitterEstimator& atArrival, double phaseMove) noexcept
{
    learnMargin (atArrival);

    // A fixed buffer asked below the least would starve at every callback.
    if (settings.fixedTargetMs > 0.0)
    {
        target = std::max (settings.fixedTargetMs / msPerSecond, least);
        follow (dt, playing);
        return;
    }

    const auto judgedAny = judged.count() > 0.0;
    auto caught = judgedAny ? judged.quantile (share) : unjudgedLatenessSeconds;

    // While playing, a packet's lateness is judged against the callback before it came, and the
    // least holds a whole device block for it: where the callbacks fall well after the packets
    // (a phase that stays, as between two clocks that agree), the frames are needed later than
    // that block says, and the lateness comes out below zero by as much. A phase that the clocks'
    // drift moves comes round to the worst within the histogram's memory, which the lateness at
    // arrival already holds: what the callbacks saw counts only as far as it can stay. Packets
    // that scatter by more than a block bring every phase round by themselves.
    auto floor = 0.0;

    if (playing && judgedAny && atArrival.count() > 0.0)
    {
        floor = -dt;
        const auto reach = atArrival.quantile (share);

        if (reach - atArrival.quantile (0.5) < dt)
            caught = std::max (caught, std::min (reach, caught + phaseMove));
    }

    const auto wanted = std::max (floor, caught) + least;

    // Where packets have lately come within a few milliseconds of each other (a clean link), a
    // target above what they need is a start-up guess or a one-off wait, not the link's jitter:
    // given back within a second or two, still at no more than the fast pace.
    const auto narrow = judgedAny && caught - judged.quantile (0.5) < narrowSpreadSeconds;
    const auto fall = std::clamp ((target - wanted) / (narrow ? narrowFallSeconds : targetFallSeconds), targetFall, fastTargetFall);
    // Too few packets judged for the share to have been seen beyond (the first seconds of a
    // stream, or of one caught to 99.99 %): the target does not come down yet.
    const auto seenEnough = judged.count() * (1.0 - share) >= 1.0;
    target = ! playing || wanted > target ? wanted : seenEnough ? std::max (wanted, target - fall * dt)
                                                                : target;
    follow (dt, playing);
}

void TargetPolicy::follow (double dt, bool playing) noexcept
{
    const auto before = aim;
    aim = playing && target > aim ? aim + (target - aim) * std::min (1.0, ClockFollower::kp * dt) : target;
    aimSlew = playing ? (aim - before) / dt : 0.0;
}

void TargetPolicy::waited (double before, double packet, double nowSeconds) noexcept
{
    // A buffer already short of its target (the sender lost time) explains the wait: only what
    // the packet it grows by takes the buffer beyond the target is jitter's.
    if (before < target + waitBeyondPackets * packet)
    {
        const auto rise = std::clamp (before + packet - target, 0.0, packet);
        target += rise;
        aim += rise;
        waitRise = nowSeconds - lastWait < waitMemorySeconds ? waitRise + rise : rise;
        lastWait = nowSeconds;
    }
}

void TargetPolicy::senderStepped (double step, double nowSeconds) noexcept
{
    // Packets waited for just now were late by the sender's stall, not by the network's jitter:
    // the target they raised comes back down with the buffer they grew, which the step shows
    // for what it is.
    if (step > 0.0 && nowSeconds - lastWait < waitMemorySeconds)
    {
        const auto undo = std::min (waitRise, step);
        target -= undo;
        aim -= undo;
        waitRise -= undo;
    }
}
