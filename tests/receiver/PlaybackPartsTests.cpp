// The playback engine's parts on their own: the target policy, the stall handler, the lateness
// judge and the stager, each without a clock, a thread or the others.

#include <gtest/gtest.h>

#include "receiver/ArrivalClock.h"
#include "receiver/ClockFollower.h"
#include "receiver/LatenessJudge.h"
#include "receiver/PacketStager.h"
#include "receiver/StallHandler.h"
#include "receiver/TargetPolicy.h"

#include <memory>
#include <vector>

namespace
{
    constexpr double dt = 0.005;   // s: a callback

    /** Packets late by seconds, spread evenly over the spread above it. */
    JitterEstimator lateBy (double seconds, double spread = 0.0)
    {
        JitterEstimator j;

        for (int i = 0; i < 1000; ++i)
            j.add (seconds + spread * i / 1000.0);

        return j;
    }

    constexpr double wideSpread = 0.010;   // s: a jittery link's lateness
}

//==============================================================================
TEST (TargetPolicy, RisesAtOnceAndComesDownAtItsBoundedPace)
{
    TargetPolicy policy ({});
    const auto least = 0.010;
    const auto wanted = [least] (const JitterEstimator& j) { return j.quantile (0.999) + least; };
    const auto late = lateBy (0.030, wideSpread), onTime = lateBy (0.0, wideSpread);

    policy.update (least, dt, true, late, late);
    EXPECT_DOUBLE_EQ (policy.getTarget(), wanted (late));

    // 30 ms of excess comes down by a fifth a second, but by no more than 1 ms a second...
    auto before = policy.getTarget();

    for (int i = 0; i < 200; ++i)
        policy.update (least, dt, true, onTime, onTime);

    EXPECT_NEAR (before - policy.getTarget(), 0.001, 1.0e-9);

    // ... and a small excess by no less than 0.25 ms a second, never below what is wanted.
    for (int i = 0; i < 100000 && policy.getTarget() - wanted (onTime) > 0.0005; ++i)
        policy.update (least, dt, true, onTime, onTime);

    before = policy.getTarget();

    for (int i = 0; i < 200; ++i)
        policy.update (least, dt, true, onTime, onTime);

    EXPECT_NEAR (before - policy.getTarget(), 0.00025, 1.0e-9);

    for (int i = 0; i < 2000; ++i)
        policy.update (least, dt, true, onTime, onTime);

    EXPECT_DOUBLE_EQ (policy.getTarget(), wanted (onTime));

    // Until playing, the target is wherever the packets say, down as well as up.
    policy.update (least, dt, false, late, late);
    policy.update (least, dt, false, onTime, onTime);
    EXPECT_DOUBLE_EQ (policy.getTarget(), wanted (onTime));
}

TEST (TargetPolicy, WherePacketsComeCloseTogetherAnExcessGoesWithinSeconds)
{
    // A clean link: the lateness seen lately lies within a millisecond. What the target holds
    // beyond what it needs (a guess at the start, a one-off wait) is given back at the fast
    // pace, where a jittery link's would take five times as long.
    const auto least = 0.010;
    const auto seconds = [least] (const JitterEstimator& now, const JitterEstimator& before) {
        TargetPolicy policy ({});
        policy.update (least, dt, false, before, before);   // where the target stood when playing began
        const auto wanted = now.quantile (0.999) + least;
        int callbacks = 0;

        for (; callbacks < 100000 && policy.getTarget() > wanted + 1.0e-6; ++callbacks)
            policy.update (least, dt, true, now, now);

        return callbacks * dt;
    };

    const auto narrowFall = seconds (lateBy (0.0, 0.001), lateBy (0.003, 0.001));
    const auto wideFall = seconds (lateBy (0.0, wideSpread), lateBy (0.003, wideSpread));
    EXPECT_LT (narrowFall, 5.0);
    EXPECT_GT (wideFall, 8.0);

    // Never faster than the fast pace, narrow or not: 1 ms a second.
    EXPECT_GT (seconds (lateBy (0.0, 0.001), lateBy (0.020, 0.001)), 19.0);
}

