#include "support/StreamingFixture.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#if JUCE_LINUX
#include <sys/resource.h>
#endif

using Protocol::MessageType;

namespace
{
    /** Collects log lines written from any thread. */
    struct CapturingLogger final : juce::Logger
    {
        CapturingLogger() { juce::Logger::setCurrentLogger (this); }
        ~CapturingLogger() override { juce::Logger::setCurrentLogger (nullptr); }

        void logMessage (const juce::String& message) override
        {
            const std::scoped_lock sl (lock);
            lines.add (message);
        }

        juce::StringArray linesStartingWith (const juce::String& prefix)
        {
            const std::scoped_lock sl (lock);
            juce::StringArray matching;

            for (const auto& l : lines)
                if (l.startsWith (prefix))
                    matching.add (l);

            return matching;
        }

        std::mutex lock;
        juce::StringArray lines;
    };
}

using NetworkThread = StreamingFixture;

namespace
{
    /** Strangers on loopback sending from many addresses (127.0.1.2 and up), evenly spread at
        the given rate, until they are destroyed; they count the answers of the given type.
    */
    class Strangers
    {
    public:
        using Datagram = std::function<Protocol::Bytes (juce::Random&)>;

        Strangers (int pluginPort, int addresses, double perAddressPerSecond, Datagram datagramToSend,
                   Protocol::MessageType answerType)
        {
#if JUCE_LINUX
            // A socket for each address.
            rlimit limit {};

            if (getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max)
            {
                limit.rlim_cur = std::min (limit.rlim_max, (rlim_t) 8192);
                setrlimit (RLIMIT_NOFILE, &limit);
            }
#endif

            for (int i = 0; i < addresses; ++i)
                if (auto* s = sockets.add (new juce::DatagramSocket (false)); ! s->bindToPort (0, address (i)))
                    bound = false;

            thread = std::thread ([this, pluginPort, perSecond = addresses * perAddressPerSecond,
                                   datagram = std::move (datagramToSend), answer = answerType] {
                juce::Random random;
                uint8_t buffer[512];
                const auto start = juce::Time::getMillisecondCounterHiRes();
                auto lastDrain = start;

                while (! stop)
                {
                    const auto now = juce::Time::getMillisecondCounterHiRes();

                    for (; sent < (long long) ((now - start) * perSecond / 1000.0) + 1; ++sent)
                    {
                        const auto bytes = datagram (random);
                        sockets[(int) (sent % sockets.size())]->write ("127.0.0.1", pluginPort, bytes.data(), (int) bytes.size());
                    }

                    if (now - lastDrain >= 50.0)
                    {
                        for (auto* s : sockets)
                        {
                            while (s->waitUntilReady (true, 0) > 0)
                            {
                                const auto size = s->read (buffer, (int) sizeof (buffer), false);

                                if (size <= 0)
                                    break;

                                if (Protocol::typeOf (buffer, size) == answer)
                                    ++answers;
                            }
                        }

                        lastDrain = now;
                    }

                    juce::Thread::sleep (1);
                }

                seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
            });
        }

        ~Strangers() { finish(); }

        void finish()
        {
            stop = true;

            if (thread.joinable())
                thread.join();
        }

        static juce::String address (int i) { return "127.0." + juce::String (1 + i / 250) + "." + juce::String (2 + i % 250); }

        bool bound = true;
        std::atomic<long long> sent { 0 }, answers { 0 };
        double seconds = 0.0;   // how long they flooded, once finished

    private:
        juce::OwnedArray<juce::DatagramSocket> sockets;
        std::atomic<bool> stop { false };
        std::thread thread;
    };

    struct FloodCase
    {
        const char* name;
        int addresses;
        double perAddressPerSecond;
        double pairWithinSeconds;
    };

    void PrintTo (const FloodCase& f, std::ostream* out) { *out << f.name; }

    /** A Hello with a code drawn at random, never the right one. */
    Strangers::Datagram wrongHellos (const std::string& rightToken)
    {
        return [rightToken] (juce::Random& random) {
            auto token = PairingCredentials::tokenFromBits ((uint32_t) random.nextInt()).toStdString();

            if (token == rightToken)
                token[0] = token[0] == '0' ? '1' : '0';

            return Protocol::makeHello ((uint16_t) random.nextInt (65535), token);
        };
    }
}

