#include "TessivoProcessor.h"

#include "PluginState.h"

#include "editor/TessivoEditor.h"

TessivoProcessor::TessivoProcessor (int udpPort)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    session.setAudioTap (&taps);

    if (session.open (udpPort))
    {
        advertisedAddress.choose();
        session.start();
    }
    else
    {
        advertisedAddress.markPortInUse();
    }
}

TessivoProcessor::~TessivoProcessor()
{
    // The network thread feeds the browsers and the server: it goes first, then they do.
    session.close();
    browser.setEnabled (false, {});
    server.stop();
}

//==============================================================================
const juce::String TessivoProcessor::getName() const { return "Tessivo"; }
double TessivoProcessor::getTailLengthSeconds() const { return 0.0; }
bool TessivoProcessor::acceptsMidi() const { return false; }
bool TessivoProcessor::producesMidi() const { return false; }

int TessivoProcessor::getNumPrograms() { return 1; }
int TessivoProcessor::getCurrentProgram() { return 0; }
void TessivoProcessor::setCurrentProgram (int) {}

// Hosts and validators expect every program to have a name.
const juce::String TessivoProcessor::getProgramName (int) { return "Default"; }
void TessivoProcessor::changeProgramName (int, const juce::String&) {}

// Only how phones listen and how browsers hear it go with the host's project: every instance
// pairs afresh, with credentials and a browsers' key of its own.
void TessivoProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    using Listening = PluginState::Listening;
    destination = PluginState::write ({ isServerMode() ? Listening::server : isBrowserMode() ? Listening::browser
                                                                                             : Listening::app,
                                        browser.getQuality(), browser.isMono() });
}

void TessivoProcessor::setStateInformation (const void* data, int size)
{
    const auto choices = PluginState::read (data, size);
    browser.setQuality (choices.quality);
    browser.setMono (choices.mono);

    // A server comes back chosen, with the user's own address; it sends once Start is clicked.
    if (choices.listening == PluginState::Listening::server)
    {
        setServerMode (true);
        return;
    }

    setServerMode (false);
    setBrowserMode (choices.listening == PluginState::Listening::browser);
}

bool TessivoProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
void TessivoProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    feed.prepare (newSampleRate, samplesPerBlock);
}

void TessivoProcessor::releaseResources()
{
}

void TessivoProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    feed.capture (buffer.getArrayOfReadPointers(), buffer.getNumChannels(), buffer.getNumSamples(),
                  session.isCapturing());
}

//==============================================================================
ConnectionState TessivoProcessor::getConnectionState() const noexcept
{
    return session.getConnectionState();
}

juce::String TessivoProcessor::getAdvertisedHost() const
{
    return advertisedAddress.get();
}

juce::String TessivoProcessor::getToken() const
{
    return credentials.token;
}

juce::String TessivoProcessor::getPairingLink()
{
    advertisedAddress.refresh();
    return PairingCredentials::makePairingLink (advertisedAddress.get(), credentials.sessionId, credentials.token);
}

void TessivoProcessor::setStreaming (bool enable)
{
    session.setStreaming (enable);
}

void TessivoProcessor::setBrowserMode (bool on)
{
    // The window's switch and the host restoring a project may come from different threads.
    const std::scoped_lock sl (browserModeLock);

    if (on && serverMode.exchange (false))
        server.stop();

    switchBrowserMode (on);
}

void TessivoProcessor::setServerMode (bool on)
{
    const std::scoped_lock sl (browserModeLock);

    if (on)
    {
        switchBrowserMode (false);
        startTapsAlone();
    }
    else
    {
        server.stop();
    }

    serverMode = on;
}

void TessivoProcessor::switchBrowserMode (bool on)
{
    if (on == browser.isEnabled())
        return;

    browser.setAudioOn (true);
    browser.setEnabled (on, on ? advertisedAddress.getForBrowsers() : juce::String());

    if (on)
        startTapsAlone();
}

void TessivoProcessor::startTapsAlone()
{
    // Another instance holds the app's port, so this one's network thread never started: it
    // runs now, for the browsers or the server alone, as the ring's one reader.
    if (! session.isOpen() && ! session.isRunning())
        session.start();
}

juce::String TessivoProcessor::getBrowserLink()
{
    browser.follow (advertisedAddress.getForBrowsers());
    return browser.getLink();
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
