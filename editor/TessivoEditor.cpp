#include "TessivoEditor.h"

#include "ControlImageCache.h"
#include "EditorLayout.h"
#include "Palette.h"

namespace
{
    juce::int64 wallClockMs() { return juce::Time::currentTimeMillis(); }

    ListenModeSwitch::Mode modeOf (TessivoProcessor& p)
    {
        if (p.isServerMode())
            return ListenModeSwitch::Mode::server;

        return p.isBrowserMode() ? ListenModeSwitch::Mode::browser : ListenModeSwitch::Mode::app;
    }

    void styleField (juce::TextEditor& field, const juce::String& placeholder)
    {
        field.setFont (juce::Font (12.0f));
        field.setJustification (juce::Justification::centredLeft);
        field.setIndents (0, 2);
        field.setBorder ({});
        field.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
        field.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
        field.setColour (juce::TextEditor::focusedOutlineColourId, Palette::cherry.withAlpha (0.6f));
        field.setColour (juce::TextEditor::textColourId, Palette::text);
        field.setColour (juce::TextEditor::highlightColourId, Palette::cherry.withAlpha (0.5f));
        field.setColour (juce::CaretComponent::caretColourId, Palette::text);
        field.setTextToShowWhenEmpty (placeholder, Palette::textMuted);
        field.setSelectAllWhenFocused (true);
    }

    /** In tenths of a megabyte: at the stream's 24 kB a second the card changes every few
        seconds, not at every poll, so the window's cached layer holds. */
    juce::String sizeText (uint64_t bytes)
    {
        return juce::String ((double) bytes / 1000000.0, 1) + " MB";
    }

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

    qualitySelector.onChange = [this] (int) { selectorClicked(); };
    modeSelector.onChange = [this] (int) { selectorClicked(); };
    showSelections();

    startButton.onClick = [this] { startOrStop(); };

    addAndMakeVisible (checkUpdateButton);

    checkUpdateButton.onClick = [this] {
        updateChecker.checkNow (wallClockMs());
        refreshUpdateButtons();
        repaint();
    };

    addAndMakeVisible (openWebsiteButton);
    addAndMakeVisible (dismissButton);
    openWebsiteButton.setVisible (false);
    dismissButton.setVisible (false);

    // Over the whole pairing card, which it leaves as it is until the pointer comes near.
    addAndMakeVisible (listenModeSwitch);
    listenModeSwitch.setMode (modeOf (processorRef));

    listenModeSwitch.onChange = [this] (ListenModeSwitch::Mode mode) {
        if (mode == ListenModeSwitch::Mode::server)
            processorRef.setServerMode (true);
        else if (processorRef.isServerMode())
            processorRef.setServerMode (false);

        processorRef.setBrowserMode (mode == ListenModeSwitch::Mode::browser);
        serverProblem = {};
        showServerFields (mode == ListenModeSwitch::Mode::server);
        updateQrCode();
        repaint();
    };

    openWebsiteButton.onClick = [this] {
        const auto status = updateChecker.getStatus();
        juce::URL (status.downloadUrl.isNotEmpty() ? status.downloadUrl : juce::String (productWebsiteUrl))
            .launchInDefaultBrowser();
    };

    dismissButton.onClick = [this] {
        updateChecker.dismissCurrentUpdate();
        refreshUpdateButtons();
        resized();
        repaint();
    };

    // Each control keeps a picture of itself over the window's layer (the control owns it).
    for (auto* control : getChildren())
        control->setCachedComponentImage (new ControlImageCache (*control, layer));

    // The server's fields draw themselves (a caret blinks in them); hidden but in server mode.
    styleField (serverField, "https://host:8443/mix.mp3");
    styleField (passwordField, "source password");
    serverField.setText (processorRef.getServer().getSavedAddress(), false);
    serverField.onTextChange = [this] { refreshPasswordHint(); };
    serverField.onReturnKey = [this] { passwordField.grabKeyboardFocus(); };
    passwordField.onReturnKey = [this] { if (! processorRef.getServer().isStarted()) startOrStopSending(); };
    addChildComponent (serverField);
    addChildComponent (passwordField);
    refreshPasswordHint();
    showServerFields (processorRef.isServerMode());

    updateQrCode();
    startTimerHz (30);
}

