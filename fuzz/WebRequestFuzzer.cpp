// What the web bridge judges by itself, fed arbitrary bytes: a request's method, target, origin
// and host, a page's message, a peer's address, and a datagram on its way to the pages. Nothing
// may crash or read out of bounds; nothing but the exact key opens anything; every message the
// framer makes reads back whole.
#include "bridge/WebAccess.h"
#include "bridge/WebStreamFramer.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view input (reinterpret_cast<const char*> (data), std::min (size, (size_t) 8192));
    const std::string key = "00112233445566778899aabbccddeeff";

    // Fields separated by newlines: method, target, origin, host.
    std::vector<std::string_view> fields;
    for (size_t start = 0; fields.size() < 4;)
    {
        const auto end = input.find ('\n', start);
        fields.push_back (input.substr (start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    fields.resize (4);

    const auto route = WebAccess::route (fields[0], fields[1], key);
    const auto given = WebAccess::keyInTarget (fields[1]);

    if (route != WebAccess::Route::forbidden && given != key)
        std::abort();

    if (given == key && route == WebAccess::Route::forbidden)
        std::abort();

    WebAccess::isSameOrigin (fields[2], fields[3]);
    WebAccess::isLocalNetworkAddress (fields[0]);

    if (const auto ping = WebAccess::parsePing (input); ping.has_value() && input.substr (0, 5) != "ping ")
        std::abort();

    WebStreamFramer framer;

    for (int i = 0; i < 2; ++i)
        if (const auto message = framer.frame (data, (int) std::min (size, (size_t) 4096), 1.0))
            if (! WebAudioMessage::read (*message).has_value())
                std::abort();

    return 0;
}
