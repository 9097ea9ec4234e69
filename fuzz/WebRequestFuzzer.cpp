// What the web bridge judges by itself, fed arbitrary bytes: a request's method, target, origin
// and host, its first line and head as they come, a page's message, a peer's address, and a
// datagram on its way to the pages. Nothing may crash or read out of bounds; nothing but the
// exact key opens anything; a line or head is whole only where it ends within its limit; every
// message the framer makes reads back whole.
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

    // The bytes as a request's start, judged as they come, against a limit the input may pass.
    constexpr size_t limit = 256;
    using Line = WebAccess::RequestLine;
    const auto line = WebAccess::readRequestLine (input, limit);

    if (line.state == Line::State::complete
        && (line.method.empty() || line.target.empty() || line.method.data() != input.data()
            || input.substr (0, limit).find ("\r\n") < (size_t) (line.target.data() + line.target.size() - input.data())))
        std::abort();

    using Head = WebAccess::RequestHead;
    const auto head = WebAccess::readRequestHead (input, limit);

    if (head.state == Head::State::complete && (head.size > limit || input.substr (head.size - 4, 4) != "\r\n\r\n"))
        std::abort();

    if (head.state == Head::State::incomplete && input.size() >= limit)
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