TEST (TargetPolicy, TheAimFollowsARiseAlongTheLoopsPathAndAFallAtOnce)
{
    TargetPolicy policy ({});
    const auto least = 0.010;
    policy.update (least, dt, false, lateBy (0.0), lateBy (0.0));
    const auto low = policy.getTarget();

    policy.update (least, dt, true, lateBy (0.020), lateBy (0.020));
    const auto high = policy.getTarget();
    const auto share = ClockFollower::kp * dt;
    EXPECT_NEAR (policy.getAim(), low + (high - low) * share, 1.0e-12);
    EXPECT_NEAR (policy.getSlew(), (high - low) * share / dt, 1.0e-9);

    for (int i = 0; i < 10000; ++i)
        policy.update (least, dt, true, lateBy (0.020), lateBy (0.020));

    EXPECT_NEAR (policy.getAim(), policy.getTarget(), 1.0e-9);

    // Down: the aim is the target, and the slew is its own slow fall.
    policy.update (least, dt, true, lateBy (0.0), lateBy (0.0));
    EXPECT_DOUBLE_EQ (policy.getAim(), policy.getTarget());
    EXPECT_NEAR (policy.getSlew(), -0.001, 1.0e-9);
}

TEST (TargetPolicy, AFixedTargetHoldsWhereItWasPutButNeverBelowTheLeast)
{
    PlayerSettings fixed;
    fixed.fixedTargetMs = 14.0;
    TargetPolicy policy (fixed);

    policy.update (0.010, dt, true, lateBy (0.050), lateBy (0.050));
    EXPECT_DOUBLE_EQ (policy.getTarget(), 0.014);

    policy.update (0.016, dt, true, lateBy (0.0), lateBy (0.0));
    EXPECT_DOUBLE_EQ (policy.getTarget(), 0.016);
    EXPECT_DOUBLE_EQ (policy.least (0.005, 0.004), 0.005 + 0.004 + 0.00025);
}

// The margin beyond what the packets needed is learnt from how widely they scatter as they come:
// a histogram's bin on a clean link, a tenth of the reach beyond the median on a jittery one, and
// never more than 2 ms.
TEST (TargetPolicy, LearnsItsMarginFromTheSpreadOfTheArrivals)
{
    const auto marginFor = [] (const JitterEstimator& arrivals) {
        TargetPolicy policy ({});
        policy.update (0.010, dt, true, arrivals, arrivals);
        return policy.getMargin();
    };

    EXPECT_DOUBLE_EQ (TargetPolicy ({}).getMargin(), 0.001);   // nothing judged yet
    EXPECT_DOUBLE_EQ (marginFor (lateBy (0.0, 0.0005)), 0.00025);
    const auto wide = lateBy (0.0, wideSpread);
    EXPECT_NEAR (marginFor (wide), 0.1 * (wide.quantile (0.999) - wide.quantile (0.5)), 1.0e-12);
    EXPECT_DOUBLE_EQ (marginFor (lateBy (0.0, 0.100)), 0.002);
}

TEST (TargetPolicy, AWaitRaisesTheTargetOnlyBeyondItAndASenderStepTakesThatBack)
{
    const auto packet = 0.005;
    TargetPolicy policy ({});
    policy.update (0.010, dt, false, lateBy (0.0), lateBy (0.0));
    const auto target = policy.getTarget();

    // A buffer at its target grows by a whole packet beyond it.
    policy.waited (target, packet, 10.0);
    EXPECT_NEAR (policy.getTarget(), target + packet, 1.0e-12);

    // The sender's clock steps just after: the wait was its stall, not jitter.
    policy.senderStepped (0.003, 10.2);
    EXPECT_NEAR (policy.getTarget(), target + packet - 0.003, 1.0e-12);

    // Short of its target by 4 ms (the sender lost time), the buffer a packet longer is only
    // 1 ms beyond it; half a packet beyond it, the wait raises nothing.
    const auto now = policy.getTarget();
    policy.waited (now - 0.004, packet, 20.0);
    EXPECT_NEAR (policy.getTarget(), now + 0.001, 1.0e-12);
    policy.waited (policy.getTarget() + 0.5 * packet, packet, 30.0);
    EXPECT_NEAR (policy.getTarget(), now + 0.001, 1.0e-12);

    // A step more than half a second after the last wait belongs to something else.
    policy.senderStepped (0.003, 20.6);
    EXPECT_NEAR (policy.getTarget(), now + 0.001, 1.0e-12);
}

//==============================================================================
namespace
{
    /** An arrival clock that has seen 10 s of 5 ms packets on time, then some late by lateMs. */
    ArrivalClock clockWithRecentPackets (int late, double lateSeconds)
    {
        ArrivalClock clock;
        clock.reset (0.005);
        int k = 0;

        for (; k < 2000; ++k)
            clock.update (k, 1.0 + k * 0.005);

        for (int i = 0; i < late; ++i, ++k)
            clock.update (k, 1.0 + k * 0.005 + lateSeconds);

        return clock;
    }
}