TessivoEditor::~TessivoEditor()
{
    stopTimer();
}

void TessivoEditor::showServerFields (bool show)
{
    serverField.setVisible (show);
    passwordField.setVisible (show);
}

void TessivoEditor::refreshPasswordHint()
{
    // The password is never shown once given: the field says whether one is kept.
    const auto kept = processorRef.getServer().hasSavedPassword (serverField.getText());
    passwordField.setTextToShowWhenEmpty (kept ? "kept (type to change)" : "source password", Palette::textMuted);
    passwordField.repaint();
}

void TessivoEditor::startOrStopSending()
{
    auto& server = processorRef.getServer();

    if (server.isStarted())
    {
        server.stop();
        startButton.setButtonText ("Start");
        return;
    }

    serverProblem = server.start (serverField.getText(), passwordField.getText());

    if (serverProblem.isEmpty())
    {
        // Out of the window's memory once handed over.
        passwordField.clear();
        refreshPasswordHint();
        startButton.setButtonText ("Stop");
    }

    updateQrCode();
    repaint();
}

void TessivoEditor::startOrStop()
{
    if (processorRef.isServerMode())
    {
        startOrStopSending();
        return;
    }

    const auto s = processorRef.getConnectionState();

    if (! processorRef.isBrowserMode())
    {
        if (s == ConnectionState::Waiting)
            return;

        processorRef.setStreaming (s != ConnectionState::Streaming);
        startButton.setButtonText (s == ConnectionState::Streaming ? "Start" : "Stop");
        return;
    }

    // Browsers listen too: Stop silences every listener, Start brings the mix back to all.
    const auto stop = s == ConnectionState::Streaming || processorRef.isBrowserAudioOn();

    if (s != ConnectionState::Waiting)
        processorRef.setStreaming (! stop);

    processorRef.setBrowserAudio (! stop);
    startButton.setButtonText (stop ? "Start" : "Stop");
}

void TessivoEditor::selectorClicked()
{
    if (processorRef.isBrowserMode())
    {
        processorRef.setBrowserQuality ((QualityMode) qualitySelector.getSelectedIndex());
        processorRef.setBrowserMono (modeSelector.getSelectedIndex() == EditorLayout::monoSegment);
        return;
    }

    // What the app receives is the phone's choice and the bus's: the selection goes back to it.
    appNoteUntilMs = juce::Time::getMillisecondCounter() + EditorLayout::appSelectorsNoteMs;
    showSelections();
    repaint();
}

void TessivoEditor::showSelections()
{
    if (processorRef.isBrowserMode())
    {
        qualitySelector.setSelectedIndex ((int) processorRef.getBrowserQuality());
        modeSelector.setSelectedIndex (processorRef.isBrowserMono() ? EditorLayout::monoSegment : EditorLayout::stereoSegment);
        return;
    }

    const auto configured = processorRef.hasPhoneConfigured();
    qualitySelector.setSelectedIndex ((int) (configured ? processorRef.getPhoneQuality() : QualityMode::Normal));
    modeSelector.setSelectedIndex (configured && processorRef.getNumChannelsSeen() == 1 ? EditorLayout::monoSegment
                                                                                        : EditorLayout::stereoSegment);
}

//==============================================================================
bool TessivoEditor::Look::operator== (const Look& other) const
{
    return state == other.state && host == other.host && token == other.token && qrText == other.qrText
        && banner == other.banner && latestVersion == other.latestVersion && startBounds == other.startBounds
        && browser == other.browser && feedingBrowsers == other.feedingBrowsers && browserPort == other.browserPort
        && listeners == other.listeners && browserProblem == other.browserProblem
        && appSelectorsNote == other.appSelectorsNote
        && server == other.server && sendingToServer == other.sendingToServer && serverTrouble == other.serverTrouble
        && serverStatus == other.serverStatus && serverSent == other.serverSent && serverHint == other.serverHint;
}

