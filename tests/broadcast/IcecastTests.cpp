// The sender against a real streaming server: Debian's icecast2, started here on loopback with a
// configuration of the test's own. What a listener of the server hears, the answers to a wrong
// password, a server that goes away and comes back, and a relay fanning one upload out.

#include "testkit/RampThroughMp3.h"

#include "broadcast/IcecastSender.h"
#include "testkit/IcecastServer.h"
#include "testkit/Mp3Decoder.h"
#include "testkit/StreamListeners.h"
#include "testkit/TestSignal.h"

#include "bridge/Mp3Encoder.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace
{
    using Clock = std::chrono::steady_clock;

    bool sanitized()
    {
        const auto* v = std::getenv ("TESSIVO_SANITIZED");
        return v != nullptr && std::string (v) == "1";
    }

    /** Waits for a condition, looking every 20 ms, for at most ms. */
    bool waitFor (const std::function<bool()>& condition, double ms = 20000.0)
    {
        const auto deadline = Clock::now() + std::chrono::duration<double, std::milli> (ms);

        while (! condition())
        {
            if (Clock::now() > deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        return true;
    }

    /** The numbered ramp fed to the sender at the pace of 48 kHz, as the plug-in's network
        thread hands it over: 256-frame pieces, stereo. */
    class RampFeeder
    {
    public:
        explicit RampFeeder (IcecastSender& s) : sender (s)
        {
            thread = std::thread ([this] {
                std::vector<float> piece (pieceFrames * 2);
                const auto began = Clock::now();

                while (! stopping)
                {
                    for (int i = 0; i < pieceFrames; ++i)
                        for (int c = 0; c < 2; ++c)
                            piece[(size_t) (i * 2 + c)] = TestSignal::ramp ((uint64_t) (frame + i), c);

                    sender.push (piece.data(), pieceFrames, 2, rateHz);
                    frame += pieceFrames;
                    std::this_thread::sleep_until (began + std::chrono::duration<double> ((double) frame / rateHz));
                }
            });
        }

        ~RampFeeder()
        {
            stopping = true;
            thread.join();
        }

        static constexpr int rateHz = 48000, pieceFrames = 256;
        std::atomic<int64_t> frame { 0 };

    private:
        IcecastSender& sender;
        std::atomic<bool> stopping { false };
        std::thread thread;
    };

    IcecastSender::Settings settingsFor (const IcecastServer& server, const std::string& mount, const std::string& password)
    {
        IcecastSender::Settings s;
        s.server = *ServerAddress::parse ("http://127.0.0.1:" + std::to_string (server.getPort()) + mount);
        s.password = password;
        return s;
    }

    class Icecast : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            if (! IcecastServer::isInstalled())
                GTEST_FAIL() << "icecast2 is not installed (scripts/packages-test.txt)";

            if (! Mp3Encoder::isAvailable())
                GTEST_FAIL() << "LAME (libmp3lame0) is not installed";
        }

        double backWithinMs() const { return sanitized() ? 30000.0 : 10000.0; }
    };
}

TEST_F (Icecast, AListenerOfTheServerHearsTheRampAtItsLevelUnbrokenBehindTheCodecsKnownDelay)
{
    // A burst larger than what is sent before the listener joins: it hears the stream from its
    // first byte, so every decoded sample can be placed against the frame fed.
    IcecastServer::Options options;
    options.burstBytes = 262144;
    IcecastServer server (options);
    std::string why;
    ASSERT_TRUE (server.start (why)) << why;

    IcecastSender sender;
    sender.start (settingsFor (server, "/ramp.mp3", options.sourcePassword));
    ASSERT_TRUE (waitFor ([&] { return sender.getState() == SendState::sending; })) << sender.getStatus().detail;

    // The server took the stream: from here every frame fed is sent.
    RampFeeder feeder (sender);
    ASSERT_TRUE (waitFor ([&] { return server.listenersOn ("/ramp.mp3") >= 0; }));

    StreamListeners listener (server.getPort(), "/ramp.mp3", 1);
    constexpr uint64_t bytesWanted = 24000 * 6;   // six seconds at 192 kbit/s
    ASSERT_TRUE (waitFor ([&] { return listener.getTotalBytes() >= bytesWanted; }, 30000.0))
        << listener.getTotalBytes() << " bytes; " << server.log();

    Mp3Decoder decoder;
    std::vector<float> decoded;
    decoder.feed (listener.body (0), decoded);
    ASSERT_EQ (decoder.getChannels(), 2);
    ASSERT_EQ (decoder.getSampleRate(), 48000);

    const auto ramp = RampThroughMp3::analyse (decoded, 2);
    std::cout << "ramp through the server: windows=" << ramp.windows << " level=" << ramp.level
              << " delay_frames=" << ramp.delayFrames << " worst_deviation_frames=" << ramp.worstDeviation << std::endl;

    EXPECT_GE (ramp.windows, 200);
    EXPECT_NEAR (ramp.level, RampThroughMp3::codecRampGain, 0.005) << "the mix at its own level";
    EXPECT_EQ (ramp.breaks, 0) << "no break after the start";

    EXPECT_NEAR (ramp.delayFrames, RampThroughMp3::codecDelayFrames, RampThroughMp3::window / 4.0);

    const auto status = sender.getStatus();
    EXPECT_EQ (status.connections, 1);
    EXPECT_EQ (status.droppedSeconds, 0.0);
}

