// The whole player (network side, engine, resampler, concealment) against a simulated sender,
// network and device, in simulated time: every run is exact and repeatable, and the output is
// judged by the same ramp analyser the benchmark uses.

#include <gtest/gtest.h>

#include "SimulatedLink.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

namespace
{
    Impairment::Settings wifiLike()
    {
        Impairment::Settings s;
        s.delayMs = 5.0;
        s.jitterMs = 4.0;
        s.lossPercent = 1.0;
        s.reorderPercent = 0.5;
        s.seed = 7;
        return s;
    }

    /** The plug-in's way of sending (host blocks of 240 frames) over a Wi-Fi-like link. */
    SimulatedLink::Options hostSenderOverWifi (double ppm)
    {
        SimulatedLink::Options o;
        o.hostBlock = o.deviceBlock = 240;
        o.driftPpm = ppm;
        o.network = wifiLike();
        return o;
    }

    Impairment::Settings badWifi()
    {
        Impairment::Settings s;
        s.delayMs = 20.0;
        s.jitterMs = 15.0;
        s.lossPercent = 3.0;
        s.seed = 7;
        return s;
    }
}

//==============================================================================
struct LinkCase
{
    const char* name;
    Impairment::Settings network;
    double ppm;
    double maxLatencyP99Ms;
    bool expectNoUnderrun;
};

class PlayerSimulation : public ::testing::TestWithParam<LinkCase>
{};

TEST_P (PlayerSimulation, HidesLossFollowsTheClockAndHoldsTheBuffer)
{
    const auto& c = GetParam();
    SimulatedLink::Options o;
    o.driftPpm = c.ppm;
    o.network = c.network;
    SimulatedLink link (o);
    link.run (90.0);

    const auto& stats = link.player.getStats();
    const auto info = link.player.getStreamInfo();
    const auto ramp = link.analyse();
    const auto lost = info.sequence.lost + (long long) link.player.getStats().latePackets.load();

    if (c.expectNoUnderrun)
    {
        EXPECT_EQ (stats.underruns.load(), 0);
    }

    // Every glitch is a packet that never came (or came too late): nothing else breaks the ramp.
    EXPECT_LE (ramp.glitches, lost + lost / 10 + 2) << "lost " << lost;
    EXPECT_EQ (stats.concealedPackets.load() > 0, lost > 0);
    EXPECT_LT (ramp.latencyP99, c.maxLatencyP99Ms);
    EXPECT_GT (ramp.seconds, 85.0);

    // Drift followed by resampling (no skips needed), and reported.
    EXPECT_NEAR (stats.driftPpm.load(), c.ppm, 40.0);
    EXPECT_EQ (stats.skips.load(), 0);

    // After settling, the buffer stays within 2 ms of its target.
    EXPECT_LT (stats.worstBufferErrorMs.load(), 2.0) << "target " << stats.targetMs.load() << " buffer " << stats.bufferMs.load();
}

INSTANTIATE_TEST_SUITE_P (Links, PlayerSimulation, ::testing::Values (LinkCase { "clean", {}, 0.0, 25.0, true }, LinkCase { "cleanFast", {}, 200.0, 25.0, true }, LinkCase { "cleanSlow", {}, -200.0, 25.0, true }, LinkCase { "wifiFast", wifiLike(), 200.0, 50.0, true }, LinkCase { "wifiSlow", wifiLike(), -200.0, 50.0, true }, LinkCase { "badWifi", badWifi(), 200.0, 90.0, false }),
                          [] (const auto& param) { return std::string (param.param.name); });

//==============================================================================
// The plug-in's way of sending: host blocks of 240 frames, packets sent at the network
// thread's next turn (within 3 ms); a device of 240-frame blocks that stalls now and then.
struct SenderCase
{
    const char* name;
    int packetFrames;
    double ppm, stallEvery, stallSeconds;
    bool stallsSender, stallsReceiver;
    double maxLatencyP99Ms;
    double senderLoses = 1.0;
};

class PlayerWithAHostSender : public ::testing::TestWithParam<SenderCase>
{};

