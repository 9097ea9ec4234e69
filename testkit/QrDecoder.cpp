#include "QrDecoder.h"

#include <zbar.h>

namespace QrDecoder
{

    std::vector<std::string> decode (const uint8_t* grey, int width, int height)
    {
        if (grey == nullptr || width <= 0 || height <= 0)
            return {};

        zbar::ImageScanner scanner;
        scanner.set_config (zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
        scanner.set_config (zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);

        zbar::Image frame ((unsigned) width, (unsigned) height, "Y800", grey, (unsigned long) width * (unsigned long) height);
        scanner.scan (frame);

        std::vector<std::string> texts;

        for (auto symbol = frame.symbol_begin(); symbol != frame.symbol_end(); ++symbol)
            texts.push_back (symbol->get_data());

        // The pixels are the caller's; zbar must not try to free them.
        frame.set_data (nullptr, 0);
        return texts;
    }

}
