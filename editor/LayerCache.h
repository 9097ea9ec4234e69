#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** A picture of something that looks the same from one frame to the next, drawn once and then
    copied until its owner says it has changed.

    The picture is drawn at the device's pixel scale and copied back one device pixel onto one,
    so what reaches the screen is exactly what drawing it directly would have put there. A layer
    paints every pixel of its area opaquely: the picture keeps no alpha, which makes the copy
    cheaper.
*/
class LayerCache final
{
public:
    LayerCache();
    ~LayerCache();

    /** Draws the layer, width x height at the context's origin. render paints it, in the same
        coordinates, whenever there is no valid picture for this size and scale yet. Leaves the
        context's colour opaque black.
    */
    template <typename Render>
    void draw (juce::Graphics& g, int width, int height, Render&& render)
    {
        const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();

        if (! isValidFor (width, height, scale))
        {
            juce::Graphics pictureContext (startPicture (width, height, scale));

            if (scale != 1.0f)
                pictureContext.addTransform (juce::AffineTransform::scale (scale));

            render (pictureContext);
        }

        copyTo (g);
    }

    /** The next draw paints the layer again. */
    void invalidate() noexcept { valid = false; }
    bool isValid() const noexcept { return valid; }

    /** Frees the picture; the next draw paints the layer again. */
    void release();

    /** The picture as last drawn, in device pixels, and the device scale it was drawn at. */
    const juce::Image& getImage() const noexcept { return image; }
    float getScale() const noexcept { return drawnScale; }

    /** Counts the pictures drawn, so that whatever was drawn over one can tell it is gone. */
    int getGeneration() const noexcept { return generation; }

private:
    bool isValidFor (int width, int height, float scale) const noexcept;
    juce::Image& startPicture (int width, int height, float scale);
    void copyTo (juce::Graphics& g) const;

    juce::Image image;
    int logicalWidth = 0, logicalHeight = 0;
    float drawnScale = 1.0f;
    bool valid = false;
    int generation = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LayerCache)
};
