#include <gtest/gtest.h>

#include "plugin/PluginState.h"
#include "plugin/TessivoProcessor.h"

#include <chrono>

namespace
{
    using Layout = juce::AudioProcessor::BusesLayout;

    Layout layout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
    {
        Layout l;

        if (! in.isDisabled())
            l.inputBuses.add (in);

        if (! out.isDisabled())
            l.outputBuses.add (out);

        return l;
    }

    // Each processor takes a port of its own, so that tests run side by side.
    constexpr int anyPort = 0;

    template <typename Fn>
    double millisecondsFor (Fn&& fn)
    {
        const auto start = std::chrono::steady_clock::now();
        fn();
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    }
}

TEST (Processor, IdentityTowardsTheHost)
{
    TessivoProcessor p (anyPort);
    EXPECT_EQ (p.getName(), "Tessivo");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");

    // A new instance listens with the app; that is all its state says.
    juce::MemoryBlock state ("x", 1);
    p.getStateInformation (state);
    EXPECT_EQ (state, PluginState::write ({}));
}

TEST (Processor, AcceptsOnlyMatchingMonoOrStereo)
{
    TessivoProcessor p (anyPort);
    using S = juce::AudioChannelSet;

    const std::tuple<S, S, bool> cases[] = {
        { S::mono(), S::mono(), true },
        { S::stereo(), S::stereo(), true },
        { S::mono(), S::stereo(), false },
        { S::stereo(), S::mono(), false },
        { S::create5point1(), S::create5point1(), false },
        { S::stereo(), S::create5point1(), false },
        { S::disabled(), S::stereo(), false },
        { S::stereo(), S::disabled(), false },
        { S::quadraphonic(), S::quadraphonic(), false },
    };

    for (const auto& [in, out, accepted] : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (layout (in, out)), accepted)
            << in.getDescription() << " -> " << out.getDescription();
}

TEST (Processor, FreshStateBeforeTheHostPrepares)
{
    TessivoProcessor p (anyPort);
    EXPECT_TRUE (p.isSocketBound());
    EXPECT_TRUE (p.isNetworkThreadRunning());
    EXPECT_EQ (p.getConnectionState(), ConnectionState::Waiting);
    EXPECT_FALSE (p.isStreamingEnabled());
    EXPECT_EQ (p.getStreamSampleRate(), 44100.0);
    EXPECT_EQ (p.getNumChannelsSeen(), 2);
    EXPECT_EQ (p.getHostBlockSize(), 0);
    EXPECT_EQ (p.getSamplesProcessed(), 0u);

    const auto token = p.getToken();
    EXPECT_EQ (token.length(), 8);
    EXPECT_TRUE (token.containsOnly ("0123456789abcdef"));
    EXPECT_LE (p.getSessionId(), 65534);

    const auto link = p.getPairingLink();
    EXPECT_EQ (link, "tessivo://pair?v=1&host=" + p.getAdvertisedHost() + "&port=49320&session=" + juce::String ((int) p.getSessionId()) + "&token=" + token);
    EXPECT_EQ (p.getPairingLink(), link);
}

TEST (Processor, TwoInstancesDrawIndependentCredentials)
{
    auto first = std::make_unique<TessivoProcessor> (anyPort);
    const auto firstToken = first->getToken();
    const auto firstSession = first->getSessionId();
    first.reset();

    int differing = 0;

    for (int i = 0; i < 3; ++i)
    {
        TessivoProcessor p (anyPort);
        differing += (p.getToken() != firstToken || p.getSessionId() != firstSession) ? 1 : 0;
    }

    EXPECT_EQ (differing, 3);
}

TEST (Processor, SecondInstanceFindsThePortTaken)
{
    TessivoProcessor first (anyPort);
    ASSERT_TRUE (first.isSocketBound());

    auto second = std::make_unique<TessivoProcessor> (first.getUdpPort());
    EXPECT_FALSE (second->isSocketBound());
    EXPECT_FALSE (second->isNetworkThreadRunning());
    EXPECT_EQ (second->getAdvertisedHost(), "Port in use!");
    EXPECT_TRUE (second->getPairingLink().startsWith ("tessivo://pair?v=1&host=Port in use!&port=49320&session="));

    second->setStreaming (true);
    EXPECT_EQ (second->getConnectionState(), ConnectionState::Waiting);
    EXPECT_FALSE (second->isStreamingEnabled());

    // Nothing to stop, so destruction is immediate (generous bound: this is not a timing test).
    EXPECT_LT (millisecondsFor ([&] { second.reset(); }), 500.0);
}

TEST (Processor, PortIsReleasedOnDestruction)
{
    // Each instance binds the port its predecessor held.
    auto port = anyPort;

    for (int i = 0; i < 5; ++i)
    {
        TessivoProcessor p (port);
        ASSERT_TRUE (p.isSocketBound()) << "cycle " << i;
        port = p.getUdpPort();
    }

    juce::DatagramSocket probe (false);
    EXPECT_TRUE (probe.bindToPort (port, "0.0.0.0"));
}

TEST (Processor, AudioPassesThroughUntouchedAndIsCounted)
{
    TessivoProcessor p (anyPort);
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (p.getStreamSampleRate(), 48000.0);
    EXPECT_EQ (p.getHostBlockSize(), 512);

    juce::MidiBuffer midi;
    juce::Random random (7);
    uint64_t frames = 0;

    for (const auto& [channels, size] : { std::pair { 2, 512 }, { 1, 33 }, { 2, 0 }, { 0, 64 }, { 2, 4096 } })
    {
        juce::AudioBuffer<float> buffer (channels, size);

        for (int c = 0; c < channels; ++c)
            for (int f = 0; f < size; ++f)
                buffer.setSample (c, f, random.nextFloat() * 2.0f - 1.0f);

        juce::AudioBuffer<float> copy (buffer);
        p.processBlock (buffer, midi);
        frames += (uint64_t) size;

        for (int c = 0; c < channels; ++c)
            EXPECT_EQ (std::memcmp (buffer.getReadPointer (c), copy.getReadPointer (c), sizeof (float) * (size_t) size), 0);

        EXPECT_EQ (p.getNumChannelsSeen(), channels);
        EXPECT_EQ (p.getSamplesProcessed(), frames);
    }

    // A second prepare keeps counting from construction.
    p.prepareToPlay (96000.0, 128);
    EXPECT_EQ (p.getSamplesProcessed(), frames);
}

TEST (Processor, StartDoesNothingWithoutAPhone)
{
    TessivoProcessor p (anyPort);
    p.setStreaming (true);
    EXPECT_EQ (p.getConnectionState(), ConnectionState::Waiting);
    EXPECT_FALSE (p.isStreamingEnabled());
    p.setStreaming (false);
    EXPECT_EQ (p.getConnectionState(), ConnectionState::Waiting);
}