TEST_F (NetworkThread, ThePairedPhoneIsToldWhoIsThereWhileStrangersUseUpTheAnswers)
{
    ASSERT_TRUE (pair());

    // 240 addresses asking 20 times a second: more than the answers to strangers allow.
    Strangers strangers (
        processor->getUdpPort(), 240, 20.0,
        [] (juce::Random&) { return Protocol::makeSingleByte (MessageType::InfoRequest); },
        MessageType::InfoReply);
    ASSERT_TRUE (strangers.bound) << "cannot bind the strangers' addresses on loopback";

    while (strangers.answers < 100)
        juce::Thread::sleep (10);

    for (int i = 0; i < 5; ++i)
    {
        const auto info = phone.requestInfo (1000);
        ASSERT_TRUE (info.has_value()) << "request " << i << " went unanswered";
        EXPECT_EQ (info->token, processor->getToken().toStdString());
        juce::Thread::sleep (200);
    }
}

/** A phone that scanned the QR code resends its Hello every 250 ms while strangers flood wrong
    codes from many addresses: it pairs while the flood goes on, within the time a user waits,
    and the strangers still get no more codes judged than the total allows.
*/
class PairingDuringAFlood : public StreamingFixture, public ::testing::WithParamInterface<FloodCase>
{
};

TEST_P (PairingDuringAFlood, ThePhonePairsWhileStrangersSendWrongCodes)
{
    const auto& f = GetParam();
    Strangers strangers (processor->getUdpPort(), f.addresses, f.perAddressPerSecond,
                         wrongHellos (processor->getToken().toStdString()), MessageType::HelloReply);
    ASSERT_TRUE (strangers.bound) << "cannot bind the strangers' addresses on loopback";

    // The flood is under way before the phone comes.
    while (strangers.sent < (long long) (f.addresses * f.perAddressPerSecond))
        juce::Thread::sleep (10);

#if TESSIVO_SANITIZED
    const auto giveUpMs = 60000.0;   // several times slower: only the outcome is asked
#else
    const auto giveUpMs = 1000.0 * f.pairWithinSeconds;
#endif

    const auto sentBefore = strangers.sent.load();
    const auto started = juce::Time::getMillisecondCounterHiRes();
    std::optional<bool> answer;

    while (! answer.has_value() && juce::Time::getMillisecondCounterHiRes() - started < giveUpMs)
        answer = phone.hello (processor->getSessionId(), processor->getToken().toStdString(), 250);

    const auto pairedAfterMs = juce::Time::getMillisecondCounterHiRes() - started;
    const auto sentMeanwhile = strangers.sent.load() - sentBefore;
    strangers.finish();

    std::cout << f.name << ": the phone paired after " << juce::roundToInt (pairedAfterMs) << " ms; the strangers got "
              << strangers.answers.load() << " codes judged in " << juce::String (strangers.seconds, 1) << " s" << std::endl;

    EXPECT_EQ (answer, std::optional<bool> (true)) << "no pairing within " << giveUpMs << " ms";
    EXPECT_EQ (processor->getConnectionState(), ConnectionState::Ready);
    EXPECT_GE (sentMeanwhile, (long long) (f.addresses * f.perAddressPerSecond * pairedAfterMs / 2000.0))
        << "the flood did not go on while the phone paired";

    // Answers still on their way when the strangers stopped looking only lower the count.
    EXPECT_LE ((double) strangers.answers.load(), RequestBudget::helloBurst + RequestBudget::helloPerSecond * strangers.seconds);
}

INSTANTIATE_TEST_SUITE_P (Floods, PairingDuringAFlood,
                          ::testing::Values (FloodCase { "FiveAddresses", 5, 2.5, 2.0 },
                                             FloodCase { "ThousandForgedAddresses", 1000, 5.0, 20.0 }),
                          [] (const auto& test) { return std::string (test.param.name); });

