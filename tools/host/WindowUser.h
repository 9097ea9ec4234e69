#pragma once

#include "EditorWindow.h"

#include "cli/CommandLine.h"

#include <atomic>
#include <utility>

/** A user at the plug-in's window, doing in it what the host's run is told to, as a user would:
    reads the QR code as a phone's camera would, switches to Browser (or off and on again) and
    clicks the Quality and Mode asked for, chooses Server and types its address and password,
    clicks Start/Stop, or just keeps the window open. Each act opens the window and closes it
    after; what it read is printed, as the run's output.
*/
class WindowUser
{
public:
    /** options: the run's (--click-quality, --click-mode, --server, --screenshot ...). */
    WindowUser (const CommandLine& options, const std::atomic<bool>& stop);

    /** Reads the QR code in the window, looking again until there is one (or a minute has
        passed); the link, with the picture it was read from.
    */
    std::pair<juce::String, juce::Image> scanPairingLink (juce::AudioPluginInstance&);

    /** Opens the window, lets its timer run for a second, and gives what it showed. */
    juce::Image showBriefly (juce::AudioPluginInstance&);

    /** Keeps the window open for that long (or until stopped); false when there was none. */
    bool showFor (juce::AudioPluginInstance&, double seconds);

    /** Clicks the App/Browser switch over to Browser (the pointer over the card first, where the
        switch shows), then the selectors asked for, and reads the browser link back from the
        QR code (Linux; elsewhere another program reads the screen), printed as linkLabel.
        offFirst: a click on App first, as a user switching browser mode off and on again; the
        link is then printed as "... again".
    */
    bool switchToBrowser (juce::AudioPluginInstance&, bool offFirst = false, const juce::String& linkLabel = "browser link");

    /** Chooses Server on the card, types the address and the password (from
        --server-password-file) into its fields and clicks Start; reads the listeners' link back
        from the QR code (Linux).
    */
    bool sendToServer (juce::AudioPluginInstance&);

    /** Clicks the Start/Stop button. */
    bool clickStartStop (juce::AudioPluginInstance&);

private:
    bool clickSelectors (EditorWindow&);
    std::pair<juce::String, juce::Image> waitForLink (EditorWindow&, const juce::String& startingWith);

    const CommandLine& options;
    const std::atomic<bool>& stop;
    int startStopClicks = 0;

    static constexpr double firstLookMs = 1000.0;   // the window's timer has drawn it by then, on an idle machine
    static constexpr double lookAgainMs = 200.0;
    static constexpr double longestScanMs = 60000.0;   // a busy machine or a sanitizer's build draws it late
    static constexpr int settleMs = 500;               // a window just opened, before the first click
    static constexpr int offForMs = 500;               // long enough for an open page to see its stream close
    static constexpr int betweenClicksMs = 100;
    static constexpr double longestLinkWaitMs = 10000.0;
};
