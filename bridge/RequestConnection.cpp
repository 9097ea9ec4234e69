#include "RequestConnection.h"

#include "ListenerSocket.h"
#include "Mp3Encoder.h"
#include "WebAccess.h"

WebBridge::RequestConnection::RequestConnection (Server& s, tcp::socket socket, ConnectionCount::Slot heldSlot, const PeerBudget::Address& from)
    : server (s), slot (std::move (heldSlot)), address (from), stream (std::move (socket)),
      received (s.options.maxRequestHeadBytes)
{
}

void WebBridge::RequestConnection::start()
{
    slot.whenDisplaced ([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->displaced();
    });

    acceptedAt = std::chrono::steady_clock::now();
    stream.expires_at (acceptedAt + Server::seconds (server.options.keyLineSeconds));
    read();
}

void WebBridge::RequestConnection::read()
{
    stream.async_read_some (net::buffer (received.data() + have, received.size() - have),
                            beast::bind_front_handler (&RequestConnection::onRead, shared_from_this()));
}

void WebBridge::RequestConnection::onRead (beast::error_code error, size_t bytes)
{
    // The peer went, took too long, or was displaced: nothing to answer.
    if (error)
        return shedSocket();

    have += bytes;
    const std::string_view got (received.data(), have);

    if (! keyShown)
    {
        using Line = WebAccess::RequestLine;
        const auto line = WebAccess::readRequestLine (got, received.size());

        if (line.state == Line::State::incomplete)
            return read();

        if (line.state == Line::State::malformed)
            return refuse (http::status::bad_request, "Bad request.\n");

        const auto givenKey = WebAccess::keyInTarget (line.target);

        if (! givenKey.has_value() || ! WebAccess::keysMatch (*givenKey, server.key))
            return refuse (http::status::forbidden, forbiddenText);

        // From now on it is never displaced, and has the whole request's time.
        keyShown = true;
        slot.showKey();
        stream.expires_at (acceptedAt + Server::seconds (server.options.requestSeconds));
    }

    using Head = WebAccess::RequestHead;
    const auto head = WebAccess::readRequestHead (got, received.size());

    if (head.state == Head::State::incomplete)
        return read();

    if (head.state == Head::State::tooLarge)
        return refuse (http::status::bad_request, "Bad request: its head is larger than " + std::to_string (received.size()) + " bytes.\n");

    // The head, exactly: one request per connection, and a GET carries no body.
    http::request_parser<http::empty_body> parser;
    parser.header_limit ((std::uint32_t) head.size);
    parser.body_limit (0);
    beast::error_code parseError;
    parser.put (net::buffer (received.data(), head.size), parseError);

    if (parseError || ! parser.is_done())
        return refuse (http::status::bad_request, "Bad request.\n");

    auto request = parser.release();

    switch (WebAccess::route (Server::view (request.method_string()), Server::view (request.target()), server.key))
    {
        case WebAccess::Route::forbidden: return refuse (http::status::forbidden, forbiddenText);
        case WebAccess::Route::wrongMethod: return refuse (http::status::method_not_allowed, "Only GET is served here.\n");
        case WebAccess::Route::notFound: return refuse (http::status::not_found, "Not found.\n");
        case WebAccess::Route::page: return servePage (request);
        case WebAccess::Route::stream: return upgrade (request);
        case WebAccess::Route::live: return serveLive();
    }
}

void WebBridge::RequestConnection::displaced()
{
    ++server.stats->displacedConnections;
    shedSocket();
}

void WebBridge::RequestConnection::serveLive()
{
    if (! Mp3Encoder::isAvailable())
        return refuse (http::status::not_found, "No live stream here: this machine has no MP3 encoder (LAME).\n");

    if (! server.offersLive())
        return refuse (http::status::not_found, "No live stream here: the MP3 encoder does not take the mix's sample rate.\n");

    if (refusedAsFull())
        return;

    stream.expires_never();
    server.live->join (stream.release_socket(), std::move (slot));
    ++server.stats->liveJoined;
    server.noteLive();
}

bool WebBridge::RequestConnection::refusedAsFull()
{
    // The WebSocket's listeners and the live stream's share the places.
    if (server.allListeners() < server.options.maxListeners)
        return false;

    refuse (http::status::service_unavailable,
            "Already " + std::to_string (server.options.maxListeners) + " listeners: try again when one leaves.\n");
    return true;
}

void WebBridge::RequestConnection::servePage (const http::request<http::empty_body>& request)
{
    auto response = makeResponse (http::status::ok, request.version());
    response->set (http::field::content_type, "text/html; charset=utf-8");
    response->set ("Content-Security-Policy", server.contentSecurityPolicy);
    response->set ("X-Frame-Options", "DENY");
    response->body() = server.page;
    ++server.stats->pagesServed;
    send (std::move (response));
}

void WebBridge::RequestConnection::upgrade (const http::request<http::empty_body>& request)
{
    if (! websocket::is_upgrade (request))
        return refuse (http::status::bad_request, "A WebSocket is expected here.\n");

    if (! WebAccess::isSameOrigin (Server::view (request[http::field::origin]), Server::view (request[http::field::host])))
        return refuse (http::status::forbidden, "Forbidden: the stream is for the bridge's own page.\n");

    if (refusedAsFull())
        return;

    stream.expires_never();
    auto listener = std::make_shared<ListenerSocket> (server, stream.release_socket(), std::move (slot));
    server.listeners.insert (listener);
    listener->accept (request);
}

std::shared_ptr<http::response<http::string_body>> WebBridge::RequestConnection::makeResponse (http::status status, unsigned version) const
{
    auto response = std::make_shared<http::response<http::string_body>> (status, version);
    response->set (http::field::server, Server::serverName);
    response->set (http::field::cache_control, "no-store");
    response->set ("Referrer-Policy", "no-referrer");
    response->set ("X-Content-Type-Options", "nosniff");
    response->keep_alive (false);
    return response;
}

void WebBridge::RequestConnection::refuse (http::status status, std::string text)
{
    if (! server.budget.takeAnswer (address, monotonicMs()))
    {
        ++server.stats->unansweredRefusals;
        return shedSocket();
    }

    ++server.stats->refusedRequests;
    auto response = makeResponse (status, 11);
    response->set (http::field::content_type, "text/plain; charset=utf-8");
    response->body() = std::move (text);
    send (std::move (response));
}

void WebBridge::RequestConnection::send (std::shared_ptr<http::response<http::string_body>> response)
{
    response->prepare_payload();
    stream.expires_after (Server::seconds (server.options.answerSeconds));
    http::async_write (stream, *response, [self = shared_from_this(), response] (beast::error_code, size_t) { self->close(); });
}

void WebBridge::RequestConnection::close()
{
    beast::error_code ignored;
    stream.socket().shutdown (tcp::socket::shutdown_send, ignored);
    stream.close();
    slot.release();
}

void WebBridge::RequestConnection::shedSocket()
{
    if (stream.socket().is_open())
        Server::shed (stream.socket());

    stream.close();
    slot.release();
}
