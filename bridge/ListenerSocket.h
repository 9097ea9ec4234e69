#pragma once

#include "WebBridgeServer.h"

/** One listener's WebSocket: its queue, its writes, and the pings it sends to keep its clock.
    Lives on the web thread, in the bridge's pool of listeners from the upgrade until it leaves.
*/
class WebBridge::ListenerSocket : public std::enable_shared_from_this<ListenerSocket>
{
public:
    /** The socket of a request the bridge upgrades; it counts against its peer while it lives. */
    ListenerSocket (Server& s, tcp::socket socket, ConnectionCount::Slot heldSlot);

    /** Completes the WebSocket handshake of the request; joined, it gets the hello and the
        latest state. */
    void accept (const http::request<http::empty_body>& request);

    /** Queued (its own oldest audio dropped beyond its share) and written in turn. */
    void send (ListenerQueue::Message message);
    void sendText (std::string text);

private:
    void onAccept (beast::error_code error);
    void read();
    void onRead (beast::error_code error, size_t);
    void write();
    void onWrite (beast::error_code error, size_t);
    void tooChatty();
    void leave();

    Server& server;
    ConnectionCount::Slot slot;   // the socket counts against its peer's while it lives
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer incoming;
    ListenerQueue queue;
    TokenBucket messages;
    std::shared_ptr<const std::string> pendingPong;
    bool joined = false, left = false;
};
