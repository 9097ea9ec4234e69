#include "LiveStreamServer.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>

#include <chrono>

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace
{
    // No length: the stream ends when either side closes.
    constexpr const char* responseHead = "HTTP/1.1 200 OK\r\n"
                                         "Server: Tessivo bridge\r\n"
                                         "Content-Type: audio/mpeg\r\n"
                                         "Cache-Control: no-store\r\n"
                                         "X-Content-Type-Options: nosniff\r\n"
                                         "Referrer-Policy: no-referrer\r\n"
                                         "Connection: close\r\n\r\n";

    constexpr auto writeTimeout = 10s;          // a phone that stopped reading is let go
    constexpr int sendBufferBytes = 64 * 1024;  // the backlog stays in the bounded queue
}

//==============================================================================
class LiveStreamServer::Listener : public std::enable_shared_from_this<Listener>
{
public:
    Listener (LiveStreamServer& s, tcp::socket socket, ConnectionCount::Slot heldSlot)
        : server (s), slot (std::move (heldSlot)), stream (std::move (socket)), queue (s.maxQueuedAudio)
    {
    }

    void start()
    {
        beast::error_code ignored;
        stream.socket().set_option (net::socket_base::send_buffer_size (sendBufferBytes), ignored);
        stream.socket().set_option (tcp::no_delay (true), ignored);
        send ({ std::make_shared<const std::string> (responseHead), false, 0.0 });
        watch();
    }

    void send (ListenerQueue::Message message)
    {
        if (left)
            return;

        const auto droppedBefore = queue.getDroppedMessages();
        queue.push (std::move (message));
        server.dropped += queue.getDroppedMessages() - droppedBefore;

        if (! queue.isFrontInFlight())
            write();
    }

    void close()
    {
        if (left)
            return;

        left = true;
        slot.release();
        beast::error_code ignored;
        stream.socket().shutdown (tcp::socket::shutdown_both, ignored);
        stream.socket().close (ignored);
    }

private:
    /** A media player sends nothing more after its request: anything, or the end, is goodbye. */
    void watch()
    {
        stream.socket().async_read_some (net::buffer (incoming), [self = shared_from_this()] (beast::error_code error, size_t)
        {
            if (error == net::error::operation_aborted && self->left)
                return;

            self->server.leave (self);
        });
    }

    void write()
    {
        queue.markFrontInFlight();
        stream.expires_after (writeTimeout);
        net::async_write (stream, net::buffer (*queue.front().data), [self = shared_from_this()] (beast::error_code error, size_t bytes)
        {
            if (error)
                return self->server.leave (self);

            self->server.sentBytes += (long long) bytes;
            self->queue.pop();

            if (! self->queue.empty())
                self->write();
        });
    }

    LiveStreamServer& server;
    ConnectionCount::Slot slot;
    beast::tcp_stream stream;
    ListenerQueue queue;
    char incoming[256] {};
    bool left = false;
};

//==============================================================================
LiveStreamServer::LiveStreamServer (double maxQueuedAudioSeconds, int kbps)
    : maxQueuedAudio (maxQueuedAudioSeconds), stream (kbps)
{
}

LiveStreamServer::~LiveStreamServer()
{
    closeAll();
}

void LiveStreamServer::join (tcp::socket socket, ConnectionCount::Slot slot)
{
    auto listener = std::make_shared<Listener> (*this, std::move (socket), std::move (slot));
    listeners.insert (listener);
    listener->start();
}

void LiveStreamServer::publish (const std::string& message)
{
    if (listeners.empty())
        return;

    auto bytes = stream.take (message);

    if (bytes.empty())
        return;

    // Constant bit rate: the bytes say how much audio they carry.
    const auto seconds = (double) bytes.size() * 8.0 / (stream.getKilobitsPerSecond() * 1000.0);
    const ListenerQueue::Message chunk { std::make_shared<const std::string> (std::move (bytes)), true, seconds };

    for (const auto& listener : listeners)
        listener->send (chunk);
}

void LiveStreamServer::leave (const std::shared_ptr<Listener>& listener)
{
    listener->close();
    listeners.erase (listener);

    if (listeners.empty())
        stream.stop();
}

void LiveStreamServer::closeAll()
{
    for (const auto& listener : listeners)
        listener->close();

    listeners.clear();
    stream.stop();
}
