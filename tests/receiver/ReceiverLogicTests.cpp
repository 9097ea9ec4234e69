// The receiver's pieces on their own: pure logic, no clock, no thread.

#include <gtest/gtest.h>

#include "receiver/ArrivalClock.h"
#include "receiver/ClockFollower.h"
#include "receiver/Concealer.h"
#include "receiver/DeviceClock.h"
#include "receiver/JitterEstimator.h"
#include "receiver/PacketQueue.h"
#include "protocol/SequenceTracker.h"

#include <cmath>
#include <random>
#include <vector>

//==============================================================================
struct SequenceCase
{
    const char* name;
    std::vector<uint32_t> arrivals;
    long long received, lost, reordered, duplicates, restarts;
};

class SequenceBooks : public ::testing::TestWithParam<SequenceCase>
{};

TEST_P (SequenceBooks, CountLossOnlyForNumbersThatNeverCame)
{
    const auto& c = GetParam();
    SequenceTracker t;

    for (auto s : c.arrivals)
        t.add (s);

    t.finish();
    const auto& n = t.getCounts();
    EXPECT_EQ (n.received, c.received);
    EXPECT_EQ (n.lost, c.lost);
    EXPECT_EQ (n.reordered, c.reordered);
    EXPECT_EQ (n.duplicates, c.duplicates);
    EXPECT_EQ (n.restarts, c.restarts);
}

namespace
{
    std::vector<uint32_t> run (uint32_t from, uint32_t count)
    {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < count; ++i)
            v.push_back (from + i);
        return v;
    }

    std::vector<uint32_t> join (std::vector<uint32_t> a, const std::vector<uint32_t>& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    }

    // Every pair swapped: what jitter larger than the packet gap does to a stream.
    std::vector<uint32_t> swappedPairs (uint32_t count)
    {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < count; i += 2)
            v.insert (v.end(), { i + 1, i });
        return v;
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, SequenceBooks, ::testing::Values (SequenceCase { "inOrder", run (0, 100), 100, 0, 0, 0, 0 }, SequenceCase { "gap", join (run (0, 10), run (13, 10)), 20, 3, 0, 0, 0 }, SequenceCase { "everyPairSwapped", swappedPairs (1000), 1000, 0, 500, 0, 0 }, SequenceCase { "lateButWithinWindow", join (join (run (0, 10), run (11, 500)), { 10 }), 511, 0, 1, 0, 0 }, SequenceCase { "duplicates", { 0, 1, 1, 2, 0, 3 }, 4, 0, 0, 2, 0 }, SequenceCase { "wrapsAt32Bits", run (0xfffffff0u, 40), 40, 0, 0, 0, 0 }, SequenceCase { "restartAtZero", join (run (0, 200), run (0, 50)), 250, 0, 0, 0, 1 }, SequenceCase { "hugeJumpCountsAllBetween", { 5, 5000 }, 2, 4994, 0, 0, 0 },
                                                                   // Past 2^31 numbers from the first packet, a copy is still a copy.
                                                                   SequenceCase { "duplicateLongAfterTheFirst", { 0, 1u << 30, 1u << 31, 3u << 30, (3u << 30) + 1, (3u << 30) + 1 }, 5, 3 * ((1ll << 30) - 1), 0, 1, 0 }),
                          [] (const auto& param) { return std::string (param.param.name); });

TEST (SequenceBooks, ReorderingIsNotLossWhileTheStreamRuns)
{
    // The relay's 5 ± 4 ms jitter at 187 packets/s: a quarter of the packets overtake others.
    std::mt19937 random (3);
    std::vector<std::pair<double, uint32_t>> arrivals;

    for (uint32_t i = 0; i < 2000; ++i)
        if (random() % 100 != 0)   // 1% lost
            arrivals.emplace_back (i * 5.333 + 5.0 + std::uniform_real_distribution<double> (-4.0, 4.0) (random), i);

    std::sort (arrivals.begin(), arrivals.end());
    SequenceTracker t;

    for (auto& a : arrivals)
        t.add (a.second);

    t.finish();
    EXPECT_EQ (t.getCounts().lost + t.getCounts().received, 2000);
    EXPECT_LT (t.getCounts().lost, 40);
    EXPECT_GT (t.getCounts().reordered, 50);
}

