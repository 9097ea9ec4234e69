#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Which way a phone listens, chosen on the pairing card: with the Tessivo app (the card's QR
    code holds the pairing link) or in the phone's browser (it holds the browser link).

    It lies over the whole card and draws its two-segment pill, "App" and "Browser", only while
    the pointer is over the card or once the browser is chosen: the card looks as it always has
    until someone reaches for it.
*/
class ListenModeSwitch final : public juce::Component
{
public:
    enum class Mode { app, browser };

    ListenModeSwitch();
    ~ListenModeSwitch() override;

    /** Called with the new mode after a click on the other segment. */
    std::function<void (Mode)> onChange;

    /** The mode as the processor has it (polled): shown without calling onChange. */
    void setMode (Mode);
    Mode getMode() const noexcept               { return mode; }

    /** The pill is drawn (and takes clicks). */
    bool isShown() const noexcept               { return hovered || mode == Mode::browser; }

    /** Where the pill sits within a card of the given size, and the segment under a point of it
        (-1 outside): 0 "App", 1 "Browser".
    */
    static juce::Rectangle<int> pillBounds (int cardWidth) noexcept;
    static int segmentAt (juce::Point<int> point, int cardWidth) noexcept;

    static constexpr int pillWidth = 96, pillHeight = 20;
    static constexpr int appSegmentWidth = 38;

    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    Mode mode = Mode::app;
    bool hovered = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ListenModeSwitch)
};