TessivoEditor::Look TessivoEditor::currentLook() const
{
    Look look;
    look.state = processorRef.getConnectionState();
    look.host = processorRef.getAdvertisedHost();
    look.token = processorRef.getToken();
    look.qrText = pairingCard.getQrText();

    const auto status = updateChecker.getStatus();
    look.banner = isUpdateAvailable (status);

    if (look.banner)
        look.latestVersion = status.latestVersion;

    look.startBounds = startButton.getBounds();

    if (processorRef.isBrowserMode())
    {
        look.browser = true;
        look.feedingBrowsers = processorRef.isFeedingBrowsers();
        look.browserPort = processorRef.getBrowserPort();
        look.listeners = processorRef.getBrowserListeners();
        look.browserProblem = processorRef.getBrowserProblem();
    }
    else
    {
        // Signed, so that a wrap of the counter does not matter.
        look.appSelectorsNote = (juce::int32) (appNoteUntilMs - juce::Time::getMillisecondCounter()) > 0;
    }

    if (processorRef.isServerMode())
    {
        auto& server = processorRef.getServer();
        const auto sent = server.getStatus();
        look.server = true;
        look.sendingToServer = sent.state == SendState::sending;

        if (serverProblem.isNotEmpty())
        {
            look.serverStatus = serverProblem;
            look.serverTrouble = true;
        }
        else if (! server.isStarted())
        {
            look.serverStatus = "Your Icecast mount and password, then Start";
        }
        else
        {
            look.serverStatus = SendStates::describe (sent.state, sent.server);
            look.serverTrouble = SendStates::isProblem (sent.state);
        }

        if (server.isStarted())
            look.serverSent = sizeText (sent.bytesSent)
                + (sent.droppedSeconds > 0.0 ? ", " + juce::String (sent.droppedSeconds, 1) + " s dropped" : juce::String (", none dropped"));
        else
            look.serverSent = "-";

        if (server.isUnencrypted())
            look.serverHint = "Plain http: the password crosses the network unencrypted.";
        else if (server.isStarted() && server.getPasswordPlace() != SecretStore::Where::none)
            look.serverHint = "Password kept by " + SecretStore::describe (server.getPasswordPlace()) + ".";
        else
            look.serverHint = "Any phone plays the QR code's link, anywhere.";
    }

    return look;
}

void TessivoEditor::paint (juce::Graphics& g)
{
    // One reading serves every part, so they never disagree within a frame.
    const auto look = currentLook();

    if (! drawingFromCache)
    {
        paintPanels (g, look);
        paintMeterBars (g, look);
        paintBanner (g, look);
        return;
    }

    if (look != layerLook)
    {
        layer.invalidate();
        layerLook = look;
    }

    layer.draw (g, getWidth(), getHeight(), [&] (juce::Graphics& layerContext) {
        paintPanels (layerContext, look);
        paintBanner (layerContext, look);
    });

    // After the banner rather than before it: the two share no pixel.
    paintMeterBars (g, look);
}

void TessivoEditor::paintPanels (juce::Graphics& g, const Look& look)
{
    const auto w = getWidth();

    g.setGradientFill (juce::ColourGradient (Palette::backgroundCentre, (float) w * 0.5f, 0.0f,
                                             Palette::backgroundEdge, (float) w * 0.5f, (float) getHeight() * 1.2f,
                                             true));
    g.fillAll();

    g.setColour (Palette::text);
    g.setFont (juce::Font (18.0f));
    g.drawText ("Tessivo", juce::Rectangle<int> (20, 15, 200, 24), juce::Justification::centredLeft, true);

    g.setColour (Palette::textMuted);
    g.setFont (juce::Font (12.0f));
    g.drawText ("Real phone monitoring", juce::Rectangle<int> (20, 35, 200, 14), juce::Justification::centredLeft, true);

    const auto pill = EditorLayout::statusPill (look.state);
    const auto pillX = w - 155;

    drawPanel (g, juce::Rectangle<int> (pillX, 20, 135, 24).toFloat(), 12.0f, false);
    g.setColour (pill.dot);
    g.fillEllipse ((float) (pillX + 8), 29.0f, 6.0f, 6.0f);
    g.setColour (Palette::text);
    g.setFont (juce::Font (12.0f));
    g.drawText (pill.text, juce::Rectangle<int> (pillX + 20, 20, 115, 24), juce::Justification::centredLeft, true);

    paintPairingCard (g, look);

    drawPanel (g, EditorLayout::meterPanel (look.startBounds, w), 14.0f, false);
}

