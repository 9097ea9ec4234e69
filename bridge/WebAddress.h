#pragma once

#include <string>

/** Where browsers find the bridge: the port it serves on unless told otherwise, and an address
    written as a link or an origin writes it.
*/
namespace WebAddress
{
    /** The TCP port the bridge serves browsers on (the plug-in tries the next ones when another
        instance holds it). */
    constexpr int defaultPort = 49321;

    /** "host:port", an IPv6 address in brackets ("[fd00::1]:49321"). */
    std::string hostAndPort (const std::string& host, int port);
}
