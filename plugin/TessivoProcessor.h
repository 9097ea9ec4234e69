#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "bridge/BrowserSession.h"
#include "broadcast/ServerSession.h"
#include "pairing/AdvertisedAddress.h"
#include "pairing/PairingCredentials.h"
#include "streaming/AudioFeed.h"
#include "streaming/AudioTapPair.h"
#include "streaming/PhoneSession.h"

#include <mutex>

//==============================================================================
/** One plug-in instance: passes the audio through, and owns what streams it to the phone: the
    pairing credentials, the advertised address, the captured audio, the phone session and, while
    browser mode is on, the browsers' session.
*/
class TessivoProcessor final : public juce::AudioProcessor
{
public:
    /** The plug-in always listens on the protocol's port; tests may ask for another (0: any). */
    explicit TessivoProcessor (int udpPort = Protocol::pluginPort);
    ~TessivoProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;

    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void*, int) override;

    bool isBusesLayoutSupported (const BusesLayout&) const override;

    //==============================================================================
    // For the editor (message thread).
    ConnectionState getConnectionState() const noexcept;
    juce::String getAdvertisedHost() const;
    juce::String getToken() const;
    juce::String getPairingLink();
    void setStreaming (bool enable);

    /** Browser mode: the QR code holds the browser link and the plug-in serves phone browsers.
        Also what a restored state asks for, from whichever thread the host restores it on.
    */
    void setBrowserMode (bool on);
    bool isBrowserMode() const noexcept { return browser.isEnabled(); }

    /** The browser link, served on the advertised address as it stands (which it follows). */
    juce::String getBrowserLink();
    int getBrowserPort() const noexcept { return browser.getPort(); }
    int getBrowserListeners() const { return browser.getListenerCount(); }
    juce::String getBrowserProblem() const { return browser.getProblem(); }

    /** Sending to a streaming server, for listeners anywhere: the card's third choice. Choosing
        it ends browser mode, choosing either of the others stops sending. Not kept in the
        project: the server's address and password are kept per user (ServerSession).
    */
    void setServerMode (bool on);
    bool isServerMode() const noexcept { return serverMode.load(); }
    ServerSession& getServer() noexcept { return server; }

    /** Start and Stop for browsers: Stop silences them. */
    void setBrowserAudio (bool on) { browser.setAudioOn (on); }
    bool isBrowserAudioOn() const noexcept { return browser.isAudioOn(); }
    bool isFeedingBrowsers() const noexcept { return browser.isFeeding(); }

    /** The window's Quality and Mode, for browsers (the app's are its own): kept with the project. */
    void setBrowserQuality (QualityMode q) { browser.setQuality (q); }
    QualityMode getBrowserQuality() const noexcept { return browser.getQuality(); }
    void setBrowserMono (bool on) { browser.setMono (on); }
    bool isBrowserMono() const noexcept { return browser.isMono(); }

    /** What the app receives, for the window: the phone's quality once it chose one. */
    bool hasPhoneConfigured() const noexcept { return session.hasPhoneConfigured(); }
    QualityMode getPhoneQuality() const noexcept { return session.getQualityMode(); }

    // Read-only views, for diagnostics and tests.
    uint16_t getSessionId() const noexcept { return credentials.sessionId; }
    bool isStreamingEnabled() const noexcept { return session.isStreamingEnabled(); }
    int getNumChannelsSeen() const noexcept { return feed.getNumChannels(); }
    uint64_t getSamplesProcessed() const noexcept { return feed.getSamplesProcessed(); }
    double getStreamSampleRate() const noexcept { return feed.getSampleRate(); }
    int getHostBlockSize() const noexcept { return feed.getBlockSize(); }
    bool isSocketBound() const noexcept { return session.isOpen(); }
    bool isNetworkThreadRunning() const { return session.isRunning(); }
    int getUdpPort() const { return session.getLocalPort(); }

private:
    //==============================================================================
    const PairingCredentials::Credentials credentials = PairingCredentials::Credentials::draw();
    AdvertisedAddress advertisedAddress;
    AudioFeed feed;
    BrowserSession browser;   // before the session, whose network thread feeds it
    ServerSession server;     // likewise
    AudioTapPair taps { browser, server };
    PhoneSession session { feed, advertisedAddress, credentials };
    std::mutex browserModeLock;
    std::atomic<bool> serverMode { false };

    void switchBrowserMode (bool on);   // under browserModeLock
    void startTapsAlone();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessivoProcessor)
};
