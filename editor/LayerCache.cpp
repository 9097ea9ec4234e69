#include "LayerCache.h"

LayerCache::LayerCache() = default;
LayerCache::~LayerCache() = default;

bool LayerCache::isValidFor (int width, int height, float scale) const noexcept
{
    return valid && image.isValid() && width == logicalWidth && height == logicalHeight && scale == drawnScale;
}

void LayerCache::release()
{
    image = {};
    valid = false;
}

juce::Image& LayerCache::startPicture (int width, int height, float scale)
{
    const auto pixelWidth = juce::jmax (1, juce::roundToInt ((float) width * scale));
    const auto pixelHeight = juce::jmax (1, juce::roundToInt ((float) height * scale));

    if (image.getWidth() != pixelWidth || image.getHeight() != pixelHeight)
        image = juce::Image (juce::Image::RGB, pixelWidth, pixelHeight, true);
    else
        image.clear (image.getBounds());

    logicalWidth = width;
    logicalHeight = height;
    drawnScale = scale;
    valid = true;
    ++generation;
    return image;
}

void LayerCache::copyTo (juce::Graphics& g) const
{
    if (! image.isValid())
        return;

    // Undoes the scale the picture was drawn at, so the copy lands pixel on pixel.
    g.setColour (juce::Colours::black);
    g.drawImageTransformed (image, juce::AffineTransform::scale ((float) logicalWidth / (float) image.getWidth(), (float) logicalHeight / (float) image.getHeight()));
}
