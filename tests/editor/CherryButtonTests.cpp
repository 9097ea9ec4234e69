#include <gtest/gtest.h>

#include "editor/CherryButton.h"
#include "editor/Palette.h"
#include "testkit/RenderProbe.h"

namespace
{
    juce::Image renderInState (CherryButton& button, juce::Button::ButtonState state)
    {
        button.setState (state);
        return RenderProbe::render (button);
    }

    /** The primary look's three stops: top at 0, middle at 0.45, bottom at 1. */
    juce::Colour primaryColourAt (float proportion, bool brightened)
    {
        auto top = Palette::accent, middle = Palette::cherry, bottom = Palette::cherryDark;

        if (brightened)
        {
            top = top.brighter (0.1f);
            middle = middle.brighter (0.1f);
            bottom = bottom.brighter (0.1f);
        }

        return proportion < 0.45f ? top.interpolatedWith (middle, proportion / 0.45f)
                                  : middle.interpolatedWith (bottom, (proportion - 0.45f) / 0.55f);
    }
}

TEST (CherryButton, BrighteningFollowsTheLibraryRule)
{
    // Every channel c becomes 255 - (255 - c) / 1.1, truncated; the hover look relies on it.
    for (auto colour : { Palette::accent, Palette::cherry, Palette::cherryDark })
    {
        const auto brighter = [] (juce::uint8 c) { return (juce::uint8) (255.0 - (255.0 - c) / 1.1); };
        const auto expected = juce::Colour (brighter (colour.getRed()), brighter (colour.getGreen()), brighter (colour.getBlue()));
        EXPECT_EQ (colour.brighter (0.1f), expected) << RenderProbe::describe (colour);
    }
}

TEST (CherryButton, PrimaryLookIsTheThreeStopCherryGradient)
{
    CherryButton button ("Start", false);
    button.setBounds (0, 0, 120, 40);

    const struct
    {
        juce::Button::ButtonState state;
        bool brightened;
    } cases[] = {
        { juce::Button::buttonNormal, false },
        { juce::Button::buttonOver, true },
        { juce::Button::buttonDown, true },   // pressed looks like hovered
    };

    for (const auto& c : cases)
    {
        const auto image = renderInState (button, c.state);

        // Column 100 is clear of the centred label and of the rounded corners from y 2 to 37.
        for (int y : { 2, 10, 18, 30, 37 })
        {
            const auto expected = primaryColourAt (((float) y + 0.5f) / 40.0f, c.brightened);
            const auto actual = image.getPixelAt (100, y);
            EXPECT_TRUE (RenderProbe::isNear (actual, expected, 3))
                << "state " << (int) c.state << " y " << y << ": " << RenderProbe::describe (actual)
                << ", expected " << RenderProbe::describe (expected);
        }

        const auto label = RenderProbe::compareText (image, image.getBounds(), "Start", juce::Font (14.0f),
                                                     image.getBounds(), juce::Justification::centred, Palette::text);
        EXPECT_TRUE (label.matches()) << label.mismatches << " of " << label.expectedInk;
    }
}

TEST (CherryButton, SecondaryLookIsThePlainPanelWithAHoverAndPressOverlay)
{
    CherryButton button ("Dismiss", true);
    button.setBounds (0, 0, 120, 40);

    juce::Image panelOnly (juce::Image::ARGB, 120, 40, true);
    {
        juce::Graphics g (panelOnly);
        g.fillAll (juce::Colours::black);
        drawPanel (g, { 0.0f, 0.0f, 120.0f, 40.0f }, 14.0f, false);
    }

    const struct
    {
        juce::Button::ButtonState state;
        float overlay;
    } cases[] = {
        { juce::Button::buttonNormal, 0.0f },
        { juce::Button::buttonOver, 0.04f },
        { juce::Button::buttonDown, 0.08f },
    };

    for (const auto& c : cases)
    {
        const auto image = renderInState (button, c.state);

        for (int y : { 5, 20, 34 })
        {
            const auto expected = panelOnly.getPixelAt (8, y).overlaidWith (juce::Colours::white.withAlpha (c.overlay));
            const auto actual = image.getPixelAt (8, y);
            EXPECT_TRUE (RenderProbe::isNear (actual, expected, 1))
                << "state " << (int) c.state << " y " << y << ": " << RenderProbe::describe (actual)
                << ", expected " << RenderProbe::describe (expected);
        }

        const auto label = RenderProbe::compareText (image, image.getBounds(), "Dismiss", juce::Font (14.0f),
                                                     image.getBounds(), juce::Justification::centred, Palette::text);
        EXPECT_TRUE (label.matches()) << label.mismatches << " of " << label.expectedInk;
    }
}

TEST (CherryButton, TheLabelFollowsTheButtonTextOnOneLine)
{
    CherryButton button ("Start", false);
    button.setBounds (0, 0, 120, 40);
    button.setButtonText ("Stop");
    EXPECT_EQ (button.getName(), "Start");

    auto image = RenderProbe::render (button);
    const auto bounds = image.getBounds();
    EXPECT_TRUE (RenderProbe::compareText (image, bounds, "Stop", juce::Font (14.0f), bounds, juce::Justification::centred, Palette::text).matches());
    EXPECT_FALSE (RenderProbe::compareText (image, bounds, "Start", juce::Font (14.0f), bounds, juce::Justification::centred, Palette::text).matches());

    // Too long for its width: cut with an ellipsis on the one line rather than wrapped.
    button.setButtonText ("Open the download page of the website");
    image = RenderProbe::render (button);

    int inkTop = 40, inkBottom = 0;

    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x)
            if (image.getPixelAt (x, y).getGreen() > 150)
                inkTop = juce::jmin (inkTop, y), inkBottom = juce::jmax (inkBottom, y);

    EXPECT_GE (inkTop, 10);
    EXPECT_LE (inkBottom, 30);
    EXPECT_TRUE (RenderProbe::compareText (image, bounds, "Open the download page of the website", juce::Font (14.0f),
                                           bounds, juce::Justification::centred, Palette::text)
                     .matches());
}
