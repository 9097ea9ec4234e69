#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>

/** Looking at rendered pictures the way a user would: pixels and text ink. */
namespace RenderProbe
{
    /** The component and its visible children, painted headless into an ARGB image over an
        opaque background, so translucent panels read as they would on screen.
    */
    juce::Image render (juce::Component& component, juce::Colour background = juce::Colours::black);

    /** The largest difference of any colour channel (alpha ignored). */
    int channelDistance (juce::Colour a, juce::Colour b) noexcept;

    bool isNear (juce::Colour actual, juce::Colour expected, int tolerance) noexcept;

    /** Describes a colour for failure messages. */
    std::string describe (juce::Colour c);

    /** How well the ink of a text drawn at a place matches what is rendered there.

        The text is drawn alone on black for reference. Ink is a pixel whose weakest channel lies
        more than half-way from the background to the text colour, which separates the light
        texts of this editor from its dark panels and red fills.
    */
    struct TextMatch
    {
        int expectedInk = 0;   // ink pixels of the reference rendering
        int actualInk = 0;     // ink pixels in the image
        int mismatches = 0;    // pixels where exactly one of the two has ink

        /** Nearly the same ink in nearly the same places. */
        bool matches() const noexcept { return expectedInk > 0 && mismatches * 6 <= expectedInk; }
    };

    TextMatch compareText (const juce::Image& image, juce::Rectangle<int> area,
                           const juce::String& text, const juce::Font& font, juce::Rectangle<int> textBounds,
                           juce::Justification justification, juce::Colour textColour);

    /** The same for a reference drawn by the caller (colour and font already set). */
    TextMatch compareInk (const juce::Image& image, juce::Rectangle<int> area, juce::Colour textColour,
                          const std::function<void (juce::Graphics&)>& drawReference);

    /** The first direct child of that type for which matches is true; nullptr when none is. */
    template <typename ComponentType>
    ComponentType* findChild (juce::Component& parent, const std::function<bool (ComponentType&)>& matches)
    {
        for (auto* child : parent.getChildren())
            if (auto* c = dynamic_cast<ComponentType*> (child); c != nullptr && matches (*c))
                return c;

        return nullptr;
    }

    /** Presses and releases the mouse at a point in the component's own coordinates. */
    void click (juce::Component& component, juce::Point<int> position);

    /** Moves the mouse onto the component, to a point in its own coordinates. */
    void hover (juce::Component& component, juce::Point<int> position);

    /** Moves the mouse off the component. */
    void leave (juce::Component& component);

    /** Writes the image as a PNG file; false on failure. */
    bool writePng (const juce::Image& image, const juce::File& file);
}