TEST_P (PlayerWithAHostSender, PlaysWithoutAGlitchThroughStallsAndReportsTheDrift)
{
    const auto& c = GetParam();
    SimulatedLink::Options o;
    o.packetFrames = c.packetFrames;
    o.hostBlock = o.deviceBlock = 240;
    o.driftPpm = c.ppm;
    o.stallEvery = c.stallEvery;
    o.stallSeconds = c.stallSeconds;
    o.stallsSender = c.stallsSender;
    o.stallsReceiver = c.stallsReceiver;
    o.senderLoses = c.senderLoses;
    SimulatedLink link (o);
    link.run (120.0);

    const auto& stats = link.player.getStats();
    const auto ramp = link.analyse();
    EXPECT_EQ (stats.underruns.load(), 0);
    EXPECT_LT (ramp.latencyP99, c.maxLatencyP99Ms);

    // Nothing is lost; as the clocks' phases come round, the target may learn once that it was
    // a little short, and wait for a packet (a break in the ramp, the buffer a packet longer).
    EXPECT_LE (stats.concealedPackets.load(), 1);

    if ((c.stallsSender && c.senderLoses == 1.0) || c.stallEvery == 0.0)
    {
        // A stall of device and sender together changes nothing that stays: no break in the
        // ramp.
        EXPECT_LE (ramp.glitches, stats.concealedPackets.load());
        EXPECT_NEAR (stats.driftPpm.load(), c.ppm, 20.0);
    }
    else
    {
        // The device stalled alone, or longer than the sender: a dropout there; what piled up
        // meanwhile is spliced out right after it, once (even when it is less than a packet),
        // and the stalls are not taken for drift.
        EXPECT_LE (ramp.glitches, link.stalls + 1);
        EXPECT_NEAR (stats.driftPpm.load(), c.ppm, 40.0);
    }

    // After settling, the buffer holds its target.
    EXPECT_LT (stats.worstBufferErrorMs.load(), 2.0) << "target " << stats.targetMs.load();

    std::cout << c.name << ": latency p50 " << ramp.latencyP50 << " p99 " << ramp.latencyP99 << " ms, target "
              << stats.targetMs.load() << " ms, drift " << stats.driftPpm.load() << " ppm, " << link.stalls << " stalls, "
              << stats.skips.load() << " skips, " << ramp.glitches << " glitches, buffer off its target by up to "
              << stats.worstBufferErrorMs.load() << " ms" << std::endl;
}

INSTANTIATE_TEST_SUITE_P (Senders, PlayerWithAHostSender, ::testing::Values (SenderCase { "packets128", 128, 0.0, 0.0, 0.0, false, false, 14.0 }, SenderCase { "packets256", 256, 200.0, 0.0, 0.0, false, false, 18.0 }, SenderCase { "packets128Slow", 128, -200.0, 0.0, 0.0, false, false, 14.0 }, SenderCase { "bothStallTogether", 128, 200.0, 15.0, 0.02, true, false, 16.0 }, SenderCase { "bothLoseALittleTimeEverySecond", 128, 200.0, 1.0, 0.003, true, false, 16.0 }, SenderCase { "bothStallTheSenderLosesHalf", 128, 200.0, 7.0, 0.01, true, false, 22.0, 0.5 }, SenderCase { "bothStallTheSenderLosesAQuarter", 256, -200.0, 7.0, 0.01, true, false, 28.0, 0.25 }, SenderCase { "theDeviceStallsAlone", 128, -200.0, 15.0, 0.02, false, false, 40.0 }, SenderCase { "theDeviceStallsAloneBriefly", 256, 200.0, 7.0, 0.007, false, false, 25.0 }, SenderCase { "theReceivingMachineStalls", 128, 200.0, 15.0, 0.008, false, true, 17.0 }),
                          [] (const auto& param) { return std::string (param.param.name); });

// Over a jittery link the target keeps rising a little and coming down: the drift the loop
// settles on must not take those moves for the clocks', at any moment of a long run.
TEST (PlayerWithAHostSenderOverWifi, ReportsTheDriftSteadilyWhileTheTargetMoves)
{
    for (const auto ppm : { 200.0, -200.0 })
    {
        SimulatedLink link (hostSenderOverWifi (ppm));
        link.run (60.0);

        const auto& stats = link.player.getStats();
        auto lowest = 1.0e9, highest = -1.0e9;

        for (int i = 0; i < 48; ++i)
        {
            link.run (5.0);
            lowest = std::min (lowest, (double) stats.driftPpm.load());
            highest = std::max (highest, (double) stats.driftPpm.load());
        }

        EXPECT_GT (lowest, ppm - 40.0) << "at " << ppm << " ppm";
        EXPECT_LT (highest, ppm + 40.0) << "at " << ppm << " ppm";
        EXPECT_EQ (stats.underruns.load(), 0);
    }
}

