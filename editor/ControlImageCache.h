#pragma once

#include "LayerCache.h"

//==============================================================================
/** Keeps a child control's look as an opaque picture of the control drawn over its parent's
    cached layer, so that repainting the parent copies the control instead of drawing it again.

    The parent's layer is part of the picture because the controls are translucent: a picture of
    the control alone, blended over the parent, rounds differently from drawing the control onto
    the parent (which is why the framework's setBufferedToImage would change pixels). The
    picture is drawn again when the control repaints itself (hover, press, a new text or
    selection), when it moves, and when the layer beneath it has been drawn again.

    It assumes that nothing but the parent's layer lies beneath the control (no sibling overlaps
    it), and that the control sits on whole device pixels: at any display scale but 1 the control
    simply paints itself.
*/
class ControlImageCache final : public juce::CachedComponentImage
{
public:
    /** backdrop is the parent's layer, in the parent's coordinates; it must outlive this. */
    ControlImageCache (juce::Component& control, const LayerCache& backdrop);
    ~ControlImageCache() override;

    /** When off, the control paints itself at every repaint, as if there were no cache. */
    void setEnabled (bool shouldBeEnabled) noexcept { enabled = shouldBeEnabled; }

    void paint (juce::Graphics&) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>&) override;
    void releaseResources() override;

private:
    juce::Component& control;
    const LayerCache& backdrop;
    LayerCache picture;
    juce::Point<int> drawnAt;
    int backdropGeneration = 0;
    bool enabled = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlImageCache)
};
