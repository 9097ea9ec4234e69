#include "CherryButton.h"

#include "Palette.h"

CherryButton::CherryButton (const juce::String& label, bool isSecondary)
    : juce::Button (label), secondary (isSecondary)
{
    setButtonText (label);
}

CherryButton::~CherryButton() = default;

void CherryButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    constexpr float cornerSize = 14.0f;
    const auto b = getLocalBounds().toFloat();

    if (secondary)
    {
        drawPanel (g, b, cornerSize, false);

        if (shouldDrawButtonAsDown || shouldDrawButtonAsHighlighted)
        {
            g.setColour (juce::Colours::white.withAlpha (shouldDrawButtonAsDown ? 0.08f : 0.04f));
            g.fillRoundedRectangle (b, cornerSize);
        }
    }
    else
    {
        // Pressed looks like hovered: the press is confirmed by the label changing.
        auto top = Palette::accent;
        auto middle = Palette::cherry;
        auto bottom = Palette::cherryDark;

        if (shouldDrawButtonAsHighlighted)
        {
            top = top.brighter (0.1f);
            middle = middle.brighter (0.1f);
            bottom = bottom.brighter (0.1f);
        }

        juce::ColourGradient fill (top, 0.0f, 0.0f, bottom, 0.0f, b.getHeight(), false);
        fill.addColour (0.45, middle);
        g.setGradientFill (fill);
        g.fillRoundedRectangle (b, cornerSize);
    }

    g.setColour (Palette::text);
    g.setFont (juce::Font (14.0f));
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, true);
}
