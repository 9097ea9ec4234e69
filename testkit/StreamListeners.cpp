#include "StreamListeners.h"

#include <boost/asio.hpp>

#include <chrono>

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace
{
    double monotonicMs()
    {
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }
}

struct StreamListeners::Listener
{
    explicit Listener (net::io_context& io) : socket (io) {}

    tcp::socket socket;
    std::array<char, 16384> buffer {};
    std::string head;
    bool headDone = false, keep = false;
    std::atomic<uint64_t> bytes { 0 };
    std::vector<Piece> pieces;   // under the loop's lock
};

class StreamListeners::Loop
{
public:
    Loop (StreamListeners& o, int port, const std::string& m, int count, int keep)
        : owner (o), endpoint (net::ip::make_address ("127.0.0.1"), (unsigned short) port), mount (m)
    {
        for (int i = 0; i < count; ++i)
        {
            listeners.push_back (std::make_unique<Listener> (io));
            listeners.back()->keep = i < keep;
            connect (*listeners.back());
        }

        thread = std::thread ([this] { io.run(); });
    }

    ~Loop()
    {
        io.stop();

        if (thread.joinable())
            thread.join();
    }

    void connect (Listener& l)
    {
        l.socket.async_connect (endpoint, [this, &l] (const boost::system::error_code& error) {
            if (error)
            {
                ++owner.ended;
                return;
            }

            auto request = std::make_shared<std::string> ("GET " + mount + " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: tessivo-test-listener\r\n\r\n");
            net::async_write (l.socket, net::buffer (*request), [this, &l, request] (const boost::system::error_code& e, size_t) {
                if (e)
                    ++owner.ended;
                else
                    read (l);
            });
        });
    }

    void read (Listener& l)
    {
        l.socket.async_read_some (net::buffer (l.buffer), [this, &l] (const boost::system::error_code& error, size_t n) {
            if (error)
            {
                ++owner.ended;

                if (l.headDone)
                    --owner.playing;

                return;
            }

            std::string_view got (l.buffer.data(), n);

            if (! l.headDone)
            {
                l.head.append (got);
                const auto end = l.head.find ("\r\n\r\n");

                if (end == std::string::npos)
                {
                    read (l);
                    return;
                }

                if (l.head.find (" 200 ") == std::string::npos)
                {
                    ++owner.ended;
                    return;
                }

                l.headDone = true;
                ++owner.playing;
                const auto rest = l.head.substr (end + 4);
                l.head.resize (end);
                take (l, rest);
            }
            else
            {
                take (l, got);
            }

            read (l);
        });
    }

    void take (Listener& l, std::string_view bytes)
    {
        if (bytes.empty())
            return;

        l.bytes += bytes.size();
        owner.totalBytes += bytes.size();

        if (l.keep)
        {
            const std::scoped_lock sl (lock);
            l.pieces.push_back ({ monotonicMs(), std::string (bytes) });
        }
    }

    StreamListeners& owner;
    net::io_context io;
    tcp::endpoint endpoint;
    std::string mount;
    std::vector<std::unique_ptr<Listener>> listeners;
    mutable std::mutex lock;
    std::thread thread;
};

StreamListeners::StreamListeners (int port, const std::string& mount, int count, int keep)
    : loop (std::make_unique<Loop> (*this, port, mount, count, keep))
{
}

StreamListeners::~StreamListeners()
{
    close();
}

void StreamListeners::close()
{
    loop.reset();
}

std::vector<StreamListeners::Piece> StreamListeners::received (int listener) const
{
    if (loop == nullptr)
        return {};

    const std::scoped_lock sl (loop->lock);
    return loop->listeners[(size_t) listener]->pieces;
}

std::string StreamListeners::body (int listener) const
{
    std::string all;

    for (const auto& piece : received (listener))
        all += piece.bytes;

    return all;
}

uint64_t StreamListeners::leastBytes() const
{
    if (loop == nullptr || loop->listeners.empty())
        return 0;

    uint64_t least = UINT64_MAX;

    for (const auto& l : loop->listeners)
        least = std::min (least, l->bytes.load());

    return least;
}
