#include "WindowUser.h"

#include "HostOutput.h"

using HostOutput::print;

namespace
{
    void dispatchFor (int ms)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    }

    double nowMs()
    {
        return juce::Time::getMillisecondCounterHiRes();
    }
}

WindowUser::WindowUser (const CommandLine& o, const std::atomic<bool>& s) : options (o), stop (s) {}

std::pair<juce::String, juce::Image> WindowUser::scanPairingLink (juce::AudioPluginInstance& plugin)
{
    EditorWindow window (plugin);

    if (! window.isOpen())
        return {};

    const auto started = nowMs();
    dispatchFor ((int) firstLookMs);

    for (;;)
    {
        auto picture = window.grabPixels();
        auto link = decodeQrCode (picture);

        if (link.isNotEmpty() || stop || nowMs() - started > longestScanMs)
            return { link, picture };

        dispatchFor ((int) lookAgainMs);
    }
}

juce::Image WindowUser::showBriefly (juce::AudioPluginInstance& plugin)
{
    EditorWindow window (plugin);

    if (! window.isOpen())
        return {};

    dispatchFor ((int) firstLookMs);
    return window.grabPixels();
}

bool WindowUser::showFor (juce::AudioPluginInstance& plugin, double seconds)
{
    EditorWindow window (plugin);
    print (window.isOpen() ? "editor: open" : "editor: none");
    const auto end = nowMs() + 1000.0 * seconds;

    while (nowMs() < end && ! stop)
        dispatchFor (20);

    return window.isOpen();
}

bool WindowUser::switchToBrowser (juce::AudioPluginInstance& plugin, bool offFirst, const juce::String& linkLabel)
{
    EditorWindow window (plugin);

    if (! window.isOpen())
        return false;

    dispatchFor (settleMs);
    window.movePointerTo (TessivoWindow::pairingCard);

    if (offFirst)
    {
        if (! window.clickAt (TessivoWindow::appSegment))
        {
            print ("browser mode: no pointer input on this display");
            return false;
        }

        dispatchFor (offForMs);
    }

    if (! window.clickAt (TessivoWindow::browserSegment))
    {
        print ("browser mode: no pointer input on this display");
        return false;
    }

    print (offFirst ? "browser mode: off and on again" : "browser mode: clicked");

    // Then the selectors, as the user would choose how browsers hear the mix.
    if (! offFirst && ! clickSelectors (window))
        return false;

#if JUCE_LINUX
    const auto [link, picture] = waitForLink (window, "http://");
    print (linkLabel + (offFirst ? " again: " : ": ") + (link.startsWith ("http://") ? link : "no browser link found in the window"));

    if (options.has ("--screenshot") && picture.isValid() && ! offFirst && linkLabel == "browser link")
        print ("screenshot: " + HostOutput::saveScreenshot (options, picture).getFullPathName());

    return link.startsWith ("http://");
#else
    juce::ignoreUnused (linkLabel);
    return true;
#endif
}

bool WindowUser::clickSelectors (EditorWindow& window)
{
    const struct
    {
        const char* option;
        juce::StringArray items;
        const juce::Point<int>* points;
    } selectors[] = {
        { "--click-quality", { "Low", "Normal", "Lossless" }, TessivoWindow::qualitySegments },
        { "--click-mode", { "Stereo", "Mono" }, TessivoWindow::modeSegments }
    };

    for (const auto& [option, items, points] : selectors)
    {
        if (! options.has (option))
            continue;

        const auto index = items.indexOf (juce::String (options.text (option)));
        dispatchFor (betweenClicksMs);

        if (! window.clickAt (points[index]))
            return false;

        print (juce::String (option).substring (2) + ": " + items[index]);
    }

    return true;
}

bool WindowUser::sendToServer (juce::AudioPluginInstance& plugin)
{
    const auto password = HostOutput::fileFrom (options, "--server-password-file").loadFileAsString().upToFirstOccurrenceOf ("\n", false, false).trimCharactersAtEnd ("\r");

    if (password.isEmpty())
    {
        print ("server: no password in the --server-password-file");
        return false;
    }

    EditorWindow window (plugin);

    if (! window.isOpen())
        return false;

    dispatchFor (settleMs);
    window.movePointerTo (TessivoWindow::pairingCard);

    // The field selects all it holds when clicked: what is typed replaces it.
    const auto typed = window.clickAt (TessivoWindow::serverSegment)
        && window.clickAt (TessivoWindow::serverField) && window.typeText (juce::String (options.text ("--server")))
        && window.clickAt (TessivoWindow::passwordField) && window.typeText (password)
        && window.clickAt (TessivoWindow::startButton);

    if (! typed)
    {
        print ("server: no pointer or keyboard input on this display");
        return false;
    }

    print ("server: started");

#if JUCE_LINUX
    const auto [link, picture] = waitForLink (window, "http");
    print ("server link: " + (link.startsWith ("http") ? link : "no listeners' link found in the window"));

    if (options.has ("--screenshot") && picture.isValid())
        print ("screenshot: " + HostOutput::saveScreenshot (options, picture).getFullPathName());

    return link.startsWith ("http");
#else
    return true;
#endif
}

std::pair<juce::String, juce::Image> WindowUser::waitForLink (EditorWindow& window, const juce::String& startingWith)
{
    juce::String link;
    juce::Image picture;
    const auto deadline = nowMs() + longestLinkWaitMs;

    while (! link.startsWith (startingWith) && nowMs() < deadline && ! stop)
    {
        dispatchFor (betweenClicksMs);
        picture = window.grabPixels();
        link = decodeQrCode (picture);
    }

    return { link, picture };
}

bool WindowUser::clickStartStop (juce::AudioPluginInstance& plugin)
{
    EditorWindow window (plugin);

    if (! window.isOpen())
        return false;

    dispatchFor (settleMs);

    if (! window.clickAt (TessivoWindow::startButton))
        return false;

    dispatchFor (betweenClicksMs);
    print ("start/stop: clicked (" + juce::String (++startStopClicks) + ")");
    return true;
}
