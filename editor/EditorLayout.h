#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "protocol/Protocol.h"

#include <array>

/** The editor's geometry and the choices its painting makes, as plain functions of numbers,
    so they can be checked without a window.
*/
namespace EditorLayout
{
    constexpr int width = 520;
    constexpr int height = 420;

    /** The Mode selector's segments. */
    constexpr int stereoSegment = 0, monoSegment = 1;

    /** How long the card says, after a click on Quality or Mode while the app listens, that the
        app's choices are its own.
    */
    constexpr juce::uint32 appSelectorsNoteMs = 4000;

    /** Delay between opening the editor and its one automatic update check. */
    constexpr juce::uint32 autoCheckDelayMs = 7000;

    struct ChildBounds
    {
        juce::Rectangle<int> quality, mode, start, checkUpdate, openWebsite, dismiss;
    };

    /** Where the child components go in a w x h editor; the Start/Stop button moves up to make
        room for the update banner.
    */
    ChildBounds placeChildren (int w, int h, bool updateAvailable);

    struct StatusPill
    {
        juce::String text;
        juce::Colour dot;
    };

    /** Text and dot colour of the status pill; unknown states read as waiting. */
    StatusPill statusPill (ConnectionState connectionState);

    /** The pairing card, from below the status pill to above the selectors. */
    inline juce::Rectangle<int> pairingCard (int editorWidth) { return { 20, 60, editorWidth - 40, 190 }; }

    /** The meter panel beside a Start/Stop button with the given bounds. */
    juce::Rectangle<float> meterPanel (juce::Rectangle<int> startBounds, int editorWidth);

    constexpr int numMeterBars = 28;

    struct MeterBar
    {
        juce::Rectangle<float> area;
        juce::Colour colour;
    };

    /** The meter's bars at animation step phase, spread evenly over the panel and centred on
        its middle line: green at the bottom of the range, then amber, then accent red.
    */
    std::array<MeterBar, numMeterBars> meterBars (juce::Rectangle<float> panel, int phase);

    /** Whole pixels around all that the meter's bars may touch at any animation step: what
        changes on the screen from one step to the next.
    */
    juce::Rectangle<int> meterBarsArea (juce::Rectangle<float> panel);

    /** Width of the banner's text column, ending just left of the Open Website button. */
    int bannerTextWidth (int editorWidth);

    /** True once, at the first tick at least autoCheckDelayMs after opening; the difference is
        taken in unsigned 32 bits so that a wrap of the counter does not matter.
    */
    bool isAutoCheckDue (juce::uint32 nowMs, juce::uint32 openedAtMs, bool alreadyRequested) noexcept;
}
