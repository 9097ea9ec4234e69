#pragma once

#include <cstdint>
#include <string>
#include <vector>

/** An independent reader for the QR symbols the plug-in draws: zbar, as a phone camera app
    would.
*/
namespace QrDecoder
{
    /** Every QR symbol found in an 8-bit grey picture (rows one after the other), as its text. */
    std::vector<std::string> decode (const uint8_t* grey, int width, int height);

    /** The same for any picture that gives colours by pixel (the framework's images): its
        brightness, as a camera sees it.
    */
    template <typename Image>
    std::vector<std::string> decodeImage (const Image& image)
    {
        const auto w = image.getWidth(), h = image.getHeight();
        std::vector<uint8_t> grey ((size_t) (w * h));

        for (int y = 0; y < h; ++y)
        {
            for (int x = 0; x < w; ++x)
            {
                const auto c = image.getPixelAt (x, y);
                grey[(size_t) (y * w + x)] = (uint8_t) ((299 * c.getRed() + 587 * c.getGreen() + 114 * c.getBlue()) / 1000);
            }
        }

        return decode (grey.data(), w, h);
    }
}
