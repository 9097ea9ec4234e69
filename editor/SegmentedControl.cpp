#include "SegmentedControl.h"

#include "Palette.h"

SegmentedControl::SegmentedControl (const juce::String& titleText, juce::StringArray itemTexts)
    : selectedIndex (titleText == "Quality" ? 1 : 0),
      title (titleText),
      items (std::move (itemTexts))
{
}

SegmentedControl::~SegmentedControl() = default;

int SegmentedControl::segmentAt (float x, float width, int numItems) noexcept
{
    if (numItems <= 0 || x < titleWidth || x > width - rightMargin)
        return -1;

    const auto segmentWidth = ((width - titleWidth) - rightMargin) / (float) numItems;
    const auto index = (int) ((x - titleWidth) / segmentWidth);

    // x exactly on the right edge lands one past the last segment.
    return index < numItems ? index : -1;
}

void SegmentedControl::setSelectedIndex (int index)
{
    if (index == selectedIndex || index < 0 || index >= items.size())
        return;

    selectedIndex = index;
    repaint();
}

void SegmentedControl::mouseDown (const juce::MouseEvent& e)
{
    const auto index = segmentAt ((float) e.x, (float) getWidth(), items.size());

    if (index < 0 || index == selectedIndex)
        return;

    selectedIndex = index;
    repaint();

    if (onChange != nullptr)
        onChange (index);
}

void SegmentedControl::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    drawPanel (g, getLocalBounds().toFloat(), 14.0f, false);

    g.setColour (Palette::textMuted);
    g.setFont (juce::Font (12.0f));
    g.drawText (title, juce::Rectangle<int> (12, 0, 60, getHeight()), juce::Justification::centredLeft, true);

    const auto n = items.size();

    if (n == 0)
        return;

    const auto s = ((w - titleWidth) - rightMargin) / (float) n;

    for (int i = 0; i < n; ++i)
    {
        const auto x = titleWidth + (float) i * s;

        if (i == selectedIndex)
        {
            g.setColour (Palette::cherry);
            g.fillRoundedRectangle (x, 8.0f, s, h - 16.0f, 10.0f);
            g.setColour (Palette::text);
        }
        else
        {
            g.setColour (Palette::textMuted);
        }

        g.setFont (juce::Font (12.0f));
        g.drawText (items[i],
                    juce::Rectangle<int> (juce::roundToInt (x), 8, juce::roundToInt (s), juce::roundToInt (h - 16.0f)),
                    juce::Justification::centred, true);
    }
}
