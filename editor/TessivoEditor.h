#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "CherryButton.h"
#include "PairingCard.h"
#include "SegmentedControl.h"
#include "plugin/TessivoProcessor.h"
#include "update/PluginUpdateChecker.h"

//==============================================================================
/** The plug-in's window: status, pairing card, selectors, Start/Stop with its meter and the
    update banner.

    Everything shown is polled from the processor and the update checker 30 times a second on
    the message thread; no other thread ever calls in here.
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
    void paintPairingCard (juce::Graphics&);

private:
    TessivoProcessor& processorRef;

    SegmentedControl qualitySelector { "Quality", { "Low", "Normal", "Lossless" } };
    SegmentedControl modeSelector { "Mode", { "Stereo", "Mono" } };

    CherryButton startButton { "Start", false };
    CherryButton checkUpdateButton { "Check Update", true };
    CherryButton openWebsiteButton { "Open Website", true };
    CherryButton dismissButton { "Dismiss", true };

    PluginUpdateChecker updateChecker;

    int meterPhase = 0;
    juce::uint32 openedAtMs = 0;
    bool autoCheckRequested = false;
    bool bannerShown = false;

    PairingCard pairingCard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessivoEditor)
};
