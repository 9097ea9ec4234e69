#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The plug-in's own editor in a real top-level window on the display, as a DAW shows it. */
class EditorWindow final : public juce::DocumentWindow
{
public:
    /** Opens the plug-in's editor; isOpen tells whether the plug-in gave one. */
    explicit EditorWindow (juce::AudioPluginInstance& plugin);
    ~EditorWindow() override;

    bool isOpen() const { return editor != nullptr; }

    /** What the display shows of the window, the plug-in's own drawing included (X11 only). */
    juce::Image grabPixels();

    /** Moves the pointer to a point of the plug-in's view, through the system's own input (XTest
        on Linux, SendInput on Windows), as a user's hand on the mouse would; false when there is
        no such input here.
    */
    bool movePointerTo (juce::Point<int> inView);

    /** Moves there, then presses and releases the primary button. */
    bool clickAt (juce::Point<int> inView);

    /** Types text on the keyboard into whatever has the focus (printable ASCII), through the
        system's own input as clickAt does; false when there is no such input here. */
    bool typeText (const juce::String& text);

    void closeButtonPressed() override {}

private:
    juce::AudioProcessorEditor* editor = nullptr;
};

/** Makes sure the window-manager atoms that windows set properties with exist on the display,
    as a running window manager would; a bare X server (Xvfb) has none of them. Call it before
    anything connects to the display (the plug-in reads the atoms once, when it first does).
    The returned connection keeps them alive and must stay open while windows are shown.
*/
std::shared_ptr<void> prepareDisplayWithoutWindowManager();

/** The whole screen of the display (the root window), where other programs' windows show too. */
juce::Image grabScreen();

/** The text of the first QR code found in an image, read by zbar; empty when there is none. */
juce::String decodeQrCode (const juce::Image& image);

/** Where Tessivo's window has its App/Browser/Server switch: at the top right of the pairing
    card. A user sees it when the pointer comes over the card. And its Start/Stop button, and the
    server's fields on the card for a server.
*/
namespace TessivoWindow
{
    inline const juce::Point<int> pairingCard { 100, 150 };
    inline const juce::Point<int> appSegment { 353, 88 };
    inline const juce::Point<int> browserSegment { 396, 88 };
    inline const juce::Point<int> serverSegment { 446, 88 };
    inline const juce::Point<int> serverField { 380, 144 };
    inline const juce::Point<int> passwordField { 380, 179 };
    inline const juce::Point<int> startButton { 80, 360 };   // where it is without the update banner

    /** The middles of the Quality selector's segments (Low, Normal, Lossless) and of Mode's
        (Stereo, Mono).
    */
    inline const juce::Point<int> qualitySegments[] { { 116, 290 }, { 168, 290 }, { 220, 290 } };
    inline const juce::Point<int> modeSegments[] { { 375, 290 }, { 453, 290 } };
}
