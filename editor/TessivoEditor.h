#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "CherryButton.h"
#include "LayerCache.h"
#include "ListenModeSwitch.h"
#include "PairingCard.h"
#include "SegmentedControl.h"
#include "plugin/TessivoProcessor.h"
#include "update/PluginUpdateChecker.h"

//==============================================================================
/** The plug-in's window: status, pairing card, selectors, Start/Stop with its meter and the
    update banner.

    Everything shown is polled from the processor and the update checker 30 times a second on
    the message thread; no other thread ever calls in here.

    What does not move between polls (background, panels, the pairing card, the controls) is
    drawn once into cached pictures and drawn again only when what it shows changes; a poll
    sends to the screen only what changed, which while streaming is the meter's bars.
*/
class TessivoEditor final : public juce::AudioProcessorEditor,
                            private juce::Timer
{
public:
    /** websiteUrl is where the update checker looks; only tests pass another address. */
    explicit TessivoEditor (TessivoProcessor&, const juce::String& websiteUrl = productWebsiteUrl);
    ~TessivoEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    void refreshUpdateButtons();
    void updateQrCode();

    /** With false, every paint draws everything from scratch and the cached pictures are left
        as they are, neither used nor refreshed, until it is turned back on: for comparing the two.
    */
    void setDrawingFromCache (bool shouldUseCache);

private:
    /** Everything the cached layer shows: when it differs, the layer is drawn again. */
    struct Look
    {
        ConnectionState state = ConnectionState::Waiting;
        juce::String host, token, qrText;
        bool banner = false;
        juce::String latestVersion;
        juce::Rectangle<int> startBounds;

        // Listening in a browser.
        bool browser = false, feedingBrowsers = false;
        int browserPort = 0, listeners = 0;
        juce::String browserProblem;

        // A click on Quality or Mode while the app listens: the card says the app's are its own.
        bool appSelectorsNote = false;

        // Listening from a streaming server.
        bool server = false, sendingToServer = false, serverTrouble = false;
        juce::String serverStatus, serverSent, serverHint;

        /** The meter moves: audio goes to the phone, to browsers or to a server. */
        bool isActive() const noexcept { return state == ConnectionState::Streaming || feedingBrowsers || sendingToServer; }

        bool operator== (const Look&) const;
        bool operator!= (const Look& other) const { return ! operator== (other); }
    };

    Look currentLook() const;

    void startOrStop();

    /** A click on Quality or Mode: browsers hear it; the app's choices are its own. */
    void selectorClicked();

    /** The selectors show what listeners get: the browsers' choices, or what the app receives. */
    void showSelections();

    /** Server mode: Start sends with what the fields hold, Stop stops sending. */
    void startOrStopSending();
    void showServerFields (bool);
    void refreshPasswordHint();

    /** Background, titles, status pill, pairing card and the meter's empty panel. */
    void paintPanels (juce::Graphics&, const Look&);
    void paintPairingCard (juce::Graphics&, const Look&);
    void paintMeterBars (juce::Graphics&, const Look&);
    void paintBanner (juce::Graphics&, const Look&);

    TessivoProcessor& processorRef;

    // Before the controls: their cached pictures are drawn over it.
    LayerCache layer;
    Look layerLook, polledLook;
    bool drawingFromCache = true;

    SegmentedControl qualitySelector { "Quality", { "Low", "Normal", "Lossless" } };
    SegmentedControl modeSelector { "Mode", { "Stereo", "Mono" } };

    CherryButton startButton { "Start", false };
    CherryButton checkUpdateButton { "Check Update", true };
    CherryButton openWebsiteButton { "Open Website", true };
    CherryButton dismissButton { "Dismiss", true };
    ListenModeSwitch listenModeSwitch;

    // Over the pairing card for a server (above the switch, which would take their clicks).
    juce::TextEditor serverField, passwordField { {}, (juce::juce_wchar) 0x2022 };
    juce::String serverProblem;   // what Start found wrong with the fields
    SecretStore::Where shownPasswordPlace = SecretStore::Where::none;

    PluginUpdateChecker updateChecker;

    int meterPhase = 0;
    juce::uint32 openedAtMs = 0;
    bool autoCheckRequested = false;
    bool bannerShown = false;
    juce::uint32 appNoteUntilMs = 0;   // the card's note after a click while the app listens

    PairingCard pairingCard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessivoEditor)
};
