#pragma once

#include <string>

/** A QR code drawn with text for a terminal: two modules a character (upper and lower half
    blocks), light modules drawn, dark ones left blank, with a quiet zone of four modules. On a
    terminal's usual dark background this reads as dark modules on light, as a camera expects.
*/
namespace TerminalQr
{
    /** The lines of the code for the text, each ending in a newline; empty when the text is too
        long for any QR code.
    */
    std::string render (const std::string& text);
}
