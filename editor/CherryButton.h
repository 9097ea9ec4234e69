#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's push button, painted entirely by itself: a cherry-red gradient (primary) or
    the quiet translucent panel (secondary). The label is the button's text.
*/
class CherryButton final : public juce::Button
{
public:
    CherryButton (const juce::String& label, bool isSecondary);
    ~CherryButton() override;

    bool isSecondary() const noexcept { return secondary; }

protected:
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    const bool secondary;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CherryButton)
};
