#include <gtest/gtest.h>

#include "editor/EditorLayout.h"
#include "editor/Palette.h"
#include "update/UpdateDocument.h"

TEST (EditorLayout, MeterBarsSpreadEvenlyAndAreColouredByRange)
{
    // The meter beside the Start/Stop button at (20, 340, 120, 40) in a 520-wide editor.
    const auto panel = EditorLayout::meterPanel ({ 20, 340, 120, 40 }, 520);
    EXPECT_EQ (panel, juce::Rectangle<float> (152.0f, 340.0f, 348.0f, 40.0f));

    for (int phase : { 0, 1, 17, 1000 })
    {
        const auto bars = EditorLayout::meterBars (panel, phase);
        int green = 0, amber = 0, red = 0;

        for (size_t i = 0; i < bars.size(); ++i)
        {
            const auto& bar = bars[i];
            green += bar.colour == Palette::green ? 1 : 0;
            amber += bar.colour == Palette::amber ? 1 : 0;
            red += bar.colour == Palette::accent ? 1 : 0;

            EXPECT_FLOAT_EQ (bar.area.getWidth(), 3.0f);
            EXPECT_GE (bar.area.getHeight(), 12.0f);
            EXPECT_LE (bar.area.getHeight(), 28.0f);
            EXPECT_FLOAT_EQ (bar.area.getCentreY(), 360.0f);

            if (i > 0)
            {
                EXPECT_NEAR (bar.area.getX() - bars[i - 1].area.getX(), (348.0f - 20.0f - 84.0f) / 27.0f + 3.0f, 1.0e-4f);
            }
        }

        EXPECT_EQ (green, 16);
        EXPECT_EQ (amber, 7);
        EXPECT_EQ (red, 5);
        EXPECT_TRUE (bars[15].colour == Palette::green && bars[16].colour == Palette::amber);
        EXPECT_TRUE (bars[22].colour == Palette::amber && bars[23].colour == Palette::accent);
        EXPECT_FLOAT_EQ (bars.front().area.getX(), 162.0f);
        EXPECT_NEAR (bars.back().area.getRight(), 490.0f, 1.0e-3f);
    }
}

TEST (EditorLayout, AutomaticCheckIsDueOnceSevenSecondsAfterOpening)
{
    const struct
    {
        juce::uint32 now, opened;
        bool requested, due;
    } cases[] = {
        { 1000, 1000, false, false },
        { 7999, 1000, false, false },
        { 8000, 1000, false, true },
        { 90000, 1000, false, true },
        { 90000, 1000, true, false },
        { 5000, 0xfffffc18u, false, false },   // opened 1000 ms before the counter wrapped: 6000 ms
        { 6000, 0xfffffc18u, false, true },    // 7000 ms across the wrap
    };

    for (const auto& c : cases)
        EXPECT_EQ (EditorLayout::isAutoCheckDue (c.now, c.opened, c.requested), c.due)
            << "now " << c.now << " opened " << c.opened << " requested " << c.requested;
}

TEST (EditorLayout, BannerTextEndsBeforeTheOpenWebsiteButton)
{
    const auto layout = EditorLayout::placeChildren (520, 420, true);
    EXPECT_EQ (34 + EditorLayout::bannerTextWidth (520), layout.openWebsite.getX() - 4);
    EXPECT_EQ (EditorLayout::bannerTextWidth (200), 0);
    EXPECT_EQ (EditorLayout::bannerTextWidth (0), 0);

    EXPECT_EQ (makeDefaultUpdateMessage ("2.1.0"),
               "Tessivo 2.1.0 is available. Visit tessivo.app to download.");
}

TEST (EditorLayout, UnknownConnectionStatesReadAsWaiting)
{
    const struct
    {
        int state;
        const char* text;
        juce::Colour dot;
    } cases[] = {
        { 0, "Waiting for phone", Palette::amber },
        { 1, "Phone connected", Palette::green },
        { 2, "Streaming", Palette::accent },
        { 3, "Waiting for phone", Palette::amber },
        { -1, "Waiting for phone", Palette::amber },
    };

    for (const auto& c : cases)
    {
        const auto pill = EditorLayout::statusPill ((ConnectionState) c.state);
        EXPECT_EQ (pill.text, c.text) << c.state;
        EXPECT_EQ (pill.dot, c.dot) << c.state;
    }
}

TEST (EditorLayout, MeterBarsAreaHoldsEveryBarAtEveryStep)
{
    for (const auto start : { juce::Rectangle<int> (20, 340, 120, 40), juce::Rectangle<int> (20, 326, 120, 40) })
    {
        const auto panel = EditorLayout::meterPanel (start, 520);
        const auto area = EditorLayout::meterBarsArea (panel);

        // Inside the meter's panel, with a pixel to spare around the bars.
        EXPECT_TRUE (panel.contains (area.toFloat())) << area.toString();

        for (int phase = 0; phase < 200; ++phase)
            for (const auto& bar : EditorLayout::meterBars (panel, phase))
                ASSERT_TRUE (area.reduced (1).toFloat().contains (bar.area)) << "phase " << phase << ": " << bar.area.toString();
    }
}
