#include "EditorLayout.h"

#include "Palette.h"

#include <cmath>

namespace EditorLayout
{

    ChildBounds placeChildren (int w, int h, bool updateAvailable)
    {
        const auto half = w / 2;

        ChildBounds b;
        b.quality = { 20, 260, half - 26, 60 };
        b.mode = { half + 6, 260, half - 26, 60 };
        b.start = { 20, updateAvailable ? 326 : 340, 120, 40 };
        b.checkUpdate = { 20, 388, 120, 22 };
        b.dismiss = { w - 92, h - 42, 58, 24 };
        b.openWebsite = { b.dismiss.getX() - 102, h - 42, 92, 24 };
        return b;
    }

    StatusPill statusPill (ConnectionState connectionState)
    {
        switch (connectionState)
        {
            case ConnectionState::Ready: return { "Phone connected", Palette::green };
            case ConnectionState::Streaming: return { "Streaming", Palette::accent };
            case ConnectionState::Waiting:
            default: return { "Waiting for phone", Palette::amber };
        }
    }

    juce::Rectangle<float> meterPanel (juce::Rectangle<int> startBounds, int editorWidth)
    {
        const auto right = startBounds.getRight();
        return { (float) (right + 12), (float) startBounds.getY(), (float) ((editorWidth - right) - 32), 40.0f };
    }

    namespace
    {
        constexpr float barWidth = 3.0f;
        constexpr float inset = 10.0f;
        constexpr double minBarHeight = 12.0, barHeightRange = 16.0;
    }

    std::array<MeterBar, numMeterBars> meterBars (juce::Rectangle<float> panel, int phase)
    {
        // First bar starts and last bar ends `inset` inside the panel, with equal gaps between.
        const auto step = ((panel.getWidth() - 2.0f * inset) - barWidth * numMeterBars) / (float) (numMeterBars - 1) + barWidth;
        const auto middle = panel.getY() + panel.getHeight() * 0.5f;

        std::array<MeterBar, numMeterBars> bars;

        for (int i = 0; i < numMeterBars; ++i)
        {
            const auto t = (float) i / (float) numMeterBars;
            const auto colour = t > 0.8f ? Palette::accent : (t > 0.55f ? Palette::amber : Palette::green);
            const auto barHeight = (float) (std::abs (std::sin ((double) (phase + 5 * i) * 0.1)) * barHeightRange + minBarHeight);

            bars[(size_t) i] = { { panel.getX() + inset + (float) i * step, middle - barHeight * 0.5f, barWidth, barHeight },
                                 colour };
        }

        return bars;
    }

    juce::Rectangle<int> meterBarsArea (juce::Rectangle<float> panel)
    {
        // A pixel to spare all round: a clip edge right on a bar's outline would round its
        // anti-aliased corners differently from a paint of the whole window.
        const auto tallest = (float) (minBarHeight + barHeightRange);
        return panel.withSizeKeepingCentre (panel.getWidth() - 2.0f * inset, tallest).getSmallestIntegerContainer().expanded (1);
    }

    int bannerTextWidth (int editorWidth)
    {
        return juce::jmax (0, juce::jmax (0, editorWidth - 54) - 178);
    }

    bool isAutoCheckDue (juce::uint32 nowMs, juce::uint32 openedAtMs, bool alreadyRequested) noexcept
    {
        return ! alreadyRequested && (juce::uint32) (nowMs - openedAtMs) >= autoCheckDelayMs;
    }

}
