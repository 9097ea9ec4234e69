#include "WebAddress.h"

std::string WebAddress::hostAndPort (const std::string& host, int port)
{
    // Only an IPv6 address has a colon: bracketed, its own colons are not taken for the port's.
    const auto v6 = host.find (':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string (port);
}
