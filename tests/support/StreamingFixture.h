#pragma once

#include <gtest/gtest.h>

#include "plugin/TessivoProcessor.h"
#include "StreamChecks.h"

using StreamChecks::isContiguousRamp;

/** Waits up to timeoutMs for a processor to reach a connection state. */
inline bool waitForConnectionState (const TessivoProcessor& processor, ConnectionState state, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (processor.getConnectionState() != state)
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;

        juce::Thread::sleep (1);
    }

    return true;
}

/** A processor and a phone talking over real UDP on loopback. The test thread plays the host:
    it feeds the ramp signal through processBlock, as fast as it likes, since the ring holds
    about two seconds of audio.
*/
class StreamingFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A port of its own, so that tests run side by side.
        processor = std::make_unique<TessivoProcessor> (0);
        ASSERT_TRUE (processor->isSocketBound()) << "no UDP port could be bound";
        processor->prepareToPlay (48000.0, 512);
        phone.setTarget ("127.0.0.1", processor->getUdpPort());
        StreamChecks::deliverAudioTo (phone, receiver);
        receiver.keepSamples (true);
    }

    bool pair (PhoneClient& who)
    {
        return who.hello (processor->getSessionId(), processor->getToken().toStdString(), 1000).value_or (false);
    }

    bool pair() { return pair (phone); }

    /** Waits up to timeoutMs for the processor to reach a connection state. */
    bool waitForState (ConnectionState state, int timeoutMs = 1000)
    {
        return waitForConnectionState (*processor, state, timeoutMs);
    }

    /** A second phone, talking to the same processor. */
    std::unique_ptr<PhoneClient> makePhone()
    {
        auto other = std::make_unique<PhoneClient> ("127.0.0.1");
        other->setTarget ("127.0.0.1", processor->getUdpPort());
        return other;
    }

    bool startStreaming()
    {
        if (! pair())
            return false;

        phone.startStream();
        return waitForState (ConnectionState::Streaming);
    }

    /** Feeds blocks of the ramp signal, continuing where the last call stopped. */
    void feed (int blocks, int frames = 512, int channels = 2)
    {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (channels, frames);

        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < channels; ++c)
                for (int f = 0; f < frames; ++f)
                    buffer.setSample (c, f, TestSignal::ramp (fedFrames + (uint64_t) f, c));

            processor->processBlock (buffer, midi);
            fedFrames += (uint64_t) frames;
        }
    }

    /** Receives audio until at least the given number of frames arrived or nothing came for
        quietMs.
    */
    void receiveFrames (long long frames, int quietMs = 500)
    {
        while (receiver.getStats().frames < frames)
        {
            const auto d = phone.receive (quietMs);

            if (! d.has_value())
                return;

            receiver.addPacket (d->bytes.data(), (int) d->bytes.size(), d->arrivalMs);
        }
    }

    std::unique_ptr<TessivoProcessor> processor;
    PhoneClient phone { "127.0.0.1" };
    StreamRecorder receiver;
    uint64_t fedFrames = 0;
};