//==============================================================================
TEST (ArrivalClock, SeesDriftThroughJitterAndJudgesLateness)
{
    for (const auto ppm : { 0.0, 200.0, -200.0 })
    {
        ArrivalClock clock;
        const auto nominal = 256.0 / 48000.0, actual = nominal / (1.0 + ppm * 1.0e-6);
        clock.reset (nominal);
        std::mt19937 random (1);

        for (int k = 0; k < 187 * 60; ++k)
            clock.update (k, 10.0 + k * actual + 0.005 + std::uniform_real_distribution<double> (-0.004, 0.004) (random));

        EXPECT_NEAR (clock.driftPpm(), ppm, 15.0) << ppm;
        EXPECT_NEAR (clock.packetsAt (10.0 + (187 * 60 - 1) * actual + 0.005), 187 * 60, 0.5);   // k + 1 at k's arrival

        // A packet 20 ms late is judged so.
        EXPECT_NEAR (clock.update (187 * 60, 10.0 + 187 * 60 * actual + 0.025), 0.020, 0.002);
    }
}

TEST (ArrivalClock, StepsWhenTheSenderStallsButNeverForJitter)
{
    struct Case
    {
        double jitter, pause;
    };

    for (const auto c : { Case { 0.0005, 0.0 }, Case { 0.004, 0.0 }, Case { 0.015, 0.0 },
                          Case { 0.0005, 0.020 }, Case { 0.004, 0.025 }, Case { 0.001, -0.010 } })
    {
        ArrivalClock clock;
        const auto nominal = 256.0 / 48000.0, ppm = 200.0, actual = nominal / (1.0 + ppm * 1.0e-6);
        clock.reset (nominal);
        std::mt19937 random (5);
        std::uniform_real_distribution<double> jitter (-c.jitter, c.jitter);
        double steps = 0.0, moved = 0.0;
        int stepsSeen = 0, pauseAt = 187 * 60;

        // Ten minutes; the sender's clock stops (or leaps) once, a minute in.
        for (int k = 0; k < 187 * 600; ++k)
        {
            const auto shift = k >= pauseAt ? c.pause : 0.0;
            clock.update (k, 10.0 + k * actual + 0.02 + shift + jitter (random));

            if (const auto s = clock.takeStep(); s != 0.0)
            {
                ++stepsSeen;
                steps += s;

                if (k >= pauseAt && k < pauseAt + 20)
                    moved += s;
            }
        }

        if (c.pause == 0.0)
        {
            EXPECT_EQ (stepsSeen, 0) << c.jitter;
        }
        else
        {
            EXPECT_EQ (stepsSeen, 1) << c.pause;
            EXPECT_NEAR (moved, c.pause, 0.003) << c.pause;
        }

        EXPECT_NEAR (clock.driftPpm(), ppm, c.jitter > 0.01 ? 20.0 : 5.0) << c.jitter << " " << c.pause;
    }
}

// A session left open for days: the drift is read as precisely on the fourth day as on the
// first (the longest packets the player takes, so that days of them run in seconds).
TEST (ArrivalClock, SeesTheDriftAsWellAfterDays)
{
    ArrivalClock clock;
    const auto nominal = 512.0 / 48000.0, ppm = 200.0, actual = nominal / (1.0 + ppm * 1.0e-6);
    const auto packetsADay = (int64_t) (86400.0 / actual);
    clock.reset (nominal);
    std::mt19937 random (3);
    std::uniform_real_distribution<double> jitter (0.0, 0.002);
    int64_t k = 0;

    for (int day = 1; day <= 4; ++day)
    {
        for (const auto end = day * packetsADay; k < end; ++k)
            clock.update (k, 10.0 + (double) k * actual + jitter (random));

        EXPECT_NEAR (clock.driftPpm(), ppm, 1.0) << "day " << day;
    }
}

