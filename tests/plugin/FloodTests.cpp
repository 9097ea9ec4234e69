// A phone streams while a stranger on loopback throws 20,000 junk datagrams a second at the
// plug-in for ten seconds: the stream must keep flowing with its keep-alive honoured, nothing
// may be logged for the junk, and the network thread's allocations per junk datagram are counted
// (the executable's malloc counts every call made by that thread).

#include "support/AudioThreadCounter.h"
#include "support/StreamingFixture.h"

#include <mutex>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace
{
    juce::Array<juce::File> threadsOfThisProcess()
    {
        return juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false);
    }

    struct LineCounter final : juce::Logger
    {
        LineCounter() { juce::Logger::setCurrentLogger (this); }
        ~LineCounter() override { juce::Logger::setCurrentLogger (nullptr); }

        void logMessage (const juce::String& message) override
        {
            const std::scoped_lock sl (lock);

            if (message.startsWith ("Tessivo stream diag"))
                ++diagnostics;
            else if (! message.startsWith ("Tessivo local IPv4 candidates"))
                ++others;
        }

        std::mutex lock;
        int diagnostics = 0, others = 0;
    };
}

class Flood : public StreamingFixture
{
protected:
    void SetUp() override
    {
        const auto before = threadsOfThisProcess();
        StreamingFixture::SetUp();

        for (const auto& t : threadsOfThisProcess())
            if (! before.contains (t))
                networkThreadId = t.getFileName().getIntValue();
    }

    void TearDown() override
    {
        watchedThread = 0;
        processor.reset();
    }

    LineCounter log;
    pid_t networkThreadId = 0;
};

TEST_F (Flood, JunkNeitherStopsTheStreamNorCostsAnythingPerDatagramBeyondItsReply)
{
    ASSERT_NE (networkThreadId, 0);
    ASSERT_TRUE (startStreaming());

    constexpr double seconds = 10.0;
    constexpr int perMillisecond = 20;   // 20,000 a second
    std::atomic<bool> stop { false };
    std::atomic<long long> junkSent { 0 };
    std::atomic<int> notStreaming { 0 };

    // The host: real-time blocks of 512 frames at 48 kHz.
    std::thread host ([&] {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        int blocks = 0;

        while (! stop)
        {
            const auto due = start + 1000.0 * blocks * 512 / 48000.0;

            while (juce::Time::getMillisecondCounterHiRes() < due)
                std::this_thread::sleep_for (std::chrono::microseconds (200));

            feed (1);
            ++blocks;

            if (processor->getConnectionState() != ConnectionState::Streaming)
                ++notStreaming;
        }
    });

    // The stranger: unknown types, short and oversized datagrams, Hellos with a wrong code.
    std::thread stranger ([&] {
        PhoneClient junk ("127.0.0.1");
        junk.setTarget ("127.0.0.1", processor->getUdpPort());
        const std::string wrong = processor->getToken() == "00000000" ? "11111111" : "00000000";
        const Protocol::Bytes kinds[] = { { 0x42 }, { 1, 0 }, Protocol::Bytes (300, 6), Protocol::makeHello (processor->getSessionId(), wrong), {} };
        const auto start = juce::Time::getMillisecondCounterHiRes();
        long long n = 0;

        while (! stop)
        {
            for (int i = 0; i < perMillisecond; ++i)
                junk.send (kinds[n++ % 5]);

            junkSent = n;

            while (junk.receive (0).has_value())
            {}

            const auto due = start + (double) n / perMillisecond;

            while (juce::Time::getMillisecondCounterHiRes() < due)
                std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
    });

    watchedAllocations = 0;
    watchedThread = networkThreadId;

    // The phone: receives everything and says it is alive every two seconds.
    int pings = 0, pingReplies = 0;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto lastPing = 0.0;

    while (juce::Time::getMillisecondCounterHiRes() - start < seconds * 1000.0)
    {
        if (juce::Time::getMillisecondCounterHiRes() - lastPing > 2000.0)
        {
            phone.send (Protocol::makeSingleByte (Protocol::MessageType::Ping));
            lastPing = juce::Time::getMillisecondCounterHiRes();
            ++pings;
        }

        if (auto d = phone.receive (20))
        {
            if (Protocol::parsePingReply (d->bytes.data(), (int) d->bytes.size()).has_value())
                ++pingReplies;
            else
                receiver.addPacket (d->bytes.data(), (int) d->bytes.size(), d->arrivalMs);
        }
    }

    watchedThread = 0;
    const auto allocations = watchedAllocations.load();
    stop = true;
    host.join();
    stranger.join();

    const auto& stats = receiver.getStats();
    const auto perJunk = (double) allocations / (double) juce::jmax (1ll, junkSent.load());

    std::cout << "flood: " << junkSent.load() << " junk datagrams in " << seconds << " s; stream: " << stats.packets
              << " packets, " << stats.lostPackets << " lost; pings answered " << pingReplies << "/" << pings
              << "; network-thread allocations per junk datagram " << perJunk
              << "; log lines for junk " << log.others << std::endl;

    EXPECT_GT (junkSent.load(), (long long) (seconds * 1000 * perMillisecond * 0.8));
    EXPECT_EQ (notStreaming.load(), 0) << "the stream fell back while the junk arrived";
    EXPECT_GE (pingReplies, pings - 1);
    EXPECT_EQ (stats.lostPackets, 0);
    EXPECT_EQ (stats.badPackets, 0);
    EXPECT_GT (stats.frames, (long long) (48000 * seconds * 0.9));
    EXPECT_TRUE (isContiguousRamp (receiver.getSamples(), 2));

    const std::scoped_lock sl (log.lock);
    EXPECT_EQ (log.others, 0);
    EXPECT_LE (log.diagnostics, (int) (seconds / 2.0) + 2);

    // The framework's read makes the sender's address text for every datagram; a wrong-code
    // Hello also costs the framework an address lookup to answer it and another one to go back
    // to the phone. Anything more would be ours.
    EXPECT_LT (perJunk, 4.0);
}