TEST (StallHandler, HoldsTheErrorForAMomentAndLearnsNoDriftForAWhileAfterAStall)
{
    StallHandler stalls;
    EXPECT_TRUE (stalls.mayLearn (0.0));
    EXPECT_FALSE (stalls.isUncertain (0.0));

    stalls.deviceStalled (10.0, 0.02);
    EXPECT_TRUE (stalls.isUncertain (10.05));
    EXPECT_FALSE (stalls.isUncertain (10.1));
    EXPECT_FALSE (stalls.mayLearn (11.9));
    EXPECT_TRUE (stalls.mayLearn (12.0));

    // The error known last stands in while it is not.
    const auto onTime = clockWithRecentPackets (0, 0.0);
    stalls.cut (0.0015, 0.015, 9.0, onTime);
    EXPECT_DOUBLE_EQ (stalls.getHeldError(), 0.0015);

    stalls.senderStepped (0.001, 20.0);
    EXPECT_FALSE (stalls.mayLearn (21.9));
}

TEST (StallHandler, CutsWhatTheDeviceLostButNotWhatTheSenderLostToo)
{
    const auto onTime = clockWithRecentPackets (0, 0.0);
    const auto stillLate = clockWithRecentPackets (20, 0.0025);
    const auto target = 0.015;

    {
        // 5 ms too much after a 20 ms stall, packets on time: the 5 ms piled up.
        StallHandler stalls;
        stalls.deviceStalled (10.0, 0.02);
        EXPECT_EQ (stalls.senderLoss (onTime), 0.0);
        EXPECT_DOUBLE_EQ (stalls.cut (0.005, target, 10.2, onTime), 0.005);

        // Judged once: the next callback cuts nothing more.
        EXPECT_EQ (stalls.cut (0.005, target, 10.21, onTime), 0.0);
    }
    {
        // Never more than the stall lasted, nor what is within 2 ms.
        StallHandler stalls;
        stalls.deviceStalled (10.0, 0.003);
        EXPECT_DOUBLE_EQ (stalls.cut (0.008, target, 10.2, onTime), 0.003);
        stalls.deviceStalled (20.0, 0.0015);
        EXPECT_EQ (stalls.cut (0.008, target, 20.2, onTime), 0.0);
    }
    {
        // Packets still 2.5 ms late after the stall: the sender lost that much too (the arrival
        // clock is to step), and what is left of the error is not the device's to cut.
        StallHandler stalls;
        stalls.deviceStalled (10.0, 0.02);
        EXPECT_NEAR (stalls.senderLoss (stillLate), 0.0025, 0.0002);
        EXPECT_EQ (stalls.cut (0.004, target, 10.2, stillLate), 0.0);
        EXPECT_EQ (StallHandler().senderLoss (stillLate), 0.0);   // no stall, no loss

        // Late by more than the stall lasted (give or take 2 ms): not the stall's doing.
        StallHandler brief;
        brief.deviceStalled (10.0, 0.0001);
        EXPECT_EQ (brief.senderLoss (stillLate), 0.0);
    }
    {
        // A backlog far beyond the target is cut without a stall, at most once a second.
        StallHandler stalls;
        EXPECT_EQ (stalls.cut (0.010, target, 5.0, onTime), 0.0);   // within 12 ms
        EXPECT_DOUBLE_EQ (stalls.cut (0.020, target, 5.0, onTime), 0.020);
        EXPECT_EQ (stalls.cut (0.020, target, 5.5, onTime), 0.0);
        EXPECT_DOUBLE_EQ (stalls.cut (0.020, target, 6.1, onTime), 0.020);
        EXPECT_EQ (stalls.cut (0.020, 0.050, 8.0, onTime), 0.0);   // within half the target
    }
}