// The sender alone loses some milliseconds now and then (its host stalled) over a jittery link:
// once the arrival clock has stepped over a loss, the buffer is short by it, and packets then
// waited for were late by that shortfall, not by the network's jitter. Taken for jitter, each
// raised the target by a packet that the buffer, already short, never reached: it stayed off
// the target for seconds while the target came back down.
TEST (PlayerWithAHostSenderOverWifi, AShortBufferAfterTheSenderLostTimeRaisesNoTarget)
{
    for (const auto ppm : { 200.0, -200.0 })
    {
        auto o = hostSenderOverWifi (ppm);
        o.stallEvery = 20.0;
        o.stallSeconds = 0.008;
        o.stallsSender = true;
        o.stallsDevice = false;
        SimulatedLink link (o);
        link.run (10.0);

        const auto& stats = link.player.getStats();
        int samples = 0, within = 0;

        for (int i = 0; i < 5900; ++i)
        {
            link.run (0.1);
            ++samples;
            within += std::abs (stats.bufferMs.load() - stats.targetMs.load()) <= 2.0f;
        }

        const auto share = (double) within / samples;
        EXPECT_GT (share, 0.91) << "at " << ppm << " ppm";
        EXPECT_EQ (stats.underruns.load(), 0);
        std::cout << ppm << " ppm: buffer within 2 ms of its target " << 100.0 * share << "% of the time, "
                  << link.stalls << " stalls of the sender" << std::endl;
    }
}

// The sender alone stops for longer than the buffer holds (its host stalled): the player waits
// for the late packets, growing the buffer, and once the arrival clock has stepped over the
// stall, the target those waits raised comes back down with the buffer they grew.
TEST (PlayerWithAHostSender, ASenderThatStallsAloneLeavesTheTargetWhereItWas)
{
    SimulatedLink::Options o;
    o.packetFrames = 256;
    o.hostBlock = o.deviceBlock = 240;
    o.driftPpm = 200.0;
    o.stallEvery = 10.0;
    o.stallSeconds = 0.015;
    o.stallsSender = true;
    o.stallsDevice = false;
    SimulatedLink link (o);
    link.run (120.0);

    const auto& stats = link.player.getStats();
    const auto ramp = link.analyse();
    EXPECT_EQ (stats.underruns.load(), 0);
    EXPECT_GT (stats.concealedPackets.load(), 0);
    EXPECT_LT (stats.targetMs.load(), 18.0);
    EXPECT_LT (ramp.latencyP50, 17.0);
    EXPECT_NEAR (stats.driftPpm.load(), 200.0, 40.0);

    // The waits end as soon as the packets come: the buffer may be short of the target by up to
    // a packet then, and grows back at an inaudible pitch.
    EXPECT_LT (stats.worstBufferErrorMs.load(), 256.0 / 48.0 + 0.5) << "target " << stats.targetMs.load();

    std::cout << "latency p50 " << ramp.latencyP50 << " p99 " << ramp.latencyP99 << " ms, target "
              << stats.targetMs.load() << " ms, drift " << stats.driftPpm.load() << " ppm, "
              << stats.concealedPackets.load() << " concealed, " << ramp.glitches << " glitches, buffer off its target by up to "
              << stats.worstBufferErrorMs.load() << " ms" << std::endl;
}

TEST (PlayerSimulationClean, PlaysTheRampWithoutASingleGlitchAndAdaptsTheTargetDown)
{
    SimulatedLink link ({});
    link.run (30.0);
    const auto ramp = link.analyse();
    EXPECT_EQ (ramp.glitches, 0);
    EXPECT_EQ (link.player.getStats().concealedPackets.load(), 0);
    EXPECT_LT (link.player.getStats().targetMs.load(), 18.0f);
}

class PlayerSimulationFixedBuffer : public ::testing::Test
{
protected:
    std::unique_ptr<SimulatedLink> play (SimulatedLink::Options o, double bufferMs, double seconds)
    {
        o.player.fixedTargetMs = bufferMs;
        auto link = std::make_unique<SimulatedLink> (o);
        link->run (seconds);
        return link;
    }
};

// A buffer fixed by the user shorter than the jitter asks for: late packets are concealed in
// their place, and the delay stays where the user put it, drift and all.
TEST_F (PlayerSimulationFixedBuffer, KeepsTheDelayItWasGivenThroughLatePackets)
{
    SimulatedLink::Options o;
    o.network = wifiLike();
    o.driftPpm = 200.0;
    const auto link = play (o, 14.0, 60.0);

    const auto& stats = link->player.getStats();
    const auto ramp = link->analyse();
    EXPECT_GT (stats.latePackets.load(), 100);
    EXPECT_EQ (stats.targetMs.load(), 14.0f);
    EXPECT_LT (stats.worstBufferErrorMs.load(), 2.0) << "buffer " << stats.bufferMs.load();
    EXPECT_NEAR (stats.driftPpm.load(), 200.0, 40.0);
    EXPECT_LT (ramp.latencyP99, 14.0 + 5.0);
}

