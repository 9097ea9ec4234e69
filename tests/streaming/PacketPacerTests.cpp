#include <gtest/gtest.h>

#include "streaming/PacketPacer.h"

#include <algorithm>
#include <random>
#include <vector>

namespace
{
    /** A host writing blocks, and the network thread doing what the pacer tells it, on a
        simulated clock (ms): every wait ends wakeLateMs after it was meant to, a watch ends the
        moment the count gets there, and each cycle takes cycleMs. For every packet, how long
        after the block that completed it it left.
    */
    struct Simulation
    {
        struct Block
        {
            double writtenMs;
            int frames;
        };

        double rate = 48000.0;
        int packetFrames = 256;
        double wakeLateMs = 0.01;
        double cycleMs = 0.002;

        std::vector<Block> blocks;      // in the order written
        std::vector<uint64_t> totals;   // frames written up to the end of each block

        // What came out, for the packets completed from startMs on.
        std::vector<double> delays;
        int wakes = 0;
        double watchedMs = 0.0;
        bool lockedAtEnd = false, everLocked = false;

        PacketPacer pacer;

        void add (double writtenMs, int frames)
        {
            blocks.push_back ({ writtenMs, frames });
            totals.push_back ((totals.empty() ? 0 : totals.back()) + (uint64_t) frames);
        }

        /** Blocks of `frames` at the pace of the rate from startMs, each written up to jitterMs late. */
        void addRegular (double fromMs, double untilMs, int frames, double jitterMs, double clockRatio = 1.0, unsigned seed = 1)
        {
            std::mt19937 random (seed);
            std::uniform_real_distribution<double> late (0.0, jitterMs);
            const auto periodMs = 1000.0 * frames / rate * clockRatio;

            for (int k = 0; fromMs + k * periodMs < untilMs; ++k)
                add (fromMs + k * periodMs + late (random), frames);
        }

        /** The index of the last block written by nowMs (-1: none). */
        int lastWritten (double nowMs) const
        {
            return (int) (std::upper_bound (blocks.begin(), blocks.end(), nowMs,
                                            [] (double t, const Block& b) { return t < b.writtenMs; })
                          - blocks.begin())
                - 1;
        }

        /** When the count first reaches frames (after the last block: never). */
        double whenCountReaches (uint64_t frames) const
        {
            const auto i = std::lower_bound (totals.begin(), totals.end(), frames) - totals.begin();
            return i < (long) blocks.size() ? blocks[(size_t) i].writtenMs : 1.0e300;
        }

        void run (double untilMs, double measureFromMs)
        {
            double now = 0.0;
            uint64_t sent = 0;

            while (now < untilMs)
            {
                const auto last = lastWritten (now);
                const auto written = last >= 0 ? totals[(size_t) last] : 0;

                // Every whole packet goes at once.
                for (; written - sent >= (uint64_t) packetFrames; sent += (uint64_t) packetFrames)
                    if (const auto completedAt = whenCountReaches (sent + (uint64_t) packetFrames); completedAt >= measureFromMs)
                        delays.push_back (now - completedAt);

                if (last >= 0)
                    pacer.observe (written, blocks[(size_t) last].frames, blocks[(size_t) last].writtenMs, rate);

                const auto wake = pacer.next (now, (int) (written - sent), packetFrames);

                if (now >= measureFromMs)
                {
                    ++wakes;
                    everLocked = everLocked || pacer.isLocked();
                }

                if (wake.sleepUntilMs > now)
                {
                    now = wake.sleepUntilMs + wakeLateMs;
                    pacer.noteWakeUp (wakeLateMs);
                }

                if (wake.completingFrames > 0 && now < wake.watchUntilMs)
                {
                    const auto until = std::min (wake.watchUntilMs, std::max (now, whenCountReaches (wake.completingFrames)));

                    if (now >= measureFromMs)
                        watchedMs += until - now;

                    now = until;
                }

                now += cycleMs;
            }

            lockedAtEnd = pacer.isLocked();
        }

        double maxDelay() const { return delays.empty() ? 1.0e300 : *std::max_element (delays.begin(), delays.end()); }
    };
}