//==============================================================================
TEST (LatenessJudge, JudgesAMomentLaterAndKeepsALoneBurstOut)
{
    LatenessJudge judge;
    const auto target = 0.01;
    double t = 0.0;

    const auto packets = [&] (int count, double late) {
        for (int i = 0; i < count; ++i, t += 0.005)
        {
            judge.add (late, late, t, target);
            judge.judge (t, target);
        }
    };

    packets (1, 0.001);
    EXPECT_EQ (judge.atArrival().count(), 0.0);   // not yet: a step may still come
    judge.judge (t + 0.1, target);
    EXPECT_EQ (judge.atArrival().count(), 1.0);

    // Every 5 s, a burst of packets 50 ms late, and on-time packets between: the first two
    // bursts are kept out (with the packets just after them), from the third on they count.
    std::vector<double> caught;

    for (int burst = 0; burst < 4; ++burst)
    {
        packets (1000, 0.001);
        packets (10, 0.050);
        packets (50, 0.001);
        judge.judge (t + 1.0, target);
        caught.push_back (judge.atArrival().quantile (1.0));
    }

    EXPECT_LT (caught[0], 0.01);
    EXPECT_LT (caught[1], 0.01);
    EXPECT_GT (caught[2], 0.049);
    EXPECT_GT (caught[3], 0.049);

    // A step of the arrival clock corrects what is not yet judged.
    LatenessJudge stepped;
    stepped.add (0.020, 0.020, 0.0, target);
    stepped.shift (0.020);
    stepped.judge (1.0, target);
    EXPECT_LT (stepped.atArrival().quantile (1.0), 0.001);
}

//==============================================================================
// Packets of 128 frames (the overlap 32): where the stage's frames come from in the stream.
class Stager : public ::testing::Test
{
protected:
    static constexpr int frames = 128;

    void hold (int64_t k)
    {
        std::vector<float> samples ((size_t) frames * 2, (float) k);
        stager->getSlots().store (k, samples.data(), frames, 0.001 * (double) k);
    }

    PacketStager::Outcome readAndStage()
    {
        stager->consume (stager->getStagedFrames());
        return stager->stageNext();
    }

    void start (bool waits)
    {
        stager = std::make_unique<PacketStager> (48000.0, waits);
        stager->startEpoch (frames);

        for (int64_t k = 0; k < 3; ++k)
            hold (k);

        stager->startAt (0);

        for (int64_t k = 0; k < 3; ++k)
            ASSERT_TRUE (readAndStage().played);

        ASSERT_EQ (stager->getNext(), 3);
        ASSERT_DOUBLE_EQ (stager->getPosition(), 2 * frames - 32);
    }

    std::unique_ptr<PacketStager> stager;
};

TEST_F (Stager, WaitsForALatePacketWithNothingAfterIt)
{
    start (true);
    const auto waited = readAndStage();
    EXPECT_TRUE (waited.concealed && waited.waited);
    EXPECT_DOUBLE_EQ (waited.positionBefore, 3 * frames - 32);

    // The concealment is played before the packet: the stream's position steps back a packet.
    EXPECT_DOUBLE_EQ (stager->getPosition(), 2 * frames - 32);
    EXPECT_EQ (stager->getNext(), 3);

    hold (3);
    EXPECT_TRUE (readAndStage().played);
    EXPECT_DOUBLE_EQ (stager->getPosition(), 3 * frames - 32);
}

TEST_F (Stager, ConcealsALatePacketInItsPlaceWhenItKeepsTheDelayOrALaterOneCame)
{
    for (const auto waits : { false, true })
    {
        start (waits);

        if (waits)
            hold (4);

        const auto concealed = readAndStage();
        EXPECT_TRUE (concealed.concealed);
        EXPECT_FALSE (concealed.waited);
        EXPECT_DOUBLE_EQ (stager->getPosition(), 3 * frames - 32);
        EXPECT_EQ (stager->getNext(), 4);
    }
}

TEST_F (Stager, SplicesABacklogOutToTheFrameAndStarvesWhenAllIsPlayedAndHidden)
{
    start (true);

    for (int64_t k = 3; k < 8; ++k)
        hold (k);

    // 2 packets and 40 frames: into packet 5, 40 frames in.
    const auto cut = 2 * frames + 40;
    stager->cutAhead (cut);
    const auto spliced = readAndStage();
    EXPECT_TRUE (spliced.spliced && spliced.played);
    EXPECT_DOUBLE_EQ (stager->getPosition(), 3 * frames - 32 + cut);
    EXPECT_EQ (stager->getStagedFrames(), frames - 40);
    EXPECT_EQ (stager->getNext(), 6);
    EXPECT_FALSE (stager->getSlots().has (3) || stager->getSlots().has (4));

    // What is left plays, then the concealment fades out, then nothing is staged.
    EXPECT_TRUE (readAndStage().played);
    EXPECT_TRUE (readAndStage().played);

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (readAndStage().concealed);

    EXPECT_FALSE (readAndStage().staged);
}
