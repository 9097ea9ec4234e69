#pragma once

#include <gtest/gtest.h>

#include "testkit/TestSignal.h"
#include "protocol/PairingLink.h"
#include "phonelink/PhoneClient.h"
#include "phonelink/StreamRecorder.h"

/** What the tests ask of a received stream, wherever the plug-in runs. */
namespace StreamChecks
{
    /** True when the samples are one contiguous, in-order stretch of the ramp, beginning at
        expectedFirstFrame when that is given.
    */
    inline ::testing::AssertionResult isContiguousRamp (const std::vector<float>& samples, int channels,
                                                        int64_t expectedFirstFrame = -1)
    {
        if (samples.size() < (size_t) channels || channels < 1)
            return ::testing::AssertionFailure() << "no samples";

        const auto first = TestSignal::frameOf (samples[0], 0);

        if (first < 0)
            return ::testing::AssertionFailure() << "the first sample is not from the ramp: " << samples[0];

        if (expectedFirstFrame >= 0 && first != expectedFirstFrame)
            return ::testing::AssertionFailure() << "stream starts at frame " << first << ", expected " << expectedFirstFrame;

        for (size_t i = 0; i < samples.size(); ++i)
        {
            const auto frame = (uint64_t) first + i / (size_t) channels;
            const auto channel = (int) (i % (size_t) channels);

            if (samples[i] != TestSignal::ramp (frame, channel))
                return ::testing::AssertionFailure() << "sample " << i << " is " << samples[i] << ", expected frame "
                                                     << frame << " channel " << channel;
        }

        return ::testing::AssertionSuccess();
    }

    /** Hands the audio that arrives while the phone waits for an answer to the receiver. */
    inline void deliverAudioTo (PhoneClient& phone, StreamRecorder& receiver)
    {
        phone.onAudio = [&receiver] (const PhoneClient::Datagram& d) { receiver.addPacket (d.bytes.data(), (int) d.bytes.size(), d.arrivalMs); };
    }

    /** Points the phone at the plug-in and pairs it with the link's credentials; audio that
        arrives meanwhile goes to the receiver.
    */
    inline ::testing::AssertionResult pairs (PhoneClient& phone, StreamRecorder& receiver, const PairingLink::Target& target)
    {
        deliverAudioTo (phone, receiver);
        phone.setTarget (target.host, target.port);

        const auto answer = phone.hello ((uint16_t) target.session, target.token, 1000);

        if (! answer.has_value())
            return ::testing::AssertionFailure() << "no answer to Hello from " << target.host << ":" << target.port;

        if (! *answer)
            return ::testing::AssertionFailure() << "Hello refused";

        return ::testing::AssertionSuccess();
    }

    /** Receives for a while, handing every datagram to the receiver. */
    inline void receiveFor (PhoneClient& phone, StreamRecorder& receiver, int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

        while (juce::Time::getMillisecondCounterHiRes() < end)
            if (auto d = phone.receive (20))
                receiver.addPacket (d->bytes.data(), (int) d->bytes.size(), d->arrivalMs);
    }

    /** What the plug-in tells a stranger who asks: its state among other things. */
    inline std::optional<Protocol::InfoReply> stateOf (const PairingLink::Target& target)
    {
        PhoneClient observer;
        observer.setTarget (target.host, target.port);
        return observer.requestInfo (500);
    }

    /** After the phone's last message at lastMessageMs, keeps receiving until the plug-in says
        "Ready": true when that came a little more than the 5 s silence time-out later.
    */
    inline ::testing::AssertionResult dropsToReadyAfterSilence (PhoneClient& phone, StreamRecorder& receiver,
                                                                const PairingLink::Target& target, double lastMessageMs)
    {
        while (juce::Time::getMillisecondCounterHiRes() - lastMessageMs < Protocol::silenceTimeoutMs + 3000.0)
        {
            receiveFor (phone, receiver, 100);
            const auto info = stateOf (target);

            if (info.has_value() && info->state == "Ready")
            {
                const auto silence = juce::Time::getMillisecondCounterHiRes() - lastMessageMs;

                if (silence > Protocol::silenceTimeoutMs && silence < Protocol::silenceTimeoutMs + 2000.0)
                    return ::testing::AssertionSuccess();

                return ::testing::AssertionFailure() << "Ready after " << silence << " ms of silence";
            }
        }

        return ::testing::AssertionFailure() << "still streaming 8 s after the phone fell silent";
    }

    /** Pairs a phone, asks for protocol 2 and the quality when protocol is 2, receives for
        1.5 s and checks the stream: no loss, the expected layout, and a contiguous, bit-exact
        stretch of the ramp at 48 kHz. Call it through ASSERT_NO_FATAL_FAILURE.
    */
    inline void streamsBitExact (const PairingLink::Target& target, int channels, int protocol, int quality, int framesPerPacket)
    {
        PhoneClient phone;
        StreamRecorder receiver;
        receiver.keepSamples (true);
        ASSERT_TRUE (pairs (phone, receiver, target));

        if (protocol == 2)
        {
            const auto reply = phone.configure ((uint16_t) target.session, 1, quality, target.token, 1000);
            ASSERT_TRUE (reply.has_value() && reply->accepted);
            EXPECT_EQ (reply->numChannels, channels);
            EXPECT_EQ (reply->sampleRate, 48000u);
        }

        phone.startStream();
        receiveFor (phone, receiver, 1500);
        phone.disconnect();

        const auto& stats = receiver.getStats();
        EXPECT_GT (stats.frames, 48000 * 1.2);   // about a second and a half of audio, in real time
        EXPECT_EQ (stats.badPackets, 0);
        EXPECT_EQ (stats.lostPackets, 0);
        EXPECT_EQ (stats.protocol, protocol);
        EXPECT_EQ (stats.frameSize, framesPerPacket);
        EXPECT_EQ (stats.channels, channels);
        EXPECT_EQ (stats.sampleRate, 48000u);
        EXPECT_EQ (stats.sessionId, target.session);
        EXPECT_TRUE (isContiguousRamp (receiver.getSamples(), channels));
    }
}
