#pragma once

#include <gtest/gtest.h>

#include "tools/common/TestSignal.h"
#include "tools/phone/PairingTarget.h"
#include "tools/phone/PhoneClient.h"
#include "tools/phone/StreamReceiver.h"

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
    inline void deliverAudioTo (PhoneClient& phone, StreamReceiver& receiver)
    {
        phone.onAudio = [&receiver] (const PhoneClient::Datagram& d) { receiver.addPacket (d.bytes.data(), (int) d.bytes.size(), d.arrivalMs); };
    }

    /** Receives for a while, handing every datagram to the receiver. */
    inline void receiveFor (PhoneClient& phone, StreamReceiver& receiver, int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

        while (juce::Time::getMillisecondCounterHiRes() < end)
            if (auto d = phone.receive (20))
                receiver.addPacket (d->bytes.data(), (int) d->bytes.size(), d->arrivalMs);
    }

    /** What the plug-in tells a stranger who asks: its state among other things. */
    inline std::optional<Protocol::InfoReply> stateOf (const PairingTarget& target)
    {
        PhoneClient observer;
        observer.setTarget (target.host, target.port);
        return observer.requestInfo (500);
    }

    /** After the phone's last message at lastMessageMs, keeps receiving until the plug-in says
        "Ready": true when that came a little more than the 5 s silence time-out later.
    */
    inline ::testing::AssertionResult dropsToReadyAfterSilence (PhoneClient& phone, StreamReceiver& receiver,
                                                               const PairingTarget& target, double lastMessageMs)
    {
        while (juce::Time::getMillisecondCounterHiRes() - lastMessageMs < 8000.0)
        {
            receiveFor (phone, receiver, 100);
            const auto info = stateOf (target);

            if (info.has_value() && info->state == "Ready")
            {
                const auto silence = juce::Time::getMillisecondCounterHiRes() - lastMessageMs;

                if (silence > 5000.0 && silence < 7000.0)
                    return ::testing::AssertionSuccess();

                return ::testing::AssertionFailure() << "Ready after " << silence << " ms of silence";
            }
        }

        return ::testing::AssertionFailure() << "still streaming 8 s after the phone fell silent";
    }
}
