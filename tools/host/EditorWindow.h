#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The plug-in's own editor in a real top-level window on the display, as a DAW shows it. */
class EditorWindow final : public juce::DocumentWindow
{
public:
    /** Opens the plug-in's editor; isOpen tells whether the plug-in gave one. */
    explicit EditorWindow (juce::AudioPluginInstance& plugin);
    ~EditorWindow() override;

    bool isOpen() const   { return editor != nullptr; }

    /** What the display shows of the window, the plug-in's own drawing included (X11 only). */
    juce::Image grabPixels();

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
