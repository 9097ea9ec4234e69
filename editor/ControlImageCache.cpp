#include "ControlImageCache.h"

ControlImageCache::ControlImageCache (juce::Component& c, const LayerCache& layerBeneath)
    : control (c), backdrop (layerBeneath)
{
}

ControlImageCache::~ControlImageCache() = default;

void ControlImageCache::paint (juce::Graphics& g)
{
    const auto backdropUsable = backdrop.isValid() && backdrop.getScale() == 1.0f
        && g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f;

    if (! enabled || ! backdropUsable)
    {
        control.paintEntireComponent (g, false);
        return;
    }

    const auto position = control.getPosition();

    if (position != drawnAt || backdrop.getGeneration() != backdropGeneration)
        picture.invalidate();

    picture.draw (g, control.getWidth(), control.getHeight(), [&] (juce::Graphics& pictureContext) {
        drawnAt = position;
        backdropGeneration = backdrop.getGeneration();

        pictureContext.drawImageAt (backdrop.getImage(), -position.x, -position.y);
        control.paintEntireComponent (pictureContext, false);
    });
}

bool ControlImageCache::invalidateAll()
{
    picture.invalidate();
    return true;
}

bool ControlImageCache::invalidate (const juce::Rectangle<int>&)
{
    // Controls this small are drawn again whole.
    picture.invalidate();
    return true;
}

void ControlImageCache::releaseResources()
{
    picture.release();
}
