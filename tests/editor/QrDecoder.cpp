#include "QrDecoder.h"

#include <zbar.h>

namespace QrDecoder
{

std::vector<std::string> decode (const juce::Image& image)
{
    const auto w = image.getWidth();
    const auto h = image.getHeight();
    std::vector<unsigned char> grey ((size_t) (w * h));

    for (int y = 0; y < h; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            grey[(size_t) (y * w + x)] = (unsigned char) ((299 * c.getRed() + 587 * c.getGreen() + 114 * c.getBlue()) / 1000);
        }
    }

    zbar::ImageScanner scanner;
    scanner.set_config (zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    scanner.set_config (zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);

    zbar::Image frame ((unsigned) w, (unsigned) h, "Y800", grey.data(), (unsigned long) grey.size());
    scanner.scan (frame);

    std::vector<std::string> texts;

    for (auto symbol = frame.symbol_begin(); symbol != frame.symbol_end(); ++symbol)
        texts.push_back (symbol->get_data());

    // The pixels belong to `grey`; zbar must not try to free them.
    frame.set_data (nullptr, 0);
    return texts;
}

}
