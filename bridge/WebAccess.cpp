#include "WebAccess.h"

#include <boost/asio/ip/address.hpp>

#include <array>
#include <cstring>

namespace WebAccess
{
    namespace
    {
        bool isLocalIPv4 (const uint8_t a[4])
        {
            return a[0] == 127   // loopback
                || a[0] == 10    // private
                || (a[0] == 172 && (a[1] & 0xf0) == 16)
                || (a[0] == 192 && a[1] == 168)
                || (a[0] == 169 && a[1] == 254);   // link-local
        }
    }

    bool isLocalNetworkAddress (std::string_view address)
    {
        if (address.empty() || address.size() > 63)
            return false;

        std::string text (address);

        // A scope ("fe80::1%wlan0") names the interface, not the network.
        if (const auto percent = text.find ('%'); percent != std::string::npos)
            text.resize (percent);

        boost::system::error_code error;

        if (const auto a = boost::asio::ip::make_address_v4 (text, error); ! error)
            return isLocalIPv4 (a.to_bytes().data());

        const auto a = boost::asio::ip::make_address_v6 (text, error);
        return ! error && isLocalNetworkAddress (a.to_bytes());
    }

    bool isLocalNetworkAddress (const std::array<uint8_t, 16>& bytes)
    {
        const auto* v6 = bytes.data();

        static constexpr uint8_t mappedPrefix[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
        static constexpr uint8_t loopback[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };

        if (std::memcmp (v6, mappedPrefix, 12) == 0)
            return isLocalIPv4 (v6 + 12);

        return std::memcmp (v6, loopback, 16) == 0
            || (v6[0] & 0xfe) == 0xfc                       // unique local
            || (v6[0] == 0xfe && (v6[1] & 0xc0) == 0x80);   // link-local
    }

    std::string keyFromBytes (const uint8_t (&bytes)[16])
    {
        static constexpr char digits[] = "0123456789abcdef";
        std::string key;

        for (auto b : bytes)
        {
            key += digits[b >> 4];
            key += digits[b & 15];
        }

        return key;
    }

    std::string_view pathOf (std::string_view target)
    {
        return target.substr (0, target.find_first_of ("?#"));
    }

    std::optional<std::string> keyInTarget (std::string_view target)
    {
        const auto question = target.find ('?');

        if (question == std::string_view::npos)
            return std::nullopt;

        auto query = target.substr (question + 1);
        query = query.substr (0, query.find ('#'));

        while (! query.empty())
        {
            const auto amp = query.find ('&');
            const auto pair = query.substr (0, amp);

            if (pair.size() >= 2 && pair[0] == 'k' && pair[1] == '=')
                return std::string (pair.substr (2));

            if (amp == std::string_view::npos)
                break;

            query.remove_prefix (amp + 1);
        }

        return std::nullopt;
    }

    bool keysMatch (std::string_view given, std::string_view expected)
    {
        // Every byte of the expected key is looked at whatever the given one holds.
        unsigned difference = given.size() == expected.size() ? 0u : 1u;

        for (size_t i = 0; i < expected.size(); ++i)
            difference |= (unsigned) (uint8_t) expected[i] ^ (unsigned) (uint8_t) (i < given.size() ? given[i] : 0);

        return difference == 0 && ! expected.empty();
    }

    Route route (std::string_view method, std::string_view target, std::string_view expectedKey)
    {
        const auto key = keyInTarget (target);

        if (! key.has_value() || ! keysMatch (*key, expectedKey))
            return Route::forbidden;

        if (method != "GET")
            return Route::wrongMethod;

        const auto path = pathOf (target);

        if (path == "/")
            return Route::page;

        if (path == "/stream")
            return Route::stream;

        if (path == "/live.mp3")
            return Route::live;

        return Route::notFound;
    }

    bool isSameOrigin (std::string_view origin, std::string_view host)
    {
        if (origin.empty())
            return true;

        constexpr std::string_view scheme = "http://";
        return origin.size() == scheme.size() + host.size() && origin.substr (0, scheme.size()) == scheme
            && origin.substr (scheme.size()) == host;
    }

    RequestLine readRequestLine (std::string_view received, size_t limit)
    {
        const auto end = received.substr (0, limit).find ("\r\n");

        if (end == std::string_view::npos)
            return { received.size() >= limit ? RequestLine::State::malformed : RequestLine::State::incomplete, {}, {} };

        const auto line = received.substr (0, end);
        const auto firstSpace = line.find (' ');
        const auto secondSpace = firstSpace == std::string_view::npos ? firstSpace : line.find (' ', firstSpace + 1);

        if (firstSpace == 0 || secondSpace == std::string_view::npos || secondSpace == firstSpace + 1 || secondSpace + 1 == line.size())
            return { RequestLine::State::malformed, {}, {} };

        return { RequestLine::State::complete, line.substr (0, firstSpace), line.substr (firstSpace + 1, secondSpace - firstSpace - 1) };
    }

    RequestHead readRequestHead (std::string_view received, size_t limit)
    {
        if (const auto end = received.substr (0, limit).find ("\r\n\r\n"); end != std::string_view::npos)
            return { RequestHead::State::complete, end + 4 };

        return { received.size() >= limit ? RequestHead::State::tooLarge : RequestHead::State::incomplete };
    }

    std::optional<uint64_t> parsePing (std::string_view message)
    {
        constexpr std::string_view word = "ping ";

        if (message.size() <= word.size() || message.size() > word.size() + 15 || message.substr (0, word.size()) != word)
            return std::nullopt;

        uint64_t value = 0;

        for (auto c : message.substr (word.size()))
        {
            if (c < '0' || c > '9')
                return std::nullopt;

            value = value * 10 + (uint64_t) (c - '0');
        }

        return value;
    }
}
