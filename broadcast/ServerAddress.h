#pragma once

#include <optional>
#include <string>
#include <string_view>

/** Where the mix is sent: a streaming server's mount point, "http(s)://host[:port]/mount".

    The address is also what listeners open, so it is shown and kept; a password is therefore
    refused inside it (it has a field of its own and is kept apart). Only the characters a
    host name, an address and a plain path need are accepted, so that nothing typed can reach
    the request's head as anything but the host and the path.
*/
struct ServerAddress
{
    bool secure = false;   // https
    std::string host;      // a name, an IPv4 address or an IPv6 address (without brackets)
    int port = 0;
    std::string mount;   // the path, with its leading "/"

    /** The address, or nothing with problem saying why (in words for the user). */
    static std::optional<ServerAddress> parse (std::string_view text, std::string* problem = nullptr);

    /** "http(s)://host:port/mount": what a listener opens. */
    std::string url() const;

    /** "host:port/mount", for a line of the window. */
    std::string shortText() const;

    /** A loopback host: nothing of the password crosses a network. */
    bool isLoopback() const;

    bool operator== (const ServerAddress& other) const
    {
        return secure == other.secure && host == other.host && port == other.port && mount == other.mount;
    }

    static constexpr size_t maxLength = 256;
    static constexpr int httpPort = 80, httpsPort = 443;
};
