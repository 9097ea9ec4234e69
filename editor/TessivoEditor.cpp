#include "TessivoEditor.h"

#include "EditorLayout.h"
#include "Palette.h"

namespace
{
    juce::int64 wallClockMs()   { return juce::Time::currentTimeMillis(); }

    bool isUpdateAvailable (const UpdateStatus& status) noexcept
    {
        return status.state == UpdateState::UpdateAvailable;
    }
}

//==============================================================================
TessivoEditor::TessivoEditor (TessivoProcessor& p, const juce::String& websiteUrl)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      updateChecker (JucePlugin_VersionString, websiteUrl)
{
    setSize (EditorLayout::width, EditorLayout::height);
    openedAtMs = juce::Time::getMillisecondCounter();

    addAndMakeVisible (qualitySelector);
    addAndMakeVisible (modeSelector);
    addAndMakeVisible (startButton);

    startButton.onClick = [this]
    {
        if (processorRef.getConnectionState() < (int) ConnectionState::Ready)
            return;

        const auto s = processorRef.getConnectionState();
        processorRef.setStreaming (s != (int) ConnectionState::Streaming);
        startButton.setButtonText (s == (int) ConnectionState::Streaming ? "Start" : "Stop");
    };

    addAndMakeVisible (checkUpdateButton);

    checkUpdateButton.onClick = [this]
    {
        updateChecker.checkNow (wallClockMs());
        refreshUpdateButtons();
        repaint();
    };

    addAndMakeVisible (openWebsiteButton);
    addAndMakeVisible (dismissButton);
    openWebsiteButton.setVisible (false);
    dismissButton.setVisible (false);

    openWebsiteButton.onClick = [this]
    {
        const auto status = updateChecker.getStatus();
        juce::URL (status.downloadUrl.isNotEmpty() ? status.downloadUrl : juce::String (productWebsiteUrl))
            .launchInDefaultBrowser();
    };

    dismissButton.onClick = [this]
    {
        updateChecker.dismissCurrentUpdate();
        refreshUpdateButtons();
        resized();
        repaint();
    };

    updateQrCode();
    startTimerHz (30);
}

TessivoEditor::~TessivoEditor()
{
    stopTimer();
}

//==============================================================================
void TessivoEditor::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    g.setGradientFill (juce::ColourGradient (Palette::backgroundCentre, (float) w * 0.5f, 0.0f,
                                             Palette::backgroundEdge, (float) w * 0.5f, (float) h * 1.2f,
                                             true));
    g.fillAll();

    g.setColour (Palette::text);
    g.setFont (juce::Font (18.0f));
    g.drawText ("Tessivo", juce::Rectangle<int> (20, 15, 200, 24), juce::Justification::centredLeft, true);

    g.setColour (Palette::textMuted);
    g.setFont (juce::Font (12.0f));
    g.drawText ("Real phone monitoring", juce::Rectangle<int> (20, 35, 200, 14), juce::Justification::centredLeft, true);

    // One reading serves the pill and the meter, so they never disagree within a frame.
    const auto state = processorRef.getConnectionState();
    const auto pill = EditorLayout::statusPill (state);
    const auto pillX = w - 155;

    drawPanel (g, juce::Rectangle<int> (pillX, 20, 135, 24).toFloat(), 12.0f, false);
    g.setColour (pill.dot);
    g.fillEllipse ((float) (pillX + 8), 29.0f, 6.0f, 6.0f);
    g.setColour (Palette::text);
    g.setFont (juce::Font (12.0f));
    g.drawText (pill.text, juce::Rectangle<int> (pillX + 20, 20, 115, 24), juce::Justification::centredLeft, true);

    paintPairingCard (g);

    const auto meter = EditorLayout::meterPanel (startButton.getBounds(), w);
    drawPanel (g, meter, 14.0f, false);

    if (state == (int) ConnectionState::Streaming)
    {
        for (const auto& bar : EditorLayout::meterBars (meter, meterPhase))
        {
            g.setColour (bar.colour);
            g.fillRoundedRectangle (bar.area, 1.5f);
        }
    }

    const auto status = updateChecker.getStatus();

    if (isUpdateAvailable (status))
    {
        drawPanel (g, juce::Rectangle<int> (20, h - 48, w - 40, 36).toFloat(), 16.0f, true);

        g.setColour (Palette::accent.withAlpha (0.1f));
        g.fillRoundedRectangle (21.0f, (float) (h - 47), (float) juce::jmax (0, w - 42), 34.0f, 16.0f);

        const auto textWidth = EditorLayout::bannerTextWidth (w);

        g.setColour (Palette::text);
        g.setFont (juce::Font (13.0f, juce::Font::bold));
        g.drawText ("New version available", juce::Rectangle<int> (34, h - 48, textWidth, 18),
                    juce::Justification::centredLeft, true);

        g.setColour (Palette::bannerText);
        g.setFont (juce::Font (11.0f));
        g.drawFittedText (makeDefaultUpdateMessage (status.latestVersion),
                          juce::Rectangle<int> (34, h - 30, textWidth, 18),
                          juce::Justification::centredLeft, 1, 0.0f);
    }
}

void TessivoEditor::paintPairingCard (juce::Graphics& g)
{
    pairingCard.paint (g, juce::Rectangle<int> (20, 60, getWidth() - 40, 190),
                       processorRef.getAdvertisedHost(), processorRef.getToken());
}

void TessivoEditor::resized()
{
    const auto bounds = EditorLayout::placeChildren (getWidth(), getHeight(),
                                                     isUpdateAvailable (updateChecker.getStatus()));

    qualitySelector.setBounds (bounds.quality);
    modeSelector.setBounds (bounds.mode);
    startButton.setBounds (bounds.start);
    checkUpdateButton.setBounds (bounds.checkUpdate);
    dismissButton.setBounds (bounds.dismiss);
    openWebsiteButton.setBounds (bounds.openWebsite);

    refreshUpdateButtons();
}

void TessivoEditor::refreshUpdateButtons()
{
    // One snapshot for all three buttons, so a check ending meanwhile cannot mix two states.
    const auto status = updateChecker.getStatus();
    const auto available = isUpdateAvailable (status);

    checkUpdateButton.setVisible (! available);
    checkUpdateButton.setButtonText (status.state == UpdateState::Checking ? "Checking..." : "Check Update");
    openWebsiteButton.setVisible (available);
    dismissButton.setVisible (available);
}

void TessivoEditor::updateQrCode()
{
    pairingCard.update (processorRef.getPairingLink());
}

void TessivoEditor::timerCallback()
{
    if (EditorLayout::isAutoCheckDue (juce::Time::getMillisecondCounter(), openedAtMs, autoCheckRequested))
    {
        autoCheckRequested = true;
        updateChecker.checkIfDue (wallClockMs());
    }

    if (processorRef.getConnectionState() == (int) ConnectionState::Streaming)
    {
        ++meterPhase;
        startButton.setButtonText ("Stop");
    }
    else
    {
        startButton.setButtonText ("Start");
    }

    updateQrCode();

    const auto available = isUpdateAvailable (updateChecker.getStatus());

    if (available != bannerShown)
    {
        bannerShown = available;
        resized();
    }
    else
    {
        refreshUpdateButtons();
    }

    repaint();
}
