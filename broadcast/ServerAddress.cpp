#include "ServerAddress.h"

#include <algorithm>
#include <cctype>

namespace
{
    bool isHostCharacter (char c) { return std::isalnum ((unsigned char) c) != 0 || c == '.' || c == '-'; }
    bool isIpv6Character (char c) { return std::isxdigit ((unsigned char) c) != 0 || c == ':' || c == '.'; }

    bool isPathCharacter (char c)
    {
        return std::isalnum ((unsigned char) c) != 0 || c == '/' || c == '.' || c == '_' || c == '-' || c == '~';
    }

    std::optional<ServerAddress> refuse (std::string* problem, const char* why)
    {
        if (problem != nullptr)
            *problem = why;

        return std::nullopt;
    }

    std::string lower (std::string_view s)
    {
        std::string out (s);
        std::transform (out.begin(), out.end(), out.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
        return out;
    }
}

std::optional<ServerAddress> ServerAddress::parse (std::string_view text, std::string* problem)
{
    while (! text.empty() && std::isspace ((unsigned char) text.front()))
        text.remove_prefix (1);

    while (! text.empty() && std::isspace ((unsigned char) text.back()))
        text.remove_suffix (1);

    if (text.empty())
        return refuse (problem, "No server address");

    if (text.size() > maxLength)
        return refuse (problem, "The address is too long");

    ServerAddress address;
    const auto schemeEnd = text.find ("://");

    if (schemeEnd == std::string_view::npos)
        return refuse (problem, "The address starts with http:// or https://");

    const auto scheme = lower (text.substr (0, schemeEnd));

    if (scheme != "http" && scheme != "https")
        return refuse (problem, "The address starts with http:// or https://");

    address.secure = scheme == "https";
    text.remove_prefix (schemeEnd + 3);

    const auto pathStart = text.find ('/');
    auto authority = text.substr (0, pathStart);
    const auto path = pathStart == std::string_view::npos ? std::string_view() : text.substr (pathStart);

    if (authority.find ('@') != std::string_view::npos)
        return refuse (problem, "Leave the password out of the address: it has a field of its own");

    std::string_view portText;

    if (! authority.empty() && authority.front() == '[')
    {
        const auto close = authority.find (']');

        if (close == std::string_view::npos)
            return refuse (problem, "The server's IPv6 address lacks its ]");

        address.host = std::string (authority.substr (1, close - 1));

        if (address.host.empty() || ! std::all_of (address.host.begin(), address.host.end(), isIpv6Character))
            return refuse (problem, "Not a server address");

        const auto rest = authority.substr (close + 1);

        if (! rest.empty() && rest.front() != ':')
            return refuse (problem, "Not a server address");

        portText = rest.empty() ? rest : rest.substr (1);
    }
    else
    {
        const auto colon = authority.find (':');
        address.host = lower (authority.substr (0, colon));
        portText = colon == std::string_view::npos ? std::string_view() : authority.substr (colon + 1);

        if (address.host.empty() || ! std::all_of (address.host.begin(), address.host.end(), isHostCharacter))
            return refuse (problem, "Not a server address");
    }

    if (portText.empty())
    {
        address.port = address.secure ? httpsPort : httpPort;
    }
    else
    {
        if (portText.size() > 5 || ! std::all_of (portText.begin(), portText.end(), [] (char c) { return std::isdigit ((unsigned char) c) != 0; }))
            return refuse (problem, "The port is a number from 1 to 65535");

        address.port = std::stoi (std::string (portText));

        if (address.port < 1 || address.port > 65535)
            return refuse (problem, "The port is a number from 1 to 65535");
    }

    if (path.size() < 2)
        return refuse (problem, "The address ends with the mount, as in /mix.mp3");

    if (! std::all_of (path.begin(), path.end(), isPathCharacter))
        return refuse (problem, "The mount holds letters, digits and . _ - ~ / only");

    address.mount = std::string (path);
    return address;
}

std::string ServerAddress::url() const
{
    return std::string (secure ? "https://" : "http://") + shortText();
}

std::string ServerAddress::shortText() const
{
    const auto bracketed = host.find (':') != std::string::npos ? "[" + host + "]" : host;
    return bracketed + ":" + std::to_string (port) + mount;
}

bool ServerAddress::isLoopback() const
{
    return host == "localhost" || host == "::1" || host.rfind ("127.", 0) == 0;
}