// Less than a packet, a device block, the read-ahead and the margin does not play even a perfect
// link whole: asked for, the buffer holds that least instead of starving at every callback.
TEST_F (PlayerSimulationFixedBuffer, AskedBelowWhatCanBeHeldHoldsTheLeast)
{
    SimulatedLink::Options o;
    o.packetFrames = 128;
    o.deviceBlock = 240;
    const auto link = play (o, 1.0, 20.0);

    const auto& stats = link->player.getStats();
    const auto ramp = link->analyse();
    const auto least = 1000.0 * (128.0 + 2 * 32 + 240) / 48000.0 + 0.25;   // a clean link: the least margin
    EXPECT_NEAR (stats.targetMs.load(), least, 0.01);
    EXPECT_EQ (stats.underruns.load(), 0);
    EXPECT_EQ (ramp.glitches, 0);
    EXPECT_LT (ramp.latencyP99, least + 2.0);
}

//==============================================================================
TEST (PlayerFaults, DuplicatesAndJunkChangeNothing)
{
    SimulatedLink::Options o;
    o.network.duplicatePercent = 100.0;
    SimulatedLink link (o);

    std::vector<uint8_t> junk (3000, 0x55);
    junk[0] = 4;

    for (int second = 0; second < 20; ++second)
    {
        link.run (1.0);

        for (int i = 0; i < 500; ++i)
            link.player.addDatagram (junk.data(), (int) (i % 2 == 0 ? junk.size() : 1 + i % 100), link.now);
    }

    const auto ramp = link.analyse();
    EXPECT_EQ (ramp.glitches, 0);
    EXPECT_GT (link.player.getStreamInfo().malformed, 9000);
    EXPECT_GT (link.player.getStreamInfo().sequence.duplicates, 3000);
}

// A stream that runs long enough sees its 32-bit numbers wrap: it plays on through that, the
// copies of the redundant layout too (the packets after the wrap carry those before it), exactly
// as it plays the same stream numbered far from the wrap.
TEST (PlayerFaults, PlaysOnThroughTheWrapOfTheSequenceNumbers)
{
    for (const auto copies : { 0, 2 })
    {
        const auto play = [copies] (uint32_t firstSequence) {
            SimulatedLink::Options o;
            o.copies = copies;
            o.network.lossPercent = copies > 0 ? 2.0 : 0.0;
            auto link = std::make_unique<SimulatedLink> (o);
            link->sequence = firstSequence;
            link->run (12.0);
            return link;
        };

        const auto wrapping = play (0xffffffffu - 1000u);   // about five seconds before the wrap
        const auto far = play (1000u);
        const auto ramp = wrapping->analyse();
        const auto info = wrapping->player.getStreamInfo();

        EXPECT_EQ (ramp.glitches, far->analyse().glitches) << copies << " copies";
        EXPECT_LE (ramp.glitches, copies > 0 ? 3 : 0);
        EXPECT_GT (ramp.seconds, 11.0);
        EXPECT_EQ (wrapping->player.getStats().concealedPackets.load(), far->player.getStats().concealedPackets.load());
        EXPECT_EQ (info.formatChanges, 0);
        EXPECT_EQ (info.sequence.lost, 0);
        EXPECT_EQ (info.sequence.restarts, 0);
        EXPECT_EQ (info.recovered, far->player.getStreamInfo().recovered);
        EXPECT_EQ (info.recovered > 0, copies > 0);
    }
}

TEST (PlayerFaults, AFloodOverflowsTheQueueButNotThePlayer)
{
    SimulatedLink link ({});
    link.run (5.0);

    // A burst of packets far more than the queue holds, in the time of one device block.
    for (int i = 0; i < 5000; ++i)
        link.send();

    link.run (5.0);
    EXPECT_GT (link.player.getStreamInfo().flooded, 0);
    EXPECT_TRUE (link.player.getStats().playing.load());
}

