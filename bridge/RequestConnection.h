#pragma once

#include "WebBridgeServer.h"

/** One HTTP request: the page, a refusal, or the start of a listener.

    The request is read by hand as far as its head: the key in its first line decides at once
    whether the rest is worth waiting for, and the head's size is known exactly, whatever pieces
    it comes in. Beast then reads the head itself.
*/
class WebBridge::RequestConnection : public std::enable_shared_from_this<RequestConnection>
{
public:
    /** A socket the accept loop took in, holding its place in the pool. */
    RequestConnection (Server& s, tcp::socket socket, ConnectionCount::Slot heldSlot, const PeerBudget::Address& from);

    /** Reads the request line within keyLineSeconds, the head within requestSeconds. */
    void start();

private:
    void read();
    void onRead (beast::error_code error, size_t bytes);
    void displaced();
    void serveLive();
    void servePage (const http::request<http::empty_body>& request);
    void upgrade (const http::request<http::empty_body>& request);

    /** Every listener's place is taken (WebSocket and live stream alike): refused, true. */
    bool refusedAsFull();

    std::shared_ptr<http::response<http::string_body>> makeResponse (http::status status, unsigned version) const;

    /** Answered within the peer's share of answers, and everybody's; else closed unanswered. */
    void refuse (http::status status, std::string text);
    void send (std::shared_ptr<http::response<http::string_body>> response);
    void close();
    void shedSocket();

    static constexpr const char* forbiddenText = "Forbidden: open the link from the bridge's QR code.\n";

    Server& server;
    ConnectionCount::Slot slot;
    const PeerBudget::Address address;
    beast::tcp_stream stream;
    std::vector<char> received;
    size_t have = 0;
    bool keyShown = false;
    std::chrono::steady_clock::time_point acceptedAt;
};
