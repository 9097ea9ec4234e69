#include "PairingLink.h"

#include "Protocol.h"

#include <algorithm>
#include <map>

namespace PairingLink
{

    namespace
    {
        bool isNumber (std::string_view s, size_t maxDigits)
        {
            return ! s.empty() && s.size() <= maxDigits
                && std::all_of (s.begin(), s.end(), [] (char c) { return c >= '0' && c <= '9'; });
        }

        bool isToken (std::string_view s)
        {
            return s.size() == (size_t) Protocol::tokenDigits
                && std::all_of (s.begin(), s.end(), [] (char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
        }
    }

    std::string make (std::string_view host, int port, uint16_t session, std::string_view token)
    {
        std::string link (prefix);
        link += "v=";
        link += version;
        link += "&host=";
        link += host;
        link += "&port=" + std::to_string (port);
        link += "&session=" + std::to_string (session);
        link += "&token=";
        link += token;
        return link;
    }

    std::optional<Target> parse (std::string_view link, std::string* error)
    {
        const auto fail = [error] (const std::string& why) -> std::optional<Target> {
            if (error != nullptr)
                *error = why;

            return std::nullopt;
        };

        if (link.substr (0, prefix.size()) != prefix)
            return fail ("not a Tessivo pairing link (it must begin with " + std::string (prefix) + ")");

        std::map<std::string, std::string> fields;
        auto rest = link.substr (prefix.size());

        while (! rest.empty())
        {
            const auto end = std::min (rest.find ('&'), rest.size());
            const auto pair = rest.substr (0, end);
            const auto equals = std::min (pair.find ('='), pair.size());
            const auto value = equals < pair.size() ? pair.substr (equals + 1) : std::string_view();

            if (! pair.empty())
                fields[std::string (pair.substr (0, equals))] = std::string (value);

            rest = rest.substr (std::min (end + 1, rest.size()));
        }

        if (fields["v"] != version)
            return fail ("unsupported pairing link version \"" + fields["v"] + "\"");

        Target target;
        target.host = fields["host"];
        target.token = fields["token"];

        const auto& port = fields["port"];
        const auto& session = fields["session"];

        if (target.host.empty() || target.host == "Port in use!")
            return fail ("the link names no usable host (\"" + target.host + "\"): is another Tessivo holding the port?");

        if (! isNumber (port, 5) || std::stoi (port) < 1 || std::stoi (port) > 65535)
            return fail ("bad port \"" + port + "\"");

        if (! isNumber (session, 5) || std::stoi (session) > Protocol::maxSessionId)
            return fail ("bad session number \"" + session + "\"");

        if (! isToken (target.token))
            return fail ("bad code \"" + target.token + "\" (eight digits 0-9, a-f)");

        target.port = std::stoi (port);
        target.session = std::stoi (session);
        return target;
    }

}   // namespace PairingLink
