#include "TessivoProcessor.h"

#include "editor/TessivoEditor.h"

#include "pairing/AddressSelection.h"
#include "pairing/PairingCredentials.h"

TessivoProcessor::TessivoProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    auto& random = juce::Random::getSystemRandom();
    sessionId.store (PairingCredentials::drawSessionId (random));
    token = PairingCredentials::drawToken (random);

    // The framework makes datagram sockets reusable, which would let a second instance bind the
    // same port and silently take the phone's datagrams from the first one.
    socket.setEnablePortReuse (false);

    if (socket.bindToPort (udpPort, "0.0.0.0"))
    {
        socketBound = true;
        advertisedHost = AddressSelection::selectLocalAddress ({}, {});
        networkThread.startThread();
    }
    else
    {
        advertisedHost = "Port in use!";
    }
}

TessivoProcessor::~TessivoProcessor()
{
    networkThread.signalThreadShouldExit();
    networkThread.stopThread (2000);
    socket.shutdown();
}

//==============================================================================
const juce::String TessivoProcessor::getName() const    { return "Tessivo"; }
double TessivoProcessor::getTailLengthSeconds() const   { return 0.0; }
bool TessivoProcessor::acceptsMidi() const              { return false; }
bool TessivoProcessor::producesMidi() const             { return false; }

int TessivoProcessor::getNumPrograms()                  { return 1; }
int TessivoProcessor::getCurrentProgram()               { return 0; }
void TessivoProcessor::setCurrentProgram (int)          {}

// Hosts and validators expect every program to have a name.
const juce::String TessivoProcessor::getProgramName (int)               { return "Default"; }
void TessivoProcessor::changeProgramName (int, const juce::String&)     {}

// Nothing is saved with the host's project: every instance pairs afresh.
void TessivoProcessor::getStateInformation (juce::MemoryBlock&)         {}
void TessivoProcessor::setStateInformation (const void*, int)           {}

bool TessivoProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.outputBuses.getReference (0);

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    const auto input = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.inputBuses.getReference (0);
    return input == output;
}

//==============================================================================
void TessivoProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    sampleRate.store (newSampleRate);
    blockSize.store (samplesPerBlock);
    ring.requestReset();
}

void TessivoProcessor::releaseResources()
{
}

void TessivoProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto n = buffer.getNumSamples();
    const auto c = buffer.getNumChannels();

    // The channel count rarely changes: storing it only then saves a locked write per block.
    if (numChannels.load (std::memory_order_relaxed) != c)
        numChannels.store (c);

    // Only this thread writes the count: a release store is enough, and cheaper than a locked add.
    samplesProcessed.store (samplesProcessed.load (std::memory_order_relaxed) + (uint64_t) juce::jmax (0, n),
                            std::memory_order_release);

    if (! streamingEnabled.load())
        return;

    ring.writeBlock (buffer.getArrayOfReadPointers(), c, n);
}

//==============================================================================
int TessivoProcessor::getConnectionState() const noexcept
{
    return connectionState.load();
}

juce::String TessivoProcessor::getAdvertisedHost() const
{
    const juce::ScopedLock sl (pairingLock);
    return advertisedHost;
}

juce::String TessivoProcessor::getToken() const
{
    return token;
}

void TessivoProcessor::refreshAdvertisedHost()
{
    if (! socketBound)
        return;

    const auto now = juce::Time::getMillisecondCounterHiRes();
    juce::String hint, previous;

    {
        const juce::ScopedLock sl (pairingLock);

        if (now - lastHostRefreshMs <= 2000.0)
            return;

        lastHostRefreshMs = now;
        hint = phoneSubnetHint;
    }

    {
        const juce::ScopedLock sl (pairingLock);
        previous = advertisedHost;
    }

    // Enumerating the adapters can be slow, so it runs without the lock.
    const auto selected = AddressSelection::selectLocalAddress (hint, previous);

    const juce::ScopedLock sl (pairingLock);
    advertisedHost = selected;
}

juce::String TessivoProcessor::getPairingLink()
{
    refreshAdvertisedHost();

    const juce::ScopedLock sl (pairingLock);
    return PairingCredentials::makePairingLink (advertisedHost, sessionId.load(), token);
}

void TessivoProcessor::setStreaming (bool enable)
{
    if (connectionState.load() < (int) ConnectionState::Ready)
        return;

    streamingEnabled.store (enable);
    connectionState.store ((int) (enable ? ConnectionState::Streaming : ConnectionState::Ready));

    if (enable)
        ring.requestReset();
}

//==============================================================================
juce::AudioProcessorEditor* TessivoProcessor::createEditor()
{
    return new TessivoEditor (*this);
}

bool TessivoProcessor::hasEditor() const
{
    return true;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TessivoProcessor();
}