TEST_F (NetworkThread, InfoRequestGivesTheCodeOnlyToThePairedPhone)
{
    auto info = phone.requestInfo (1000);
    ASSERT_TRUE (info.has_value());
    EXPECT_EQ (info->sessionId, processor->getSessionId());
    EXPECT_EQ (info->port, 49320);
    EXPECT_EQ (info->token, "");
    EXPECT_EQ (info->state, "Waiting");
    EXPECT_EQ (info->name.rfind ("Tessivo", 0), 0u);
    EXPECT_EQ (info->host, processor->getAdvertisedHost());
    EXPECT_NEAR ((double) info->wallClockMs, (double) juce::Time::currentTimeMillis(), 5000.0);

    ASSERT_TRUE (pair());
    info = phone.requestInfo (1000);
    ASSERT_TRUE (info.has_value());
    EXPECT_EQ (info->token, processor->getToken().toStdString());
    EXPECT_EQ (info->state, "Ready");

    auto stranger = makePhone();
    info = stranger->requestInfo (1000);
    ASSERT_TRUE (info.has_value());
    EXPECT_EQ (info->token, "");
    EXPECT_EQ (info->state, "Ready");
}

TEST_F (NetworkThread, HelloIsCheckedAndAlwaysAnswered)
{
    const auto session = processor->getSessionId();
    const auto token = processor->getToken().toStdString();
    const auto capitals = processor->getToken().toUpperCase().toStdString();
    const auto digitsOnly = token == capitals;   // then capitals are the same code

    phone.send ({ 1, 0, 0, 0 });
    auto reply = phone.receive (1000);
    ASSERT_TRUE (reply.has_value());
    EXPECT_EQ (reply->bytes, (Protocol::Bytes { 2, 0 }));

    EXPECT_EQ (phone.hello (session, capitals, 1000), std::optional<bool> (digitsOnly));
    EXPECT_EQ (phone.hello ((uint16_t) (session + 1), token, 1000), std::optional<bool> (false));
    EXPECT_EQ (phone.hello (0, "00000000", 1000), std::optional<bool> (token == "00000000"));
    EXPECT_EQ (processor->getConnectionState(),
               (digitsOnly || token == "00000000" ? ConnectionState::Ready : ConnectionState::Waiting));

    // A phone that was given the address and code by hand pairs with session 0.
    EXPECT_EQ (phone.hello (0, token, 1000), std::optional<bool> (true));
    EXPECT_EQ (processor->getConnectionState(), ConnectionState::Ready);
}

TEST_F (NetworkThread, PingIsAnsweredOnlyForThePairedPhone)
{
    EXPECT_FALSE (phone.ping (200).has_value());

    ASSERT_TRUE (pair());
    const auto reply = phone.ping (1000);
    ASSERT_TRUE (reply.has_value());
    EXPECT_EQ (reply->sessionId, processor->getSessionId());
    EXPECT_EQ (reply->state, ConnectionState::Ready);
}

TEST_F (NetworkThread, SecondPhoneTakesOver)
{
    ASSERT_TRUE (pair());

    auto second = makePhone();
    ASSERT_TRUE (pair (*second));

    EXPECT_FALSE (phone.ping (200).has_value());
    EXPECT_TRUE (second->ping (1000).has_value());

    phone.startStream();   // ignored: not the paired phone any more
    juce::Thread::sleep (50);
    EXPECT_EQ (processor->getConnectionState(), ConnectionState::Ready);
}

class StreamingLayouts : public StreamingFixture,
                         public ::testing::WithParamInterface<std::tuple<int, int>>   // channels, quality (-1: protocol 1)
{
};

TEST_P (StreamingLayouts, MixArrivesBitExactInOrder)
{
    const auto [channels, quality] = GetParam();

    ASSERT_TRUE (pair());

    if (quality >= 0)
    {
        const auto reply = phone.configure (processor->getSessionId(), 42, quality, processor->getToken().toStdString(), 1000);
        ASSERT_TRUE (reply.has_value());
        EXPECT_TRUE (reply->accepted);
        EXPECT_EQ (reply->status, Protocol::ConfigStatus::Accepted);
        EXPECT_EQ (reply->requestNumber, 42u);
        EXPECT_EQ (reply->quality, (QualityMode) quality);
        EXPECT_EQ (reply->sampleRate, 48000u);
    }

    phone.startStream();
    ASSERT_TRUE (waitForState (ConnectionState::Streaming));

    feed (40, 480, channels);   // 19200 frames in blocks that don't divide into packets
    const auto packetFrames = Protocol::packetFrames (quality < 0 ? Protocol::firstVersion : Protocol::configuredVersion,
                                                      (QualityMode) quality);
    const auto expectedFrames = (long long) (fedFrames / (uint64_t) packetFrames) * packetFrames;
    receiveFrames (expectedFrames);

    const auto& stats = receiver.getStats();
    EXPECT_EQ (stats.frames, expectedFrames);
    EXPECT_EQ (stats.badPackets, 0);
    EXPECT_EQ (stats.lostPackets, 0);
    EXPECT_EQ (stats.protocol, quality < 0 ? 1 : 2);
    EXPECT_EQ (stats.frameSize, packetFrames);
    EXPECT_EQ (stats.channels, channels);
    EXPECT_EQ (stats.sampleRate, 48000u);
    EXPECT_EQ (stats.sessionId, processor->getSessionId());
    EXPECT_EQ (stats.quality, quality);
    EXPECT_TRUE (isContiguousRamp (receiver.getSamples(), channels, 0));
    EXPECT_LE (receiver.getLastFields().position, fedFrames);
}

