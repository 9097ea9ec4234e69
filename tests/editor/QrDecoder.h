#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <vector>

/** An independent reader for the QR symbols the editor draws: zbar, as a phone camera app would. */
namespace QrDecoder
{
    /** Every QR symbol found in the image, as its decoded text. */
    std::vector<std::string> decode (const juce::Image& image);
}
