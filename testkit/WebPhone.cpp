#include "WebPhone.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <functional>
#include <regex>

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace
{
    double nowMs()
    {
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }
}

WebPhone::Result WebPhone::open (const std::string& link, const std::string& localAddress, double giveUpSeconds)
{
    static const std::regex pattern ("^http://([0-9.]+):([0-9]+)/\\?k=([0-9a-f]+)$");
    std::smatch parts;

    if (! std::regex_match (link, parts, pattern))
        return { false, 0.0, "link" };

    const auto host = parts[1].str(), key = parts[3].str();
    const auto hostHeader = host + ":" + parts[2].str();
    const tcp::endpoint server (net::ip::make_address (host), (unsigned short) std::stoi (parts[2].str()));

    net::io_context io;
    const auto started = nowMs();
    std::string step = "page-connect";
    bool joined = false;

    const auto openSocket = [&] (tcp::socket& socket) {
        beast::error_code e;
        socket.open (tcp::v4(), e);

        if (! e && ! localAddress.empty())
            socket.bind (tcp::endpoint (net::ip::make_address (localAddress), 0), e);

        return ! e;
    };

    // The page, as a browser asks for it.
    beast::tcp_stream page (io);
    beast::flat_buffer pageBuffer;
    http::response<http::string_body> response;
    http::request<http::empty_body> request (http::verb::get, "/?k=" + key, 11);
    request.set (http::field::host, hostHeader);
    request.set (http::field::user_agent, "Mozilla/5.0 (Linux; Android 14) Mobile");
    request.set (http::field::accept, "text/html,application/xhtml+xml");
    request.set (http::field::accept_language, "en-GB,en;q=0.9");

    // Then its stream, until the first audio.
    websocket::stream<beast::tcp_stream> ws (io);
    beast::flat_buffer wsBuffer;

    std::function<void()> readAudio = [&] {
        ws.async_read (wsBuffer, [&] (beast::error_code e, size_t) {
            if (e)
                return;

            if (ws.got_binary())
            {
                joined = true;
                return;
            }

            wsBuffer.clear();
            readAudio();
        });
    };

    const auto openStream = [&] {
        step = "stream-connect";

        if (! openSocket (beast::get_lowest_layer (ws).socket()))
            return;

        beast::get_lowest_layer (ws).async_connect (server, [&] (beast::error_code e) {
            if (e)
                return;

            step = "stream-handshake";
            ws.set_option (websocket::stream_base::decorator ([&] (websocket::request_type& r) {
                r.set (http::field::origin, "http://" + hostHeader);
            }));
            ws.async_handshake (hostHeader, "/stream?k=" + key, [&] (beast::error_code he) {
                if (he)
                    return;

                step = "stream-audio";
                readAudio();
            });
        });
    };

    if (! openSocket (page.socket()))
        return { false, 0.0, "bind" };

    page.async_connect (server, [&] (beast::error_code e) {
        if (e)
            return;

        step = "page-answer";
        http::async_write (page, request, [&] (beast::error_code we, size_t) {
            if (we)
                return;

            http::async_read (page, pageBuffer, response, [&] (beast::error_code re, size_t) {
                if (re)
                    return;

                if (response.result() != http::status::ok || response.body().empty())
                {
                    step = "page-" + std::to_string (response.result_int());
                    return;
                }

                openStream();
            });
        });
    });

    io.run_for (std::chrono::milliseconds ((long long) (giveUpSeconds * 1000.0)));
    return { joined, nowMs() - started, joined ? std::string() : step };
}