INSTANTIATE_TEST_SUITE_P (Layouts, StreamingLayouts,
                          ::testing::Values (std::tuple { 2, -1 }, std::tuple { 1, -1 },
                                             std::tuple { 2, 0 }, std::tuple { 2, 1 }, std::tuple { 1, 1 },
                                             std::tuple { 2, 2 }));

// A player that asks in version 3 gets the redundant layout: each packet carries, after its own
// frames, those of the packets before it, bit for bit as they were sent. Asked again in version
// 2 (what the app sends), the packets are layout 2 again.
TEST_F (NetworkThread, TheRedundantLayoutCarriesThePacketsBeforeEachAndOnlyForThePlayerThatAskedForIt)
{
    ASSERT_TRUE (pair());
    const auto session = processor->getSessionId();
    const auto token = processor->getToken().toStdString();
    const auto reply = phone.configure (session, 5, 0, token, 1000, 2);
    ASSERT_TRUE (reply.has_value());
    EXPECT_TRUE (reply->accepted);
    EXPECT_EQ (reply->version, 3);
    EXPECT_EQ (reply->copies, 2);

    phone.onAudio = nullptr;
    phone.startStream();
    ASSERT_TRUE (waitForState (ConnectionState::Streaming));
    feed (8);   // 4096 frames: 32 packets of 128

    std::map<uint32_t, Protocol::Bytes> own;   // each packet's own samples, by number
    int packets = 0, withTwoCopies = 0;

    while (packets < 32)
    {
        const auto d = phone.receive (1000);
        ASSERT_TRUE (d.has_value()) << "after " << packets << " packets";

        if (! PhoneClient::isAudio (d->bytes))
            continue;

        const auto p = Protocol::parseAudioPacket (d->bytes.data(), (int) d->bytes.size());
        ASSERT_TRUE (p.has_value());
        ASSERT_EQ (p->protocol, 3);
        EXPECT_EQ (p->fields.frames, Protocol::shortPacketFrames);
        const auto seq = p->fields.sequence;
        own[seq] = Protocol::Bytes (p->payload, p->payload + p->payloadSize);

        // As many copies as there were packets before it, up to the two asked for.
        EXPECT_EQ (p->copies, (int) std::min<size_t> (2, own.size() - 1));

        for (int i = 1; i <= p->copies; ++i)
            EXPECT_EQ (Protocol::Bytes (p->copy (i), p->copy (i) + p->payloadSize), own[seq - (uint32_t) i]) << "packet " << seq;

        withTwoCopies += p->copies == 2;
        ++packets;
    }

    EXPECT_EQ (withTwoCopies, 30);

    // The app's request: layout 2, whatever was asked before.
    const auto plain = phone.configure (session, 6, 0, token, 1000);
    ASSERT_TRUE (plain.has_value());
    EXPECT_EQ (plain->version, 2);
    EXPECT_EQ (plain->copies, 0);
    feed (2);
    StreamRecorder after;

    while (after.getStats().packets < 4)
    {
        const auto d = phone.receive (1000);
        ASSERT_TRUE (d.has_value());

        if (PhoneClient::isAudio (d->bytes) && Protocol::parseAudioPacket (d->bytes.data(), (int) d->bytes.size())->protocol == 2)
        {
            EXPECT_EQ (d->bytes.size(), 64u + 1024u);
            after.addPacket (d->bytes.data(), (int) d->bytes.size(), d->arrivalMs);
        }
    }
}

