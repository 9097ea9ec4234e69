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

int ListenModeSwitch::segmentAt (juce::Point<int> point, int cardWidth) noexcept
{
    const auto pill = pillBounds (cardWidth);

    if (! pill.contains (point))
        return -1;

    return point.x < pill.getX() + appSegmentWidth ? 0 : 1;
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

    const juce::Rectangle<int> segments[] = { pill.withWidth (appSegmentWidth),
                                              pill.withTrimmedLeft (appSegmentWidth) };
    const char* texts[] = { "App", "Browser" };
    const auto selected = mode == Mode::app ? 0 : 1;

    g.setFont (juce::Font (fontHeight));

    for (int i = 0; i < 2; ++i)
    {
        if (i == selected)
        {
            g.setColour (Palette::cherry);
            g.fillRoundedRectangle (segments[i].toFloat().reduced (2.0f), cornerSize - 2.0f);
        }

        g.setColour (i == selected ? Palette::text : Palette::textMuted);
        g.drawText (texts[i], segments[i], juce::Justification::centred, true);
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

    const auto chosen = segment == 0 ? Mode::app : Mode::browser;

    if (chosen == mode)
        return;

    mode = chosen;
    repaint();

    if (onChange != nullptr)
        onChange (chosen);
}