TEST (PlayerFaults, LayoutAndQualityChangeMidStream)
{
    SimulatedLink link ({});
    link.run (10.0);

    // Mono, 128 frames per packet, numbering from 0: what a quality change to Low does.
    link.options.channels = 1;
    link.options.packetFrames = 128;
    link.sequence = 0;
    link.run (10.0);

    const auto ramp = link.analyse();
    EXPECT_EQ (link.player.getStreamInfo().formatChanges, 1);
    EXPECT_LE (ramp.glitches, 2);
    EXPECT_TRUE (link.player.getStats().playing.load());
    EXPECT_GT (ramp.seconds, 19.0);
}

TEST (PlayerFaults, TheHostChangesItsSampleRate)
{
    SimulatedLink link ({});
    link.run (5.0);
    link.options.senderRate = 44100.0;
    link.run (5.0);

    EXPECT_TRUE (link.player.getStats().playing.load());
    EXPECT_EQ (link.player.getStreamInfo().sampleRate, 44100.0);

    // The last second is the ramp again, resampled from 44.1 kHz: climbing about 0.92 frames
    // per output sample.
    const auto* last = link.output.data() + link.output.size() - 4800;
    const auto climb = (last[4799] - last[0]) * 8388608.0 / 4799.0;
    EXPECT_NEAR (climb, 44100.0 / 48000.0, 0.01);
}

TEST (PlayerFaults, TheSenderGoesAwayAndComesBack)
{
    SimulatedLink link ({});
    link.run (5.0);
    link.sending = false;
    link.run (3.0);

    const auto& stats = link.player.getStats();
    EXPECT_EQ (stats.underruns.load(), 1);
    EXPECT_FALSE (stats.playing.load());

    // Silence once the concealment has faded out.
    for (size_t i = link.output.size() - 48000; i < link.output.size(); ++i)
        ASSERT_EQ (link.output[i], 0.0f);

    link.sending = true;
    link.run (5.0);
    EXPECT_TRUE (stats.playing.load());
    EXPECT_EQ (stats.underruns.load(), 1);
}

//==============================================================================
// A stream whose rate the resampler cannot convert to the device's (more than 16 times down or
// 64 times up) is refused, told and counted, and the audio side goes on returning at once; the
// streams before and after it, at a rate it can play, are played. Each case runs in a child
// process, so that a render that never returns fails its case instead of holding the test.
struct RateCase
{
    const char* name;
    double streamRate, deviceRate;
    bool playable;
};

namespace
{
    struct RateOutcome
    {
        struct Phase
        {
            long long refused = 0;
            bool playing = false, sounded = false;
            char refusal[256] {};
        };

        Phase before, during, after;
    };