TEST_F (NetworkThread, QualityChangeRestartsTheSequenceAndRepeatDoesNot)
{
    ASSERT_TRUE (startStreaming());
    feed (4);
    receiveFrames (2048);
    const auto before = receiver.getStats().packets;
    ASSERT_GT (before, 0);

    // Same quality as the default (Normal): the numbering keeps running.
    ASSERT_TRUE (phone.configure (processor->getSessionId(), 1, 1, processor->getToken().toStdString(), 1000).value().accepted);
    feed (2);
    receiveFrames (2048 + 1024);
    EXPECT_EQ (receiver.getStats().restarts, 0);
    EXPECT_EQ (receiver.getStats().lostPackets, 0);

    ASSERT_TRUE (phone.configure (processor->getSessionId(), 2, 0, processor->getToken().toStdString(), 1000).value().accepted);
    feed (2);
    receiveFrames (2048 + 1024 + 1024);
    EXPECT_EQ (receiver.getStats().restarts, 1);
    EXPECT_EQ (receiver.getLastFields().quality, QualityMode::Low);
    EXPECT_EQ (receiver.getStats().frameSize, Protocol::shortPacketFrames);

    // A fresh Hello goes back to the first layout with 128 frames.
    ASSERT_TRUE (pair());
    phone.startStream();
    ASSERT_TRUE (waitForState (ConnectionState::Streaming));
    feed (1);
    receiveFrames (2048 + 1024 + 1024 + 512);
    EXPECT_EQ (receiver.getStats().protocol, 1);
}

TEST_F (NetworkThread, ConfigRequestChecks)
{
    auto stranger = makePhone();

    const auto reply = stranger->configure (processor->getSessionId(), 7, 2, processor->getToken().toStdString(), 1000);
    ASSERT_TRUE (reply.has_value());
    EXPECT_FALSE (reply->accepted);
    EXPECT_EQ (reply->status, Protocol::ConfigStatus::NotPaired);
    EXPECT_EQ (reply->numChannels, 2);
    EXPECT_EQ (reply->quality, QualityMode::Normal);

    // Version 1 is dropped without an answer.
    auto bad = Protocol::makeConfigRequest (processor->getSessionId(), 8, 1, processor->getToken().toStdString());
    bad[Protocol::versionAt] = Protocol::firstVersion;
    stranger->send (bad);
    EXPECT_FALSE (stranger->receive (200).has_value());

    ASSERT_TRUE (pair());
    const auto outOfRange = phone.configure (processor->getSessionId(), 9, 3, processor->getToken().toStdString(), 1000);
    ASSERT_TRUE (outOfRange.has_value());
    EXPECT_EQ (outOfRange->status, Protocol::ConfigStatus::QualityOutOfRange);
    EXPECT_EQ (outOfRange->quality, QualityMode::Normal);

    const auto anonymous = phone.configure (0, 10, 2, {}, 1000);
    ASSERT_TRUE (anonymous.has_value());
    EXPECT_TRUE (anonymous->accepted);
    EXPECT_EQ (anonymous->quality, QualityMode::Lossless);
}

TEST_F (NetworkThread, DisconnectForgetsThePhone)
{
    ASSERT_TRUE (startStreaming());
    phone.disconnect();
    ASSERT_TRUE (waitForState (ConnectionState::Waiting));
    EXPECT_FALSE (processor->isStreamingEnabled());
    EXPECT_FALSE (phone.ping (200).has_value());
}

TEST_F (NetworkThread, JunkChangesNothing)
{
    ASSERT_TRUE (pair());

    // A valid Hello padded past 256 bytes must not be read at all.
    auto oversized = Protocol::makeHello (processor->getSessionId(), processor->getToken().toStdString());
    oversized.resize (300, 0);

    const Protocol::Bytes junk[] = { { 0x42 }, { 2, 1 }, { 9 }, { 11 }, { 4 }, {}, oversized, Protocol::Bytes (300, 3) };

    auto stranger = makePhone();

    for (const auto& j : junk)
        stranger->send (j);

    EXPECT_FALSE (stranger->receive (300).has_value());
    EXPECT_EQ (processor->getConnectionState(), ConnectionState::Ready);
    EXPECT_TRUE (phone.ping (1000).has_value());
}