void TessivoEditor::paintPairingCard (juce::Graphics& g, const Look& look)
{
    const auto card = EditorLayout::pairingCard (getWidth());

    if (look.server)
        pairingCard.paintForServer (g, card, { look.serverStatus, look.serverTrouble, look.serverSent, look.serverHint });
    else if (look.browser)
        pairingCard.paintForBrowsers (g, card, { look.host, look.browserPort, look.listeners, look.browserProblem });
    else
        pairingCard.paint (g, card, look.host, look.token, look.appSelectorsNote ? PairingCard::appSelectorsNote : "");
}

void TessivoEditor::paintMeterBars (juce::Graphics& g, const Look& look)
{
    if (! look.isActive())
        return;

    const auto bars = EditorLayout::meterBars (EditorLayout::meterPanel (look.startBounds, getWidth()), meterPhase);

    if (! drawingFromCache)
    {
        for (const auto& bar : bars)
        {
            g.setColour (bar.colour);
            g.fillRoundedRectangle (bar.area, 1.5f);
        }

        return;
    }

    // One fill per colour rather than per bar: the bars share no pixel, so the pixels are the same.
    for (const auto& colour : { Palette::green, Palette::amber, Palette::accent })
    {
        juce::Path shapes;

        for (const auto& bar : bars)
            if (bar.colour == colour)
                shapes.addRoundedRectangle (bar.area, 1.5f);

        g.setColour (colour);
        g.fillPath (shapes);
    }
}

void TessivoEditor::paintBanner (juce::Graphics& g, const Look& look)
{
    if (! look.banner)
        return;

    const auto w = getWidth();
    const auto h = getHeight();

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
    g.drawFittedText (makeDefaultUpdateMessage (look.latestVersion),
                      juce::Rectangle<int> (34, h - 30, textWidth, 18),
                      juce::Justification::centredLeft, 1, 0.0f);
}

void TessivoEditor::setDrawingFromCache (bool shouldUseCache)
{
    drawingFromCache = shouldUseCache;

    for (auto* control : getChildren())
        if (auto* cache = dynamic_cast<ControlImageCache*> (control->getCachedComponentImage()))
            cache->setEnabled (shouldUseCache);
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
    listenModeSwitch.setBounds (EditorLayout::pairingCard (getWidth()));
    serverField.setBounds (PairingCard::fieldBounds (EditorLayout::pairingCard (getWidth()), 0));
    passwordField.setBounds (PairingCard::fieldBounds (EditorLayout::pairingCard (getWidth()), 1));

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
    if (processorRef.isServerMode())
        pairingCard.update (processorRef.getServer().getListenerLink());
    else
        pairingCard.update (processorRef.isBrowserMode() ? processorRef.getBrowserLink() : processorRef.getPairingLink());
}

void TessivoEditor::timerCallback()
{
    if (EditorLayout::isAutoCheckDue (juce::Time::getMillisecondCounter(), openedAtMs, autoCheckRequested))
    {
        autoCheckRequested = true;
        updateChecker.checkIfDue (wallClockMs());
    }

    const auto phoneStreaming = processorRef.getConnectionState() == ConnectionState::Streaming;
    const auto browsers = processorRef.isBrowserMode();
    const auto server = processorRef.isServerMode();
    const auto sending = server && processorRef.getServer().isStarted();

    if (phoneStreaming || (browsers && processorRef.isFeedingBrowsers())
        || (sending && processorRef.getServer().getStatus().state == SendState::sending))
        ++meterPhase;

    if (server)
        startButton.setButtonText (sending ? "Stop" : "Start");
    else
        startButton.setButtonText (phoneStreaming || (browsers && processorRef.isBrowserAudioOn()) ? "Stop" : "Start");

    listenModeSwitch.setMode (modeOf (processorRef));
    showServerFields (server);
    showSelections();

    // The password is kept once the server took it: the field says so from then on.
    if (sending && processorRef.getServer().getPasswordPlace() != shownPasswordPlace)
    {
        shownPasswordPlace = processorRef.getServer().getPasswordPlace();
        refreshPasswordHint();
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

    // Only what changed goes to the screen: everything after a change of what the layer shows,
    // else the meter's bars while they move.
    const auto look = currentLook();

    if (look != polledLook)
    {
        polledLook = look;
        repaint();
    }
    else if (look.isActive())
    {
        repaint (EditorLayout::meterBarsArea (EditorLayout::meterPanel (look.startBounds, getWidth())));
    }
}
