#include <gtest/gtest.h>

#include "streaming/PhoneSession.h"

#include <thread>

using Protocol::MessageType;

namespace
{
    /** A session on a port of its own, driven step by step by the test instead of its thread. */
    struct DrivenSession
    {
        DrivenSession()
        {
            // Replies go to a socket that nobody reads, rather than to a closed port.
            sink.bindToPort (0, "127.0.0.1");
            phonePort = sink.getBoundPort();
            bound = session.open (0);
        }

        void receive (const Protocol::Bytes& bytes)
        {
            session.handleDatagram (bytes.data(), (int) bytes.size(), "127.0.0.1", phonePort,
                                    juce::Time::getMillisecondCounterHiRes());
        }

        AudioFeed feed;
        AdvertisedAddress address;
        const PairingCredentials::Credentials credentials = PairingCredentials::Credentials::draw();
        PhoneSession session { feed, address, credentials };
        juce::DatagramSocket sink { false };
        int phonePort = 0;
        bool bound = false;
    };
}

TEST (PhoneSession, ABacklogGoesOutWholeAtOnce)
{
    DrivenSession d;
    ASSERT_TRUE (d.bound);

    d.receive (Protocol::makeHello (d.credentials.sessionId, d.credentials.token.toStdString()));
    d.receive (Protocol::makeSingleByte (MessageType::StartStream));
    ASSERT_EQ (d.session.getConnectionState(), ConnectionState::Streaming);

    // Ten packets of stereo frames wait in the ring (the stream stalled, or a phone re-paired
    // while the host played on).
    constexpr int backlogFrames = 10 * Protocol::shortPacketFrames;
    std::vector<float> left (backlogFrames), right (backlogFrames);
    const float* channels[] = { left.data(), right.data() };
    d.feed.capture (channels, 2, backlogFrames, true);

    d.session.drainAudio (juce::Time::getMillisecondCounterHiRes());

    int audioPackets = 0;
    uint8_t datagram[2048];

    while (d.sink.waitUntilReady (true, 200) == 1)
        if (const auto size = d.sink.read (datagram, (int) sizeof (datagram), false); Protocol::isAudio (datagram, size))
            ++audioPackets;

    EXPECT_EQ (audioPackets, 10);
    EXPECT_EQ (d.feed.getFramesReady (2), 0);
}

TEST (PhoneSession, StartPressedWhileTheDisconnectArrivesNeverStreamsWithoutAPhone)
{
    DrivenSession d;
    ASSERT_TRUE (d.bound);

    const auto hello = Protocol::makeHello (d.credentials.sessionId, d.credentials.token.toStdString());
    const auto disconnect = Protocol::makeSingleByte (MessageType::Disconnect);

    // The window's Start, pressed over and over on another thread.
    std::atomic<bool> done { false };
    std::thread startButton ([&] { while (! done) d.session.setStreaming (true); });

    int streamingWithoutPhone = 0;

    for (int i = 0; i < 100000; ++i)
    {
        d.receive (hello);
        d.receive (disconnect);

        // Start landed before the Disconnect or after it: either way the phone is gone, and with
        // it the stream. A Start decided on the state before the Disconnect must not revive it.
        for (int look = 0; look < 4; ++look)
        {
            if (d.session.getConnectionState() != ConnectionState::Waiting || d.session.isStreamingEnabled())
            {
                ++streamingWithoutPhone;
                break;
            }
        }
    }

    done = true;
    startButton.join();

    EXPECT_EQ (streamingWithoutPhone, 0);
}
