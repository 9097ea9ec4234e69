// The ramp analyser on outputs whose every fault is known.

#include <gtest/gtest.h>

#include "testkit/TestSignal.h"
#include "testkit/RampAnalyzer.h"

#include <limits>
#include <vector>

namespace
{
    /** A source that fed frame f at f / 48 ms, and an output that plays frame (n - delay). */
    struct Fixture
    {
        RampAnalyzer::SourceClock source;
        std::vector<float> out;

        Fixture()
        {
            for (int64_t f = 0; f <= 48000 * 30; f += 240)
                source.blocks.emplace_back (f, (double) f / 48.0);
        }

        RampAnalyzer::Result analyse (double outputStartMs)
        {
            RampAnalyzer a (48000.0, 48000.0, source);

            for (size_t b = 0; b + 256 <= out.size(); b += 256)
                a.addBlock (out.data() + b, 256, outputStartMs + (double) b / 48.0);

            return a.finish();
        }
    };
}

TEST (RampAnalyzer, ACleanPlaybackHasNoGlitchAndItsExactLatency)
{
    Fixture f;
    for (uint64_t n = 0; n < 48000 * 20; ++n)
        f.out.push_back (TestSignal::ramp (n, 0));

    const auto r = f.analyse (25.0);   // frame n heard 25 ms after it was fed
    EXPECT_EQ (r.glitches, 0);
    EXPECT_NEAR (r.latencyP50, 25.0, 0.05);
    EXPECT_NEAR (r.latencyP99, 25.0, 0.05);
    EXPECT_NEAR (r.driftPpm, 0.0, 1.0);
    EXPECT_NEAR (r.seconds, 20.0, 0.01);
}

TEST (RampAnalyzer, CountsEachGapSkipAndRepeatOnce)
{
    Fixture f;
    uint64_t frame = 0;

    for (int second = 0; second < 20; ++second)
    {
        for (int i = 0; i < 48000; ++i)
            f.out.push_back (TestSignal::ramp (frame++, 0));

        if (second == 4)
            f.out.insert (f.out.end(), 256, 0.0f);   // silence
        if (second == 8)
            frame += 300;   // skip
        if (second == 12)
            frame -= 300;   // repeat
        if (second == 16)   // concealment: pieces of the past
            for (int i = 0; i < 256; ++i)
                f.out.push_back (TestSignal::ramp (frame - 120 + (uint64_t) (i % 120), 0));
    }

    const auto r = f.analyse (25.0);
    ASSERT_EQ (r.glitches, 4);
    EXPECT_NEAR (r.glitchList[0].timeSeconds, 5.0, 0.01);
    EXPECT_NEAR (r.glitchList[0].durationMs, 256 / 48.0, 0.5);
    EXPECT_NEAR (r.glitchList[1].jumpFrames, 300.0, 2.0);
    EXPECT_NEAR (r.glitchList[2].jumpFrames, -300.0, 2.0);
    EXPECT_NEAR (r.driftPpm, 0.0, 1.0);
}

TEST (RampAnalyzer, ReadsDriftThroughTheRamp)
{
    // An output that plays 1.0002 input frames per sample (the source runs 200 ppm fast).
    Fixture f;
    for (uint64_t n = 0; n < 48000 * 20; ++n)
        f.out.push_back ((float) (2.0 * ((double) n * 1.0002) / 16777216.0));

    const auto r = f.analyse (25.0);
    EXPECT_EQ (r.glitches, 0);
    EXPECT_NEAR (r.driftPpm, 200.0, 2.0);
}

// Where the numbering wraps, a break that sweeps back into what was played before the wrap (a
// crossfade into a concealment of the past) and leaves it at once lands the output's own count
// of turns one too high: latency is still measured, to the end.
TEST (RampAnalyzer, MeasuresLatencyOnAfterABreakAcrossTheWrap)
{
    const uint64_t first = TestSignal::period - 96000;   // the source starts 2 s before a wrap
    Fixture f;
    f.source.blocks.clear();

    for (uint64_t fr = first; fr <= first + 48000 * 10; fr += 240)
        f.source.blocks.emplace_back ((int64_t) fr, (double) (fr - first) / 48.0);

    uint64_t frame = first - 480;   // heard 10 ms after it was fed

    while (frame < TestSignal::period + 4800)
        f.out.push_back (TestSignal::ramp (frame++, 0));

    const auto from = f.out.back(), to = TestSignal::ramp (TestSignal::period - 1000, 0);

    for (int i = 1; i <= 64; ++i)
        f.out.push_back (from + (to - from) * (float) i / 64.0f);

    for (uint64_t k = TestSignal::period - 1000; k < TestSignal::period - 744; ++k)
        f.out.push_back (TestSignal::ramp (k, 0));

    while (f.out.size() < 48000 * 8)
        f.out.push_back (TestSignal::ramp (frame++, 0));

    const auto r = f.analyse (0.0);
    ASSERT_FALSE (r.latencyTrace.empty());
    EXPECT_GT (r.latencyTrace.back().first, 7.5);
    EXPECT_NEAR (r.latencyTrace.back().second, 10.0 + 320 / 48.0, 0.1);
    EXPECT_NEAR (r.latencyP99, 10.0 + 320 / 48.0, 0.1);
}

// A browser's recorder can lose a render quantum now and then: the recording marks it unheard
// (NaN) where it belongs in time. The ramp carries on across it: no break, and latency stays
// exact; a ramp that comes back somewhere else after it is a break.
TEST (RampAnalyzer, AStretchTheRecorderDidNotHearIsNoBreak)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    for (const int skipped : { 0, 300 })
    {
        Fixture f;
        uint64_t frame = 0;

        for (int second = 0; second < 20; ++second)
        {
            for (int i = 0; i < 48000; ++i)
                f.out.push_back (TestSignal::ramp (frame++, 0));

            if (second % 3 == 1)
            {
                f.out.insert (f.out.end(), 128, nan);
                frame += 128 + (uint64_t) (second == 10 ? skipped : 0);
            }
        }

        const auto r = f.analyse (25.0);
        EXPECT_EQ (r.glitches, skipped == 0 ? 0 : 1) << skipped;
        EXPECT_NEAR (r.latencyMin, skipped == 0 ? 25.0 : 25.0 - 300 / 48.0, 0.05) << skipped;
        EXPECT_NEAR (r.latencyMax, 25.0, 0.05) << skipped;
        EXPECT_NEAR (r.seconds, 20.0 + 7 * 128 / 48000.0, 0.01) << skipped;

        if (skipped != 0)
        {
            EXPECT_NEAR (r.glitchList[0].jumpFrames, 300.0, 2.0);
        }
    }
}
