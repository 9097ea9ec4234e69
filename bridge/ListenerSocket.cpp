#include "ListenerSocket.h"

#include "WebAccess.h"
#include "WebTextMessage.h"

using namespace std::chrono_literals;

WebBridge::ListenerSocket::ListenerSocket (Server& s, tcp::socket socket, ConnectionCount::Slot heldSlot)
    : server (s), slot (std::move (heldSlot)), ws (std::move (socket)), queue (s.options.maxQueuedAudioSeconds),
      messages (s.options.listenerMessagesPerSecond, s.options.listenerMessageBurst)
{
}

void WebBridge::ListenerSocket::accept (const http::request<http::empty_body>& request)
{
    beast::get_lowest_layer (ws).expires_never();

    websocket::stream_base::timeout timeout;
    timeout.handshake_timeout = 5s;
    timeout.idle_timeout = 10s;   // a phone that went to sleep is let go
    timeout.keep_alive_pings = true;
    ws.set_option (timeout);
    ws.set_option (websocket::stream_base::decorator ([] (websocket::response_type& r) { r.set (http::field::server, Server::serverName); }));
    ws.read_message_max (256);

    // Pings and pongs of the protocol itself come in past the reads: they count as messages
    // too, or a stranger with the key could have them answered without end.
    ws.control_callback ([this] (websocket::frame_type, beast::string_view) {
        if (! messages.take (monotonicMs()))
            tooChatty();
    });

    // A small send buffer keeps a stalled phone's backlog in our queue, where it is bounded,
    // rather than in the kernel's, where it would only add delay.
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer (ws).socket();
    socket.set_option (net::socket_base::send_buffer_size (64 * 1024), ignored);
    socket.set_option (tcp::no_delay (true), ignored);

    ws.async_accept (request, beast::bind_front_handler (&ListenerSocket::onAccept, shared_from_this()));
}

void WebBridge::ListenerSocket::send (ListenerQueue::Message message)
{
    if (! joined || left)
        return;

    const auto droppedBefore = queue.getDroppedMessages();
    queue.push (std::move (message));
    server.stats->droppedMessages += queue.getDroppedMessages() - droppedBefore;

    if (! queue.isFrontInFlight())
        write();
}

void WebBridge::ListenerSocket::sendText (std::string text)
{
    send ({ std::make_shared<const std::string> (std::move (text)), false, 0.0 });
}

void WebBridge::ListenerSocket::onAccept (beast::error_code error)
{
    if (error)
        return leave();

    joined = true;
    const auto count = ++server.stats->listeners;
    ++server.stats->listenersJoined;

    if (count > server.stats->mostListeners)
        server.stats->mostListeners = count;

    sendText (WebTextMessage::hello (monotonicMs(), server.offersLive()));

    if (! server.latestState.empty())
        sendText (server.latestState);

    read();
}

void WebBridge::ListenerSocket::read()
{
    ws.async_read (incoming, beast::bind_front_handler (&ListenerSocket::onRead, shared_from_this()));
}

void WebBridge::ListenerSocket::onRead (beast::error_code error, size_t)
{
    if (error)
        return leave();

    // A page pings every 2 s; one that sends far more is not a page.
    if (! messages.take (monotonicMs()))
        return tooChatty();

    // The page only ever sends "ping N" as text; anything else ends the conversation.
    const auto text = beast::buffers_to_string (incoming.data());
    incoming.consume (incoming.size());
    const auto ping = ws.got_text() ? WebAccess::parsePing (text) : std::nullopt;

    if (! ping.has_value())
        return leave();

    // One answer waits at a time: a page that pings without reading grows nothing of ours.
    if (pendingPong == nullptr)
    {
        pendingPong = std::make_shared<const std::string> (WebTextMessage::pong (*ping, monotonicMs()));
        send ({ pendingPong, false, 0.0 });
    }

    read();
}

void WebBridge::ListenerSocket::write()
{
    queue.markFrontInFlight();
    const auto& message = queue.front();
    ws.binary (message.binary);
    ws.async_write (net::buffer (*message.data), beast::bind_front_handler (&ListenerSocket::onWrite, shared_from_this()));
}

void WebBridge::ListenerSocket::onWrite (beast::error_code error, size_t)
{
    if (error)
        return leave();

    if (queue.front().data == pendingPong)
        pendingPong.reset();

    queue.pop();
    ++server.stats->sentMessages;

    if (! queue.empty())
        write();
}

void WebBridge::ListenerSocket::tooChatty()
{
    if (left)
        return;

    ++server.stats->chattyListeners;
    beast::error_code ignored;
    beast::get_lowest_layer (ws).socket().set_option (net::socket_base::linger (true, 0), ignored);
    leave();
}

void WebBridge::ListenerSocket::leave()
{
    if (left)
        return;

    left = true;

    if (joined)
        --server.stats->listeners;

    beast::error_code ignored;
    beast::get_lowest_layer (ws).socket().close (ignored);
    server.listeners.erase (shared_from_this());
}
