#include "WebListener.h"

#include "bridge/WebAudioMessage.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <regex>

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

struct WebListener::Connection
{
    net::io_context io;
    websocket::stream<tcp::socket> ws { io };
};

WebListener::WebListener (const std::string& link, const std::string& localAddress)
    : connection (std::make_unique<Connection>())
{
    std::smatch parts;
    static const std::regex pattern ("^http://([0-9.]+):([0-9]+)/\\?k=([0-9a-f]+)$");

    if (! std::regex_match (link, parts, pattern))
    {
        error = "not a browser link: " + link;
        return;
    }

    const auto host = parts[1].str(), port = parts[2].str(), key = parts[3].str();
    beast::error_code e;
    auto& socket = connection->ws.next_layer();
    socket.open (tcp::v4(), e);

    if (! e && ! localAddress.empty())
        socket.bind (tcp::endpoint (net::ip::make_address (localAddress), 0), e);

    if (! e)
        socket.connect (tcp::endpoint (net::ip::make_address (host), (unsigned short) std::stoi (port)), e);

    if (! e)
    {
        // As the page itself asks: from the page's own origin.
        const auto origin = host + ":" + port;
        connection->ws.set_option (websocket::stream_base::decorator ([origin] (websocket::request_type& r) {
            r.set (beast::http::field::origin, "http://" + origin);
        }));
        connection->ws.handshake (origin, "/stream?k=" + key, e);
    }

    if (e)
    {
        error = e.message();
        return;
    }

    connected = true;
    reading = true;

    reader = std::thread ([this] {
        beast::flat_buffer buffer;
        beast::error_code readError;

        for (;;)
        {
            buffer.clear();
            connection->ws.read (buffer, readError);

            if (readError)
            {
                reading = false;
                break;
            }

            // An audio message in any of the page's layouts, whatever Quality the window chose.
            if (! connection->ws.got_binary())
                continue;

            if (const auto header = WebAudioMessage::read (beast::buffers_to_string (buffer.data())))
            {
                ++audioMessages;
                frames += header->frames;
            }
        }
    });
}

WebListener::~WebListener()
{
    if (reader.joinable())
    {
        beast::error_code ignored;
        connection->ws.next_layer().shutdown (tcp::socket::shutdown_both, ignored);
        reader.join();
    }
}
