#include "TerminalQr.h"

#include <qrcodegen.hpp>

namespace TerminalQr
{
    std::string render (const std::string& text)
    {
        try
        {
            const auto qr = qrcodegen::QrCode::encodeText (text.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
            constexpr int quiet = 4;
            const auto size = qr.getSize();
            const auto light = [&] (int x, int y) { return ! qr.getModule (x, y); };   // outside the symbol too

            std::string out;

            for (int y = -quiet; y < size + quiet; y += 2)
            {
                for (int x = -quiet; x < size + quiet; ++x)
                {
                    const auto top = light (x, y), bottom = light (x, y + 1);
                    out += top ? (bottom ? "\u2588" : "\u2580") : (bottom ? "\u2584" : " ");
                }

                out += '\n';
            }

            return out;
        }
        catch (const qrcodegen::data_too_long&)
        {
            return {};
        }
    }
}