TEST (PacketPacer, RegularBlocksOfEverySizeAndRateLeaveWithTheirBlockAndWakeTheThreadOnlyForThem)
{
    // Blocks from a device a little unevenly late (up to 30 us), as callbacks are.
    for (const auto rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (const auto block : { 32, 64, 128, 256, 480, 512, 1024, 2048 })
        {
            for (const auto packet : { 128, 256 })
            {
                Simulation s;
                s.rate = rate;
                s.packetFrames = packet;
                s.addRegular (0.0, 3000.0, block, 0.03);
                s.run (3000.0, 500.0);

                SCOPED_TRACE (testing::Message() << rate << " Hz, blocks of " << block << ", packets of " << packet);
                ASSERT_FALSE (s.delays.empty());
                EXPECT_TRUE (s.lockedAtEnd);

                // Sent right behind the block: a wake-up's lateness and a cycle, at most.
                EXPECT_LT (s.maxDelay(), 0.05);

                // About one wake-up for each block that completes a packet.
                const auto completingBlocks = 2.5 * std::min (rate / block, rate / packet);
                EXPECT_LT (s.wakes, 1.5 * completingBlocks + 10);

                // The count is watched for a few tens of microseconds per wake-up.
                EXPECT_LT (s.watchedMs / s.wakes, 0.06);
            }
        }
    }
}

TEST (PacketPacer, JitteryBlocksAreWaitedForWhereMostHaveCome)
{
    // A host whose blocks come up to 0.2 ms late, as its load varies. The thread wakes where
    // most of them have come, so that it seldom watches the count for long, and none waits for
    // it as long as the jitter; foreseen from the last block alone, some would.
    constexpr double jitterMs = 0.2;
    Simulation s;
    s.addRegular (0.0, 3000.0, 512, jitterMs);
    s.run (3000.0, 500.0);

    EXPECT_TRUE (s.lockedAtEnd);
    EXPECT_LT (s.maxDelay(), 0.9 * jitterMs);
    EXPECT_LT (s.watchedMs / s.wakes, 0.1 * jitterMs);
}

TEST (PacketPacer, UnevenBlocksAndAnOfflineBounceAreLookedForOften)
{
    struct Case
    {
        const char* name;
        bool realTime;
    };

    for (const auto& c : { Case { "uneven blocks in real time", true }, Case { "an offline bounce", false } })
    {
        SCOPED_TRACE (c.name);
        Simulation s;
        std::mt19937 random (7);
        std::uniform_int_distribution<int> size (1, 512);
        double t = 0.0;

        while (t < 2000.0)
        {
            const auto frames = size (random);
            s.add (t, frames);

            // In real time each block comes when due; a bounce writes a block every 20 us.
            t += c.realTime ? 1000.0 * frames / s.rate : 0.02;
        }

        s.run (2000.0, 100.0);

        ASSERT_FALSE (s.delays.empty());
        EXPECT_FALSE (s.everLocked);
        EXPECT_LT (s.maxDelay(), PacketPacer::lookOftenMs + s.wakeLateMs + 0.01);
        EXPECT_EQ (s.watchedMs, 0.0);
    }
}

TEST (PacketPacer, AStalledBlockLeavesTheRhythmAndTheHostCatchingUpIsFollowedAtOnce)
{
    Simulation s;
    const auto periodMs = 1000.0 * 512 / s.rate;

    // Block 100 is held up 15 ms (an overloaded host); the one due meanwhile comes right after
    // it, then all are on time again.
    for (int k = 0; k < 300; ++k)
    {
        const auto due = k * periodMs;
        const auto stalledUntil = 100 * periodMs + 15.0;
        s.add (k >= 100 && due < stalledUntil ? stalledUntil + 0.01 * (k - 100) : due, 512);
    }

    s.run (300 * periodMs, 0.0);

    // Still on the old rhythm: the blocks after the stall leave right behind them.
    EXPECT_TRUE (s.lockedAtEnd);
    const auto afterStall = std::vector<double> (s.delays.begin() + 2 * 104, s.delays.end());
    EXPECT_LT (*std::max_element (afterStall.begin(), afterStall.end()), 0.05);

    // The stalled packets themselves were looked for often while late.
    EXPECT_LT (s.maxDelay(), PacketPacer::lookOftenMs + s.wakeLateMs + 0.01);
}

