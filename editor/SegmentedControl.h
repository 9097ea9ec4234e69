#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A titled one-of-N selector: the title at the left, then a row of equal segments with the
    selected one filled in cherry red. A click on another segment selects it.
*/
class SegmentedControl final : public juce::Component
{
public:
    /** A control titled exactly "Quality" starts on its second item, any other on its first. */
    SegmentedControl (const juce::String& titleText, juce::StringArray itemTexts);
    ~SegmentedControl() override;

    /** Called with the new index after a click has changed the selection. */
    std::function<void (int)> onChange;

    int getSelectedIndex() const noexcept { return selectedIndex; }

    /** Shows index as selected (repainting only when it changes), as the owner's state says;
        onChange is not called.
    */
    void setSelectedIndex (int index);
    const juce::String& getTitle() const noexcept { return title; }

    /** The segment under x in a control of the given width, or -1 for the title strip, the
        right margin or a control without items.
    */
    static int segmentAt (float x, float width, int numItems) noexcept;

    static constexpr float titleWidth = 70.0f;
    static constexpr float rightMargin = 8.0f;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    int selectedIndex;
    juce::String title;
    juce::StringArray items;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SegmentedControl)
};