TEST (JitterEstimator, QuantileCatchesAllButTheGivenShareAndForgets)
{
    JitterEstimator j;
    EXPECT_EQ (j.quantile (0.999), 0.0);

    for (int i = 0; i < 1000; ++i)
        j.add (i < 990 ? 0.001 : 0.030);

    EXPECT_NEAR (j.quantile (0.98), 0.001, 0.0005);
    EXPECT_NEAR (j.quantile (0.999), 0.030, 0.0005);

    for (int s = 0; s < 300; ++s)
        j.age();

    for (int i = 0; i < 1000; ++i)
        j.add (0.002);

    EXPECT_NEAR (j.quantile (0.999), 0.002, 0.0005);
}

TEST (ClockFollower, ConsumesFasterWhenTheBufferIsTooFullAndLearnsTheDrift)
{
    ClockFollower c;
    EXPECT_LT (c.update (0.005, 0.0, 0.0, 0.005), 1.0);   // too much buffered: read faster
    c.reset();
    EXPECT_GT (c.update (-0.005, 0.0, 0.0, 0.005), 1.0);

    // A buffer that grows by 200 ppm unless read faster: the loop settles on reading 200 ppm
    // faster and holds the buffer at its target.
    c.reset();
    double error = 0.0;
    const auto dt = 256.0 / 48000.0;

    for (int i = 0; i < 187 * 120; ++i)
    {
        const auto ratio = c.update (error, 0.0, 0.0, dt);
        error += (200.0e-6 - (1.0 - ratio)) * dt;
    }

    EXPECT_NEAR (c.driftPpm(), 200.0, 5.0);
    EXPECT_NEAR (error, 0.0, 0.0001);
}

//==============================================================================
// Callbacks of 5 ms blocks, given as the gaps before each: the device's time advances by its
// blocks through uneven callbacks, by the whole gap through a stall, and by nothing for the
// quick callbacks that make up for one.
struct DeviceCase
{
    const char* name;
    std::vector<double> gapsMs;
    double expectedMs;   // the device's time after them, from the first callback
    int stalls;
};

class DeviceTime : public ::testing::TestWithParam<DeviceCase>
{};

TEST_P (DeviceTime, FollowsTheBlocksAndCountsStallsAsTheyLasted)
{
    const auto& c = GetParam();
    DeviceClock clock;
    auto now = 100.0;
    clock.callback (now, 0.005);
    auto stalls = 0;

    for (const auto gap : c.gapsMs)
    {
        now += gap / 1000.0;
        stalls += clock.callback (now, 0.005) > 0.0 ? 1 : 0;
    }

    EXPECT_NEAR ((clock.getTime() - 100.0) * 1000.0, c.expectedMs, 1.0e-6);
    EXPECT_EQ (stalls, c.stalls);
    EXPECT_NEAR (clock.at (now + 0.002), clock.getTime() + 0.002, 1.0e-9);
}

INSTANTIATE_TEST_SUITE_P (Callbacks, DeviceTime, ::testing::Values (DeviceCase { "steady", { 5, 5, 5, 5 }, 20, 0 }, DeviceCase { "slowerThanThisMachine", { 5.01, 5.01, 5.01, 5.01 }, 20, 0 }, DeviceCase { "uneven", { 8, 2, 7.5, 2.5 }, 20, 0 }, DeviceCase { "aStall", { 5, 30, 5, 5 }, 45, 1 }, DeviceCase { "aStallMadeUp", { 5, 20, 0.1, 0.1, 0.1, 5 }, 5 + 20 + 3 * 0.1 + 5, 1 }, DeviceCase { "quickCallbacksWithoutAStall", { 5, 0.1, 9.9, 5 }, 20, 0 }),
                          [] (const auto& param) { return std::string (param.param.name); });

//==============================================================================
TEST (Concealer, FindsThePeriodOfARepeatingSignal)
{
    std::vector<float> h (4096 * 2);

    for (size_t i = 0; i < 4096; ++i)
        h[i * 2] = h[i * 2 + 1] = std::sin (2.0f * 3.14159265f * (float) i / 200.0f);

    EXPECT_EQ (Concealer::findPeriod (h.data(), 4096, 120, 720, 256) % 200, 0);
}

