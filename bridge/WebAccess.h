#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/** Who may listen through the web bridge, as plain functions of texts: the network a peer
    comes from, the access key a request carries, and what each request gets.
*/
namespace WebAccess
{
    /** Loopback, private (RFC 1918, IPv6 unique-local) and link-local addresses: the networks a
        phone on the same Wi-Fi comes from. Anything else, and anything unreadable, is not.
    */
    bool isLocalNetworkAddress (std::string_view address);

    /** The same, for an address as 16 bytes (IPv4 as an IPv4-mapped IPv6 address). */
    bool isLocalNetworkAddress (const std::array<uint8_t, 16>& address);

    /** 32 lower-case hexadecimal digits from 16 bytes. */
    std::string keyFromBytes (const uint8_t (&bytes)[16]);

    /** The value of the query's "k" parameter in a request target ("/stream?k=..."). */
    std::optional<std::string> keyInTarget (std::string_view target);

    /** The target's path, without its query. */
    std::string_view pathOf (std::string_view target);

    /** Compares in time independent of where the texts differ. */
    bool keysMatch (std::string_view given, std::string_view expected);

    enum class Route
    {
        page,
        stream,
        live,
        notFound,
        forbidden,
        wrongMethod
    };

    /** What a request gets: the key is checked before anything else is revealed, so a request
        without it learns nothing, not even which paths exist.
    */
    Route route (std::string_view method, std::string_view target, std::string_view expectedKey);

    /** A browser's WebSocket must come from the page itself (its Origin names the host it asked
        for); a request without an Origin is not a browser's, and its key decides alone.
    */
    bool isSameOrigin (std::string_view origin, std::string_view host);

    /** The first line of a request, as far as it has come: its method and target once it is
        whole (it ends with CRLF within limit bytes); malformed when it is not "METHOD TARGET
        VERSION", or is still not whole after limit bytes.
    */
    struct RequestLine
    {
        enum class State
        {
            incomplete,
            malformed,
            complete
        };

        State state = State::incomplete;
        std::string_view method, target;
    };

    RequestLine readRequestLine (std::string_view received, size_t limit);

    /** How far a request's head (its line and header fields, through the blank line that ends
        them) has come: its size once whole, or too large when it has not ended within limit
        bytes.
    */
    struct RequestHead
    {
        enum class State
        {
            incomplete,
            tooLarge,
            complete
        };

        State state = State::incomplete;
        size_t size = 0;
    };

    RequestHead readRequestHead (std::string_view received, size_t limit);

    /** "ping N" from the page (N up to 15 digits): the number, else nothing. */
    std::optional<uint64_t> parsePing (std::string_view message);
}
