#include "EditorLayout.h"

#include "Palette.h"

#include <cmath>

namespace EditorLayout
{

ChildBounds placeChildren (int w, int h, bool updateAvailable)
{
    const auto half = w / 2;

    ChildBounds b;
    b.quality     = { 20, 260, half - 26, 60 };
    b.mode        = { half + 6, 260, half - 26, 60 };
    b.start       = { 20, updateAvailable ? 326 : 340, 120, 40 };
    b.checkUpdate = { 20, 388, 120, 22 };
    b.dismiss     = { w - 92, h - 42, 58, 24 };
    b.openWebsite = { b.dismiss.getX() - 102, h - 42, 92, 24 };
    return b;
}

StatusPill statusPill (int connectionState)
{
    switch (connectionState)
    {
        case 1:  return { "Phone connected", Palette::green };
        case 2:  return { "Streaming", Palette::accent };
        default: return { "Waiting for phone", Palette::amber };
    }
}

juce::Rectangle<float> meterPanel (juce::Rectangle<int> startBounds, int editorWidth)
{
    const auto right = startBounds.getRight();
    return { (float) (right + 12), (float) startBounds.getY(), (float) ((editorWidth - right) - 32), 40.0f };
}

std::array<MeterBar, numMeterBars> meterBars (juce::Rectangle<float> panel, int phase)
{
    constexpr float barWidth = 3.0f;
    constexpr float inset = 10.0f;

    // First bar starts and last bar ends `inset` inside the panel, with equal gaps between.
    const auto step = ((panel.getWidth() - 2.0f * inset) - barWidth * numMeterBars) / (float) (numMeterBars - 1) + barWidth;
    const auto middle = panel.getY() + panel.getHeight() * 0.5f;

    std::array<MeterBar, numMeterBars> bars;

    for (int i = 0; i < numMeterBars; ++i)
    {
        const auto t = (float) i / (float) numMeterBars;
        const auto colour = t > 0.8f ? Palette::accent : (t > 0.55f ? Palette::amber : Palette::green);
        const auto barHeight = (float) (std::abs (std::sin ((double) (phase + 5 * i) * 0.1)) * 16.0 + 12.0);

        bars[(size_t) i] = { { panel.getX() + inset + (float) i * step, middle - barHeight * 0.5f, barWidth, barHeight },
                             colour };
    }

    return bars;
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