TEST (Concealer, ContinuesWithoutAJumpAndFadesToSilence)
{
    Concealer c;
    std::vector<float> tone (2048 * 2);

    for (size_t i = 0; i < 2048; ++i)
        tone[i * 2] = tone[i * 2 + 1] = 0.5f * std::sin (2.0f * 3.14159265f * (float) i * 441.0f / 48000.0f);

    c.remember (tone.data(), 2048);
    c.begin (256, 48000.0);

    std::vector<float> out (1024 * 2);
    c.synthesize (out.data(), 1024);

    // The continuation starts where a sine of that period would go on: no step.
    const auto next = 0.5f * std::sin (2.0f * 3.14159265f * 2048.0f * 441.0f / 48000.0f);
    EXPECT_NEAR (out[0], next, 0.05f);

    float biggestStep = 0.0f;
    for (size_t i = 1; i < 1024; ++i)
        biggestStep = std::max (biggestStep, std::abs (out[i * 2] - out[(i - 1) * 2]));

    EXPECT_LT (biggestStep, 0.05f);   // a 441 Hz sine at 0.5 moves at most 0.029 per sample
    EXPECT_TRUE (c.isSilent());
    EXPECT_EQ (out[1023 * 2], 0.0f);
}

// A session left open overnight: more frames than a 32-bit count holds (12.4 hours at 48 kHz),
// handed in as a device would and in long calls, and the concealment still continues what was
// played last.
TEST (Concealer, ContinuesTheLatestFramesOfAStreamLongerThanA32BitCount)
{
    constexpr int oldPeriod = 200, newPeriod = 150;
    const auto wave = [] (int64_t frame, int period) {
        return 0.5f * std::sin (2.0f * 3.14159265f * (float) (frame % period) / (float) period);
    };

    constexpr int callFrames = oldPeriod * 5000;
    std::vector<float> call ((size_t) callFrames * 2);

    for (int i = 0; i < callFrames; ++i)
        call[(size_t) i * 2] = call[(size_t) i * 2 + 1] = wave (i, oldPeriod);

    Concealer c;
    int64_t fed = 0;

    for (; fed <= (int64_t) 1 << 31; fed += callFrames)
        c.remember (call.data(), callFrames);

    // Then a new tone in uneven pieces, so that they wrap round the history.
    std::vector<float> piece (2 * 1000);
    int64_t toneFrames = 0;

    for (const auto length : { 1, 333, 999, 17, 512, 150 })
    {
        for (int i = 0; i < length; ++i)
            piece[(size_t) i * 2] = piece[(size_t) i * 2 + 1] = wave (toneFrames + i, newPeriod);

        c.remember (piece.data(), length);
        toneFrames += length;
    }

    c.begin (256, 48000.0);
    EXPECT_FALSE (c.isSilent());
    EXPECT_EQ (c.getPeriod() % newPeriod, 0) << "period " << c.getPeriod();

    std::vector<float> out (2 * 256);
    c.synthesize (out.data(), 256);

    for (int i = 0; i < 256; ++i)
        ASSERT_NEAR (out[(size_t) i * 2], wave (toneFrames + i, newPeriod), 1.0e-4f) << "frame " << i;
}

TEST (Concealer, CrossfadeRunsFromOneToTheOther)
{
    std::vector<float> from (64 * 2, 1.0f), to (64 * 2, -1.0f), out (64 * 2);
    Concealer::crossfade (out.data(), from.data(), to.data(), 64);
    EXPECT_GT (out[0], 0.99f);
    EXPECT_LT (out[63 * 2], -0.99f);

    for (size_t i = 1; i < 64; ++i)
        EXPECT_LE (out[i * 2], out[(i - 1) * 2]);
}

//==============================================================================
TEST (PacketQueue, DropsWhenFullAndKeepsOrder)
{
    PacketQueue q (8);
    int pushed = 0;

    for (uint32_t i = 0; i < 20; ++i)
        if (auto* p = q.beginPush())
        {
            p->sequence = i;
            q.push();
            ++pushed;
        }

    EXPECT_EQ (pushed, 8);

    for (uint32_t i = 0; i < 8; ++i)
    {
        ASSERT_NE (q.front(), nullptr);
        EXPECT_EQ (q.front()->sequence, i);
        q.pop();
    }

    EXPECT_EQ (q.front(), nullptr);
}
