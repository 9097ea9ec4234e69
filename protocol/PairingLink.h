#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/** The pairing link that the plug-in's QR code carries and the phone reads:

        tessivo://pair?v=1&host=H&port=P&session=S&token=T

    Nothing in it is escaped: the host is a dotted address (or the plug-in's "Port in use!"),
    the rest are digits.
*/
namespace PairingLink
{
    constexpr std::string_view prefix = "tessivo://pair?";
    constexpr std::string_view version = "1";   // the link's v

    /** Where and how a phone pairs. */
    struct Target
    {
        std::string host;
        int port = 0;
        int session = 0;
        std::string token;
    };

    std::string make (std::string_view host, int port, uint16_t session, std::string_view token);

    /** The link's target, or nothing when any part is missing or malformed; the reason goes to
        error when given.
    */
    std::optional<Target> parse (std::string_view link, std::string* error = nullptr);
}