TEST (PacketPacer, AHostThatStopsIsLookedAtSeldomAndFollowedAgainWhenItResumes)
{
    Simulation s;
    s.addRegular (0.0, 1000.0, 256, 0.02);
    s.addRegular (3000.0, 4000.0, 256, 0.02, 1.0, 2);

    // The second stretch starts where the count left off, as a host's transport does.
    s.run (4000.0, 1000.0);

    // 2 s without blocks: a look every 2 ms, after the first 50 ms of looking often.
    const auto stoppedWakes = 2000.0 / PacketPacer::lookSeldomMs + PacketPacer::stoppedAfterMs / PacketPacer::lookOftenMs;
    const auto streamingWakes = 1000.0 * s.rate / 256 / 1000.0;
    EXPECT_LT (s.wakes, stoppedWakes + 3 * streamingWakes);

    // Once going again it follows the new rhythm: the last packets leave right behind their blocks.
    EXPECT_TRUE (s.lockedAtEnd);
    const auto resumed = std::vector<double> (s.delays.end() - 100, s.delays.end());
    EXPECT_LT (*std::max_element (resumed.begin(), resumed.end()), 0.05);
}

TEST (PacketPacer, AHostClockOffTheMachinesStaysFollowed)
{
    for (const auto ratio : { 0.995, 0.9998, 1.0002, 1.005 })
    {
        SCOPED_TRACE (ratio);
        Simulation s;
        s.addRegular (0.0, 5000.0, 512, 0.03, ratio);
        s.run (5000.0, 2000.0);

        EXPECT_TRUE (s.lockedAtEnd);
        EXPECT_LT (s.maxDelay(), 0.05);
        EXPECT_LT (s.watchedMs / s.wakes, 0.06);
    }
}

TEST (PacketPacer, WakesAsEarlyAsItsWaitsHaveEndedLate)
{
    PacketPacer pacer;
    EXPECT_NEAR (pacer.getWakeEarlyMs(), PacketPacer::initialWakeLateMs, 1.0e-9);

    // Waits that end 60 us late, give or take 20 us.
    for (int i = 0; i < 400; ++i)
        pacer.noteWakeUp (0.06 + (i % 3 - 1) * 0.02);

    EXPECT_NEAR (pacer.getWakeEarlyMs(), 0.06, 0.01);

    // However late the waits end, the thread never wakes more than a millisecond early.
    for (int i = 0; i < 400; ++i)
        pacer.noteWakeUp (30.0);

    EXPECT_LE (pacer.getWakeEarlyMs(), PacketPacer::maxWakeEarlyMs);
    EXPECT_GT (pacer.getWakeEarlyMs(), 0.9 * PacketPacer::maxWakeEarlyMs);
}

TEST (PacketPacer, APacketWaitingMeansNoWaitAndLongBlocksStillLetTheThreadLookAround)
{
    PacketPacer pacer;

    for (int k = 0; k < 8; ++k)
        pacer.observe ((uint64_t) (k + 1) * 2048, 2048, k * 256.0, 8000.0);   // 256 ms blocks

    ASSERT_TRUE (pacer.isLocked());

    const auto now = 7 * 256.0 + 1.0;
    const auto ready = pacer.next (now, 256, 256);
    EXPECT_EQ (ready.sleepUntilMs, now);
    EXPECT_EQ (ready.completingFrames, 0u);

    // The next block is 255 ms away: the thread looks at the socket and the clock in between.
    const auto far = pacer.next (now, 0, 256);
    EXPECT_EQ (far.sleepUntilMs, now + PacketPacer::longestWaitMs);
    EXPECT_EQ (far.watchUntilMs, far.sleepUntilMs);
    EXPECT_EQ (far.completingFrames, 0u);
}
