#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Which way a phone listens, chosen on the pairing card: with the Tessivo app (the card's QR
    code holds the pairing link), in the phone's browser (it holds the browser link), or from a
    streaming server, anywhere (it holds the server's link for listeners).

    It lies over the whole card and draws its pill, "App", "Browser" and "Server", only while
    the pointer is over the card or once another than the app is chosen: the card looks as it
    always has until someone reaches for it.
*/
class ListenModeSwitch final : public juce::Component
{
public:
    enum class Mode
    {
        app,
        browser,
        server
    };

    ListenModeSwitch();
    ~ListenModeSwitch() override;

    /** Called with the new mode after a click on the other segment. */
    std::function<void (Mode)> onChange;

    /** The mode as the processor has it (polled): shown without calling onChange. */
    void setMode (Mode);
    Mode getMode() const noexcept { return mode; }

    /** The pill is drawn (and takes clicks). */
    bool isShown() const noexcept { return hovered || mode != Mode::app; }

    /** Where the pill sits within a card of the given size, each segment of it, and the segment
        under a point of it (-1 outside): 0 "App", 1 "Browser", 2 "Server".
    */
    static juce::Rectangle<int> pillBounds (int cardWidth) noexcept;
    static juce::Rectangle<int> segmentBounds (int segment, int cardWidth) noexcept;
    static int segmentAt (juce::Point<int> point, int cardWidth) noexcept;

    static constexpr int numSegments = 3;
    static constexpr int segmentWidths[numSegments] = { 34, 52, 48 };
    static constexpr int pillWidth = 134, pillHeight = 20;

    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    Mode mode = Mode::app;
    bool hovered = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ListenModeSwitch)
};
