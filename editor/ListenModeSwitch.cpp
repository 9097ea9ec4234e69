#include "ListenModeSwitch.h"

#include "Palette.h"

namespace
{
    constexpr int rightInset = 30;   // the details column ends 30 px before the card's right edge
    constexpr int top = 18;          // level with the card's first line of text
    constexpr float fontHeight = 11.0f;
    constexpr float cornerSize = 10.0f;
}

ListenModeSwitch::ListenModeSwitch()
{
    setRepaintsOnMouseActivity (false);
}

ListenModeSwitch::~ListenModeSwitch() = default;

juce::Rectangle<int> ListenModeSwitch::pillBounds (int cardWidth) noexcept
{
    return { cardWidth - rightInset - pillWidth, top, pillWidth, pillHeight };
}

juce::Rectangle<int> ListenModeSwitch::segmentBounds (int segment, int cardWidth) noexcept
{
    auto x = pillBounds (cardWidth).getX();

    for (int i = 0; i < segment; ++i)
        x += segmentWidths[i];

    return { x, top, segmentWidths[segment], pillHeight };
}

int ListenModeSwitch::segmentAt (juce::Point<int> point, int cardWidth) noexcept
{
    for (int i = 0; i < numSegments; ++i)
        if (segmentBounds (i, cardWidth).contains (point))
            return i;

    return -1;
}

void ListenModeSwitch::setMode (Mode newMode)
{
    if (newMode != mode)
    {
        mode = newMode;
        repaint();
    }
}

void ListenModeSwitch::paint (juce::Graphics& g)
{
    if (! isShown())
        return;

    const auto pill = pillBounds (getWidth());
    drawPanel (g, pill.toFloat(), cornerSize, false);

    const char* texts[] = { "App", "Browser", "Server" };
    const auto selected = (int) mode;

    g.setFont (juce::Font (fontHeight));

    for (int i = 0; i < numSegments; ++i)
    {
        const auto segment = segmentBounds (i, getWidth());

        if (i == selected)
        {
            g.setColour (Palette::cherry);
            g.fillRoundedRectangle (segment.toFloat().reduced (2.0f), cornerSize - 2.0f);
        }

        g.setColour (i == selected ? Palette::text : Palette::textMuted);
        g.drawText (texts[i], segment, juce::Justification::centred, true);
    }
}

void ListenModeSwitch::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void ListenModeSwitch::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void ListenModeSwitch::mouseDown (const juce::MouseEvent& e)
{
    // A click on the card itself (say on its way to the pill) shows the pill as a hover would.
    if (! hovered)
    {
        hovered = true;
        repaint();
    }

    const auto segment = segmentAt (e.getPosition(), getWidth());

    if (segment < 0)
        return;

    const auto chosen = (Mode) segment;

    if (chosen == mode)
        return;

    mode = chosen;
    repaint();

    if (onChange != nullptr)
        onChange (chosen);
}
