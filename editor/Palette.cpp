#include "Palette.h"

void drawPanel (juce::Graphics& g, juce::Rectangle<float> r, float cornerSize, bool accent)
{
    const auto centreX = r.getX() + r.getWidth() * 0.5f;

    if (accent)
        g.setGradientFill (juce::ColourGradient (Palette::accent.withAlpha (0.18f), centreX, 0.0f,
                                                 juce::Colours::transparentBlack, centreX, r.getHeight(),
                                                 true));
    else
        g.setGradientFill (juce::ColourGradient (Palette::panelTop, 0.0f, 0.0f,
                                                 Palette::panelBottom, 0.0f, r.getHeight(),
                                                 false));

    g.fillRoundedRectangle (r, cornerSize);

    // The hairline sits on pixel centres; a panel thinner than a pixel gets an empty outline.
    g.setColour (accent ? Palette::accentOutline : Palette::panelOutline);
    g.drawRoundedRectangle (r.getX() + 0.5f, r.getY() + 0.5f,
                            juce::jmax (0.0f, r.getWidth() - 1.0f), juce::jmax (0.0f, r.getHeight() - 1.0f),
                            cornerSize, 1.0f);
}