TEST_F (NetworkThread, HelloWhileStreamingKeepsTheBacklog)
{
    ASSERT_TRUE (startStreaming());
    feed (2);
    receiveFrames (1024);

    ASSERT_TRUE (pair());
    EXPECT_EQ (processor->getConnectionState(), ConnectionState::Ready);
    EXPECT_TRUE (processor->isStreamingEnabled());

    // The ring keeps filling while nothing is sent...
    feed (8);
    EXPECT_FALSE (phone.receive (200).has_value());

    // ...and the next StartStream sends that backlog first, without a gap.
    phone.startStream();
    receiveFrames (1024 + 8 * 512);
    EXPECT_EQ (receiver.getStats().frames, 1024 + 8 * 512);
    EXPECT_TRUE (isContiguousRamp (receiver.getSamples(), 2, 0));
}

TEST_F (NetworkThread, StartFromTheWindowEmptiesTheRing)
{
    ASSERT_TRUE (pair());
    processor->setStreaming (true);
    EXPECT_EQ (processor->getConnectionState(), ConnectionState::Streaming);
    EXPECT_TRUE (processor->isStreamingEnabled());

    feed (4);
    receiveFrames (2048);
    EXPECT_EQ (receiver.getStats().frames, 2048);

    processor->setStreaming (false);
    EXPECT_EQ (processor->getConnectionState(), ConnectionState::Ready);
    EXPECT_FALSE (processor->isStreamingEnabled());

    // Audio fed while stopped is not captured; a new Start begins with fresh audio.
    feed (4);
    processor->setStreaming (true);
    feed (4);
    receiveFrames (4096);
    const auto& samples = receiver.getSamples();
    ASSERT_EQ (samples.size(), 8192u);
    EXPECT_EQ (TestSignal::frameOf (samples[4096], 0), 4096);   // right after the first stretch: the stopped blocks were never captured
}

TEST_F (NetworkThread, SilentPhoneFallsBackToReadyAndCanRestart)
{
    ASSERT_TRUE (startStreaming());
    const auto started = juce::Time::getMillisecondCounterHiRes();

    ASSERT_TRUE (waitForState (ConnectionState::Ready, (int) Protocol::silenceTimeoutMs + 2000));
    const auto waited = juce::Time::getMillisecondCounterHiRes() - started;
    EXPECT_GT (waited, Protocol::silenceTimeoutMs - 100.0);
    EXPECT_FALSE (processor->isStreamingEnabled());

    // Start from the window does not restart the silence clock: it falls back at once.
    processor->setStreaming (true);
    EXPECT_TRUE (waitForState (ConnectionState::Ready, 500));

    // The phone itself resumes without a new Hello.
    phone.startStream();
    EXPECT_TRUE (waitForState (ConnectionState::Streaming));
    feed (2);
    receiveFrames (1024);
    EXPECT_EQ (receiver.getStats().frames, 1024);
}

/** Installs the logger before the network thread starts and removes it after the thread ends:
    the framework's logger pointer is not meant to change under a running thread.
*/
class DiagnosticLog : public StreamingFixture
{
protected:
    void TearDown() override { processor.reset(); }

    CapturingLogger logger;
};

TEST_F (DiagnosticLog, IsWrittenWhileStreaming)
{
    ASSERT_TRUE (startStreaming());
    feed (4);
    receiveFrames (2048);

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 1000;

    while (logger.linesStartingWith ("Tessivo stream diag").isEmpty() && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::Thread::sleep (5);

    const auto lines = logger.linesStartingWith ("Tessivo stream diag");
    ASSERT_FALSE (lines.isEmpty());

    const std::regex pattern ("Tessivo stream diag sampleRate=48000\\.0 mode=Normal format=Float32 PCM protocol=1 "
                              "blockSize=512 packetFrames="
                              + std::to_string (Protocol::shortPacketFrames)
                              + " ringFrames=\\d+ packetsPerSec=\\d+\\.\\d sequence=\\d+");
    EXPECT_TRUE (std::regex_match (lines[0].toStdString(), pattern)) << lines[0];
}

TEST_F (NetworkThread, DestroyingWhileStreamingStopsPromptly)
{
    ASSERT_TRUE (startStreaming());
    feed (100);

    const auto port = processor->getUdpPort();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    processor.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0);

    juce::DatagramSocket probe (false);
    EXPECT_TRUE (probe.bindToPort (port, "0.0.0.0"));
}
