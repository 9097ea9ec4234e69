// The player's audio side (StreamPlayer::render) runs on the device's thread: it must never
// allocate or take a lock, on any path. The whole player runs in simulated time as in the
// simulation tests, every device block counted (support/AudioThreadCounter.cpp), through each
// path that the audio side can take.

#include <gtest/gtest.h>

#include "support/AudioThreadCounter.h"
#include "receiver/SimulatedLink.h"

#include <functional>

namespace
{
    Impairment::Settings lossyWifi()
    {
        Impairment::Settings s;
        s.delayMs = 20.0;
        s.jitterMs = 15.0;
        s.lossPercent = 3.0;
        s.reorderPercent = 1.0;
        s.seed = 11;
        return s;
    }

    SimulatedLink::Options hostSender()
    {
        SimulatedLink::Options o;
        o.packetFrames = 128;
        o.hostBlock = o.deviceBlock = 240;
        o.driftPpm = 200.0;
        return o;
    }
}

struct AudioSideCase
{
    const char* name;
    SimulatedLink::Options options;
    std::function<void (SimulatedLink&)> play;
    std::function<bool (const SimulatedLink&)> tookThePath;
};

void PrintTo (const AudioSideCase& c, std::ostream* out) { *out << c.name; }

class PlayerAudioSide : public ::testing::TestWithParam<AudioSideCase>
{};

TEST_P (PlayerAudioSide, NeitherAllocatesNorLocks)
{
    const auto& c = GetParam();
    SimulatedLink link (c.options);
    link.enterDevice = [] { AudioThreadCounter::mark(); };
    link.leaveDevice = [] { AudioThreadCounter::unmark(); };
    AudioThreadCounter::reset();

    c.play (link);

    EXPECT_EQ (AudioThreadCounter::allocations(), 0);
    EXPECT_EQ (AudioThreadCounter::locks(), 0);
    EXPECT_TRUE (c.tookThePath (link)) << "the case did not reach the path it is meant for";
    EXPECT_GT (link.blocks, 500);
}

INSTANTIATE_TEST_SUITE_P (Paths, PlayerAudioSide, ::testing::Values (AudioSideCase { "concealsLostPackets", [] { SimulatedLink::Options o; o.network = lossyWifi(); return o; }(), [] (SimulatedLink& l) { l.run (20.0); }, [] (const SimulatedLink& l) { return l.player.getStats().concealedPackets.load() > 10; } },

                                                                     AudioSideCase { "playsWhatTheCopiesRecovered", [] { auto o = hostSender(); o.network = lossyWifi(); o.copies = 3; return o; }(), [] (SimulatedLink& l) { l.run (20.0); }, [] (const SimulatedLink& l) { return l.player.getStats().recoveredPackets.load() > 100; } },

                                                                     AudioSideCase { "dropsLatePacketsOfAFixedBuffer", [] { SimulatedLink::Options o; o.network = lossyWifi(); o.player.fixedTargetMs = 10.0; return o; }(), [] (SimulatedLink& l) { l.run (20.0); }, [] (const SimulatedLink& l) { return l.player.getStats().latePackets.load() > 10; } },

                                                                     AudioSideCase { "splicesOutWhatADeviceStallPiledUp", [] { auto o = hostSender(); o.stallEvery = 3.0; o.stallSeconds = 0.02; return o; }(), [] (SimulatedLink& l) { l.run (20.0); }, [] (const SimulatedLink& l) { return l.player.getStats().deviceStalls.load() > 3 && l.player.getStats().skips.load() > 3; } },

                                                                     AudioSideCase { "stepsOverAStallOfDeviceAndSender", [] { auto o = hostSender(); o.stallEvery = 3.0; o.stallSeconds = 0.01; o.stallsSender = true; o.senderLoses = 0.5; return o; }(), [] (SimulatedLink& l) { l.run (20.0); }, [] (const SimulatedLink& l) { return l.player.getStats().deviceStalls.load() > 3; } },

                                                                     AudioSideCase { "takesTheBurstAfterTheMachineStalled", [] { auto o = hostSender(); o.stallEvery = 3.0; o.stallSeconds = 0.008; o.stallsReceiver = true; return o; }(), [] (SimulatedLink& l) { l.run (20.0); }, [] (const SimulatedLink& l) { return l.player.getStats().deviceStalls.load() > 3; } },

                                                                     AudioSideCase { "takesOverEnginesForNewStreamRates", SimulatedLink::Options {}, [] (SimulatedLink& l) {
            for (const auto rate : { 48000.0, 44100.0, 96000.0, 48000.0 })
            {
                l.options.senderRate = rate;
                l.run (5.0);
            } }, [] (const SimulatedLink& l) { return l.player.getStreamInfo().formatChanges == 3 && l.player.getStats().playing.load(); } },

                                                                     AudioSideCase { "takesOverTheEngineOfARestartedDevice", SimulatedLink::Options {}, [] (SimulatedLink& l) {
            l.run (5.0);
            l.player.prepare (l.options.deviceRate, l.options.deviceBlock, 0.002);
            l.run (5.0); }, [] (const SimulatedLink& l) { return l.player.getStats().playing.load(); } },

                                                                     AudioSideCase { "startsAnewForANewLayout", SimulatedLink::Options {}, [] (SimulatedLink& l) {
            l.run (5.0);
            l.options.channels = 1;
            l.options.packetFrames = 128;
            l.sequence = 0;
            l.run (5.0); }, [] (const SimulatedLink& l) { return l.player.getStreamInfo().formatChanges == 1 && l.player.getStats().playing.load(); } },

                                                                     AudioSideCase { "runsDryAndStartsAgain", SimulatedLink::Options {}, [] (SimulatedLink& l) {
            l.run (5.0);
            l.sending = false;
            l.run (2.0);
            l.sending = true;
            l.run (5.0); }, [] (const SimulatedLink& l) { return l.player.getStats().underruns.load() == 1 && l.player.getStats().playing.load(); } },

                                                                     AudioSideCase { "drainsAFlood", SimulatedLink::Options {}, [] (SimulatedLink& l) {
            l.run (5.0);

            for (int i = 0; i < 5000; ++i)
                l.send();

            l.run (5.0); }, [] (const SimulatedLink& l) { return l.player.getStreamInfo().flooded > 0 && l.player.getStats().playing.load(); } },

                                                                     AudioSideCase { "refusesARateItCannotConvert", [] { SimulatedLink::Options o; o.deviceRate = 16000.0; return o; }(), [] (SimulatedLink& l) {
            l.run (5.0);
            l.options.senderRate = 384000.0;
            l.run (5.0);
            l.options.senderRate = 48000.0;
            l.run (5.0); }, [] (const SimulatedLink& l) { return l.player.getStats().refusedStreams.load() == 1 && l.player.getStats().playing.load(); } }),
                          [] (const auto& param) { return std::string (param.param.name); });