TEST_F (Icecast, AWrongPasswordIsRefusedAndShownAndNotTriedAgain)
{
    IcecastServer server ({});
    std::string why;
    ASSERT_TRUE (server.start (why)) << why;

    IcecastSender sender;
    sender.start (settingsFor (server, "/m.mp3", "not-the-password"));
    ASSERT_TRUE (waitFor ([&] { return sender.getState() == SendState::wrongPassword; })) << SendStates::word (sender.getState());

    const auto status = sender.getStatus();
    EXPECT_EQ (SendStates::describe (status.state, status.server), "Wrong password");
    EXPECT_EQ (status.connections, 0);
    EXPECT_EQ (status.detail.find ("not-the-password"), std::string::npos);

    // The right one, given, sends.
    sender.start (settingsFor (server, "/m.mp3", server.getOptions().sourcePassword));
    EXPECT_TRUE (waitFor ([&] { return sender.getState() == SendState::sending; })) << sender.getStatus().detail;
}

TEST_F (Icecast, OverHttpsTheServersCertificateIsCheckedAndTheStreamFlowsWhenItIsTrusted)
{
    const auto folder = juce::File::createTempFile ("tls");
    folder.createDirectory();
    const auto serverPem = folder.getChildFile ("server.pem").getFullPathName().toStdString();
    const auto trusted = folder.getChildFile ("trusted.pem").getFullPathName().toStdString();
    ASSERT_TRUE (IcecastServer::makeCertificate (serverPem, trusted));

    IcecastServer::Options options;
    options.certificateFile = serverPem;
    IcecastServer server (options);
    std::string why;
    ASSERT_TRUE (server.start (why)) << why;

    auto settings = settingsFor (server, "/tls.mp3", options.sourcePassword);
    settings.server.secure = true;

    // A certificate nobody vouches for: refused, said so, retried.
    {
        IcecastSender sender;
        sender.start (settings);
        ASSERT_TRUE (waitFor ([&] { return sender.getState() == SendState::untrusted; })) << SendStates::word (sender.getState()) << " " << sender.getStatus().detail;
        EXPECT_EQ (sender.getStatus().connections, 0);
    }

    // Trusted, as for a server of one's own: sending, and a listener of it hears the stream.
    settings.caFile = trusted;
    IcecastSender sender;
    sender.start (settings);
    RampFeeder feeder (sender);
    ASSERT_TRUE (waitFor ([&] { return sender.getState() == SendState::sending; })) << sender.getStatus().detail;
    StreamListeners listener (server.getPlainPort(), "/tls.mp3", 1);
    EXPECT_TRUE (waitFor ([&] { return listener.getTotalBytes() >= 24000; })) << listener.getTotalBytes();
    folder.deleteRecursively();
}

