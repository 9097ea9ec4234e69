#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's named colours: one dark, cherry-red style shared by every paint routine. */
namespace Palette
{
    inline const juce::Colour backgroundCentre { 0xff170e10 };
    inline const juce::Colour backgroundEdge { 0xff0f090a };
    inline const juce::Colour text { 0xffffffff };
    inline const juce::Colour textMuted { 0xff9e8c8f };
    inline const juce::Colour bannerText { 0xffdfd2d4 };
    inline const juce::Colour accent { 0xffff1744 };
    inline const juce::Colour cherry { 0xffe50935 };
    inline const juce::Colour cherryDark { 0xffb00024 };
    inline const juce::Colour accentOutline { 0x47ff1744 };
    inline const juce::Colour amber { 0xffffc400 };
    inline const juce::Colour green { 0xff00e676 };
    inline const juce::Colour panelTop { 0x1affffff };
    inline const juce::Colour panelBottom { 0x05ffffff };
    inline const juce::Colour panelOutline { 0x2effffff };
}

/** The one panel look: a translucent rounded rectangle with a hairline outline, either plain
    or with a cherry glow (accent).

    The gradient runs from the top edge of the component being painted (y 0 to r's height),
    not from r's own top, so a panel lower down in the editor shows a later part of it.
*/
void drawPanel (juce::Graphics& g, juce::Rectangle<float> r, float cornerSize, bool accent);