    /** Runs work in a child process, or gives up on it (and ends it) after the given time. */
    template <typename Result, typename Work>
    std::optional<Result> inChildProcess (Work work, double giveUpSeconds)
    {
        int fds[2];

        if (pipe (fds) != 0)
            return std::nullopt;

        const auto child = fork();

        if (child == 0)
        {
            close (fds[0]);
            const auto result = work();
            const auto written = write (fds[1], &result, sizeof (result));
            _exit (written == (ssize_t) sizeof (result) ? 0 : 1);
        }

        close (fds[1]);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (giveUpSeconds);
        int status = 0;

        while (waitpid (child, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                kill (child, SIGKILL);
                waitpid (child, &status, 0);
                close (fds[0]);
                return std::nullopt;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        Result result;
        const auto got = read (fds[0], &result, sizeof (result));
        close (fds[0]);

        if (got != (ssize_t) sizeof (result) || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
            return std::nullopt;

        return result;
    }

    // Far longer than any case takes, even under sanitizers: only a render that never returns
    // comes near it.
    constexpr double renderGiveUpSeconds = 120.0;
}

void PrintTo (const RateCase& c, std::ostream* out) { *out << c.name; }

class PlayerRates : public ::testing::TestWithParam<RateCase>
{};

TEST_P (PlayerRates, PlaysWhatItCanConvertAndRefusesTheRestWithoutHanging)
{
    const auto& c = GetParam();

    const auto outcome = inChildProcess<RateOutcome> ([&c] {
        // The stream starts at 48 kHz, moves to the case's rate and comes back.
        SimulatedLink::Options o;
        o.deviceRate = c.deviceRate;
        o.senderRate = 48000.0;
        SimulatedLink link (o);
        const auto& stats = link.player.getStats();

        const auto phase = [&] (double rate) {
            link.options.senderRate = rate;
            link.run (3.0);

            RateOutcome::Phase p;
            p.refused = stats.refusedStreams.load();
            p.playing = stats.playing.load();
            std::strncpy (p.refusal, link.player.getRefusal().c_str(), sizeof (p.refusal) - 1);

            // The last second.
            for (auto i = link.output.size() - (size_t) c.deviceRate; i < link.output.size(); ++i)
                p.sounded = p.sounded || link.output[i] != 0.0f;

            return p;
        };

        RateOutcome r;
        r.before = phase (48000.0);
        r.during = phase (c.streamRate);
        r.after = phase (48000.0);
        return r;
    },
                                                      renderGiveUpSeconds);

    ASSERT_TRUE (outcome.has_value()) << "the player did not return from rendering";

    for (const auto* p : { &outcome->before, &outcome->after })
    {
        EXPECT_TRUE (p->playing);
        EXPECT_TRUE (p->sounded);
        EXPECT_STREQ (p->refusal, "");
        EXPECT_EQ (p->refused, p == &outcome->before || c.playable ? 0 : 1);
    }

    const auto& during = outcome->during;

    if (c.playable)
    {
        EXPECT_EQ (during.refused, 0);
        EXPECT_STREQ (during.refusal, "");
        EXPECT_TRUE (during.playing);
        EXPECT_TRUE (during.sounded);
    }
    else
    {
        const auto expected = "cannot play a stream at " + std::to_string ((long long) c.streamRate) + " Hz on a device at "
            + std::to_string ((long long) c.deviceRate) + " Hz: the rates are too far apart to convert";
        EXPECT_EQ (during.refused, 1);
        EXPECT_EQ (std::string (during.refusal), expected);
        EXPECT_FALSE (during.playing);
        EXPECT_FALSE (during.sounded);
    }
}

INSTANTIATE_TEST_SUITE_P (Pairs, PlayerRates, ::testing::Values (RateCase { "same", 48000.0, 48000.0, true }, RateCase { "down44k1To8k", 44100.0, 8000.0, true }, RateCase { "downSixteenTimes", 384000.0, 24000.0, true }, RateCase { "down384kTo16k", 384000.0, 16000.0, false }, RateCase { "down192kTo8k", 192000.0, 8000.0, false }, RateCase { "upSixtyFourTimes", 8000.0, 512000.0, true }, RateCase { "up8kTo768k", 8000.0, 768000.0, false }),
                          [] (const auto& param) { return std::string (param.param.name); });

//==============================================================================
// The redundant layout over a Wi-Fi-like link: each packet carries the frames of the ones before
// it, and the player plays whichever copy comes first. What the network lost, and what came too
// late, is played from a later packet's copy instead of being concealed; the buffer, the drift
// and the counts stay as they were.
TEST (PlayerWithRedundancy, PlaysFromTheCopiesWhatTheLinkLostAndCountsIt)
{
    for (const auto ppm : { 200.0, -200.0 })
    {
        const auto play = [ppm] (int copies) {
            auto o = hostSenderOverWifi (ppm);
            o.packetFrames = 128;
            o.copies = copies;
            auto link = std::make_unique<SimulatedLink> (o);
            link->run (60.0);
            return link;
        };

        const auto plain = play (0);
        const auto plainRamp = plain->analyse();

        for (const auto copies : { 1, 3 })
        {
            const auto redundant = play (copies);
            const auto& stats = redundant->player.getStats();
            const auto info = redundant->player.getStreamInfo();
            const auto ramp = redundant->analyse();

            EXPECT_EQ (info.protocol, 3);
            EXPECT_GT (info.recovered, plain->player.getStreamInfo().sequence.lost / 2) << copies << " copies";
            EXPECT_GT (stats.recoveredPackets.load(), 0);
            EXPECT_LT (info.sequence.lost, plain->player.getStreamInfo().sequence.lost / 10);
            EXPECT_LT (ramp.glitches * 5, plainRamp.glitches) << copies << " copies at " << ppm << " ppm";
            EXPECT_NEAR (stats.driftPpm.load(), ppm, 40.0);
            EXPECT_EQ (stats.underruns.load(), 0);
            EXPECT_LT (stats.worstBufferErrorMs.load(), 2.0);

            std::cout << ppm << " ppm, " << copies << " copies: " << ramp.glitches << " glitches (" << plainRamp.glitches
                      << " without), latency p50 " << ramp.latencyP50 << " p99 " << ramp.latencyP99 << " ms (" << plainRamp.latencyP99
                      << " without), " << info.recovered << " recovered, " << stats.recoveredPackets.load() << " in time, "
                      << info.sequence.lost << " lost" << std::endl;
        }
    }
}