TEST_F (Icecast, AServerStoppedAndStartedAgainHasTheStreamBackWithinTenSeconds)
{
    IcecastServer server ({});
    std::string why;
    ASSERT_TRUE (server.start (why)) << why;

    IcecastSender sender;
    sender.start (settingsFor (server, "/m.mp3", server.getOptions().sourcePassword));
    RampFeeder feeder (sender);
    ASSERT_TRUE (waitFor ([&] { return sender.getState() == SendState::sending; }));

    for (int outage = 0; outage < 2; ++outage)
    {
        server.stop();
        ASSERT_TRUE (waitFor ([&] { return sender.getState() == SendState::unreachable; }));
        EXPECT_EQ (SendStates::describe (sender.getState(), {}), "Server unreachable, retrying");

        // Down long enough for the waits between attempts to have grown.
        ASSERT_TRUE (waitFor ([&] { return sender.getStatus().retryInMs > 1500.0; }));

        ASSERT_TRUE (server.start (why)) << why;
        const auto back = Clock::now();
        ASSERT_TRUE (waitFor ([&] { return sender.getState() == SendState::sending; }, 60000.0));
        const auto ms = std::chrono::duration<double, std::milli> (Clock::now() - back).count();
        std::cout << "stream back after " << ms << " ms" << std::endl;
        EXPECT_LT (ms, backWithinMs());

        // And a listener hears it.
        StreamListeners listener (server.getPort(), "/m.mp3", 1);
        EXPECT_TRUE (waitFor ([&] { return listener.getTotalBytes() >= 24000; }));
    }

    EXPECT_EQ (sender.getStatus().connections, 3);
}

TEST_F (Icecast, ARelayServesTwoHundredListenersWhileTheUploadStaysOneStream)
{
    IcecastServer origin ({});
    std::string why;
    ASSERT_TRUE (origin.start (why)) << why;

    IcecastSender sender;
    sender.start (settingsFor (origin, "/mix.mp3", origin.getOptions().sourcePassword));
    RampFeeder feeder (sender);
    ASSERT_TRUE (waitFor ([&] { return sender.getState() == SendState::sending; }));

    IcecastServer::Options relayOptions;
    relayOptions.relayFrom = "127.0.0.1:" + std::to_string (origin.getPort()) + "/mix.mp3";
    IcecastServer relay (relayOptions);
    ASSERT_TRUE (relay.start (why)) << why;
    ASSERT_TRUE (waitFor ([&] { return relay.listenersOn ("/mix.mp3") >= 0; }, 30000.0)) << relay.log();

    constexpr int listeners = 200;
    StreamListeners crowd (relay.getPort(), "/mix.mp3", listeners, 0);
    ASSERT_TRUE (waitFor ([&] { return crowd.getPlaying() == listeners; }, 30000.0))
        << crowd.getPlaying() << " playing, " << crowd.getEnded() << " ended";

    // Every one of them gets the stream, for a few seconds.
    const auto bytesBefore = sender.getStatus().bytesSent;
    const auto began = Clock::now();
    ASSERT_TRUE (waitFor ([&] { return crowd.leastBytes() >= 3 * 24000; }, 60000.0)) << crowd.leastBytes();
    const auto seconds = std::chrono::duration<double> (Clock::now() - began).count();
    const auto status = sender.getStatus();
    const auto fedSeconds = (double) feeder.frame.load() / RampFeeder::rateHz;

    std::cout << "relay: listeners=" << crowd.getPlaying() << " upload_bytes_per_second="
              << (double) (status.bytesSent - bytesBefore) / seconds << " origin_listeners=" << origin.listenersOn ("/mix.mp3")
              << " relayed_bytes=" << crowd.getTotalBytes() << std::endl;

    EXPECT_EQ (crowd.getPlaying(), listeners);
    EXPECT_EQ (relay.listenersOn ("/mix.mp3"), listeners);
    EXPECT_EQ (origin.listenersOn ("/mix.mp3"), 1) << "the origin serves the relay alone";
    EXPECT_EQ (status.connections, 1);

    // One stream of 192 kbit/s (24000 bytes a second of audio fed), whatever the crowd: what the
    // queue still holds, or dropped, is all that may be missing.
    constexpr double bytesPerSecond = 24000.0;
    EXPECT_LE ((double) status.bytesSent, (fedSeconds + 0.1) * bytesPerSecond);
    EXPECT_GE ((double) status.bytesSent + (status.queuedSeconds + status.droppedSeconds + 0.2) * bytesPerSecond, fedSeconds * bytesPerSecond);
    EXPECT_GT ((double) crowd.getTotalBytes(), 150.0 * (double) (status.bytesSent - bytesBefore)) << "the relay fans it out";
}
