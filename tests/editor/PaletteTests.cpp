#include <gtest/gtest.h>

#include "editor/Palette.h"
#include "testkit/RenderProbe.h"

namespace
{
    juce::Image paint (std::function<void (juce::Graphics&)> draw, int w = 300, int h = 300)
    {
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        draw (g);
        return image;
    }
}

TEST (Palette, PlainPanelGradientRunsFromTheTopOfThePaintedComponent)
{
    const auto image = paint ([] (juce::Graphics& g) {
        drawPanel (g, { 20.0f, 0.0f, 100.0f, 40.0f }, 14.0f, false);
        drawPanel (g, { 20.0f, 200.0f, 100.0f, 40.0f }, 14.0f, false);
    });

    // 10 rows into each panel: the upper one is a quarter of the way down its gradient, the lower
    // one lies past the gradient's end and shows the bottom colour.
    const auto upper = image.getPixelAt (70, 10);
    const auto lower = image.getPixelAt (70, 210);
    const auto expectedUpper = juce::Colours::black.overlaidWith (Palette::panelTop.interpolatedWith (Palette::panelBottom, 10.5f / 40.0f));
    const auto expectedLower = juce::Colours::black.overlaidWith (Palette::panelBottom);

    EXPECT_TRUE (RenderProbe::isNear (upper, expectedUpper, 2)) << RenderProbe::describe (upper);
    EXPECT_TRUE (RenderProbe::isNear (lower, expectedLower, 1)) << RenderProbe::describe (lower);
    EXPECT_GT (upper.getGreen(), lower.getGreen() + 10);
}

TEST (Palette, AccentPanelGlowsFromTheTopEdgeAndHasTheAccentOutline)
{
    const auto image = paint ([] (juce::Graphics& g) {
        drawPanel (g, { 20.0f, 10.0f, 200.0f, 190.0f }, 20.0f, true);
    });

    const auto nearCentreTop = image.getPixelAt (120, 30);
    const auto farCorner = image.getPixelAt (210, 190);

    // Near the glow's centre (120, 0) the fill is accent at about 18 %; far from it, transparent.
    EXPECT_GT (nearCentreTop.getRed(), 30);
    EXPECT_LT (nearCentreTop.getGreen(), 10);
    EXPECT_LE (farCorner.getRed(), 1);

    // The hairline along the bottom edge, beyond the glow's reach.
    const auto outline = image.getPixelAt (120, 199);
    EXPECT_TRUE (RenderProbe::isNear (outline, juce::Colours::black.overlaidWith (Palette::accentOutline), 2))
        << RenderProbe::describe (outline);
    EXPECT_EQ (image.getPixelAt (120, 200).getARGB(), 0xff000000u);
}

TEST (Palette, APanelThinnerThanAPixelStaysInItsPlace)
{
    for (auto size : { 0.0f, 0.5f, 0.99f })
    {
        const auto image = paint ([size] (juce::Graphics& g) {
            drawPanel (g, { 10.0f, 10.0f, size, size }, 14.0f, false);
            drawPanel (g, { 40.0f, 10.0f, size, 30.0f }, 14.0f, true);
        },
                                  80, 50);

        const juce::Rectangle<int> allowed[] { { 8, 8, 4, 4 }, { 38, 8, 4, 34 } };

        for (int y = 0; y < 50; ++y)
        {
            for (int x = 0; x < 80; ++x)
            {
                if (allowed[0].contains (x, y) || allowed[1].contains (x, y))
                    continue;

                ASSERT_EQ (image.getPixelAt (x, y).getARGB(), 0xff000000u) << "size " << size << " at " << x << ", " << y;
            }
        }
    }
}
