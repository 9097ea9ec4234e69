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
