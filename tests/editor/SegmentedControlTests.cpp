#include <gtest/gtest.h>

#include "editor/Palette.h"
#include "editor/SegmentedControl.h"
#include "testkit/RenderProbe.h"

namespace
{
    // The editor's "Quality" control: 234 wide, so each of its three segments is 52 wide.
    struct QualityControl
    {
        QualityControl()
        {
            control.setBounds (0, 0, 234, 60);
            control.onChange = [this] (int index) { changes.push_back (index); };
        }

        SegmentedControl control { "Quality", { "Low", "Normal", "Lossless" } };
        std::vector<int> changes;
    };

    constexpr int segmentWidth = 52;

    juce::Point<int> segmentTop (int index) { return { 70 + index * segmentWidth + segmentWidth / 2, 12 }; }
}

TEST (SegmentedControl, InitialSelectionDependsOnTheExactTitle)
{
    const struct
    {
        const char* title;
        int expected;
    } cases[] = {
        { "Quality", 1 },
        { "Mode", 0 },
        { "quality", 0 },
        { "Quality ", 0 },
        { "Anything", 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (SegmentedControl (c.title, { "a", "b", "c" }).getSelectedIndex(), c.expected) << c.title;
}

TEST (SegmentedControl, ClicksSelectTheSegmentUnderTheMouse)
{
    const struct
    {
        int x;
        int selectedAfter;
        bool reported;
    } cases[] = {
        { 121, 0, true },    // last pixel of "Low"
        { 122, 1, false },   // first pixel of "Normal", already selected
        { 174, 2, true },    // first pixel of "Lossless"
        { 226, 1, false },   // w - 8: one past the last segment
        { 230, 1, false },   // right margin
        { 69, 1, false },    // title strip
        { 5, 1, false },
        { 70, 0, true },   // first pixel of "Low"
    };

    for (const auto& c : cases)
    {
        QualityControl q;
        RenderProbe::click (q.control, { c.x, 30 });

        EXPECT_EQ (q.control.getSelectedIndex(), c.selectedAfter) << "click at x " << c.x;
        EXPECT_EQ (q.changes, c.reported ? std::vector<int> { c.selectedAfter } : std::vector<int> {}) << "click at x " << c.x;
    }
}

TEST (SegmentedControl, TheVerticalPositionOfAClickDoesNotMatter)
{
    QualityControl q;
    RenderProbe::click (q.control, { 180, 59 });
    EXPECT_EQ (q.control.getSelectedIndex(), 2);
    RenderProbe::click (q.control, { 100, 0 });
    EXPECT_EQ (q.control.getSelectedIndex(), 0);
    EXPECT_EQ (q.changes, (std::vector<int> { 2, 0 }));
}

TEST (SegmentedControl, OnlyTheSelectedSegmentIsHighlighted)
{
    QualityControl q;
    RenderProbe::click (q.control, segmentTop (2));
    const auto image = RenderProbe::render (q.control, Palette::backgroundCentre);

    const juce::StringArray labels { "Low", "Normal", "Lossless" };

    for (int i = 0; i < 3; ++i)
    {
        const auto selected = i == 2;
        const auto fill = image.getPixelAt (segmentTop (i).x, segmentTop (i).y);
        EXPECT_EQ (RenderProbe::isNear (fill, Palette::cherry, 3), selected)
            << "segment " << i << " is " << RenderProbe::describe (fill);

        const auto labelBounds = juce::Rectangle<int> (70 + i * segmentWidth, 8, segmentWidth, 44);
        const auto match = RenderProbe::compareText (image, labelBounds, labels[i], juce::Font (12.0f), labelBounds,
                                                     juce::Justification::centred,
                                                     selected ? Palette::text : Palette::textMuted);
        EXPECT_TRUE (match.matches()) << labels[i] << ": " << match.mismatches << " of " << match.expectedInk;
    }

    const auto titleBounds = juce::Rectangle<int> (12, 0, 60, 60);
    EXPECT_TRUE (RenderProbe::compareText (image, titleBounds.withWidth (56), "Quality", juce::Font (12.0f), titleBounds,
                                           juce::Justification::centredLeft, Palette::textMuted)
                     .matches());
}

TEST (SegmentedControl, WithoutItemsOnlyThePanelAndTitleAreDrawn)
{
    SegmentedControl control ("Empty", {});
    control.setBounds (0, 0, 234, 60);
    int changes = 0;
    control.onChange = [&] (int) { ++changes; };

    for (int x : { 0, 70, 100, 200, 226 })
        RenderProbe::click (control, { x, 30 });

    EXPECT_EQ (changes, 0);
    EXPECT_EQ (control.getSelectedIndex(), 0);

    const auto image = RenderProbe::render (control, Palette::backgroundCentre);

    for (int y = 0; y < 60; ++y)
        for (int x = 70; x < 234; ++x)
            ASSERT_FALSE (RenderProbe::isNear (image.getPixelAt (x, y), Palette::cherry, 60)) << x << ", " << y;
}

TEST (SegmentedControl, SegmentLookupCoversTheSpanExactly)
{
    // "Mode": two segments of 78 in a 234-wide control.
    EXPECT_EQ (SegmentedControl::segmentAt (147.0f, 234.0f, 2), 0);
    EXPECT_EQ (SegmentedControl::segmentAt (148.0f, 234.0f, 2), 1);
    EXPECT_EQ (SegmentedControl::segmentAt (225.0f, 234.0f, 2), 1);
    EXPECT_EQ (SegmentedControl::segmentAt (226.0f, 234.0f, 2), -1);
    EXPECT_EQ (SegmentedControl::segmentAt (100.0f, 234.0f, 0), -1);
    EXPECT_EQ (SegmentedControl::segmentAt (100.0f, 78.0f, 3), -1);
}
