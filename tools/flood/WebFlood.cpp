#include "WebFlood.h"

#include <boost/asio.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <netinet/in.h>
#endif

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace
{
    constexpr auto retryAfterFailedConnect = 10ms;   // the plug-in's backlog is full, say: not a spin
    constexpr auto heldSampleEvery = 100ms;
    constexpr size_t pingFramesPerWrite = 4096;

    // Never ends: header lines one after the other, sent a byte at a time.
    const std::string slowHeader = "GET / HTTP/1.1\r\nHost: x\r\nUser-Agent: Mozilla/5.0\r\nAccept: */*\r\nX-a: b\r\nX-b: c\r\nX-c: d\r\n";

    /** "ping N" as a client sends it: a masked text frame (the mask all zeros, so the payload
        stays as it is). */
    std::string pingFrames (size_t count)
    {
        std::string frames;

        for (size_t i = 0; i < count; ++i)
        {
            const auto text = "ping " + std::to_string (i % 1000000);
            frames += (char) 0x81;
            frames += (char) (0x80 | text.size());
            frames.append (4, '\0');
            frames += text;
        }

        return frames;
    }

    struct Flood
    {
        Flood (const WebFlood::Target& t, const WebFlood::Options& o)
            : options (o), target (net::ip::make_address (t.host), (unsigned short) t.port),
              wrongKeyRequest ("GET /?k=" + std::string (t.key.size(), '0') + " HTTP/1.1\r\nHost: " + t.host + ":" + std::to_string (t.port)
                               + "\r\nUser-Agent: Mozilla/5.0\r\nAccept: text/html\r\n\r\n"),
              upgradeRequest ("GET /stream?k=" + t.key + " HTTP/1.1\r\nHost: " + t.host + ":" + std::to_string (t.port)
                              + "\r\nOrigin: http://" + t.host + ":" + std::to_string (t.port)
                              + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13"
                                "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"),
              pings (pingFrames (pingFramesPerWrite))
        {
            // A wrong key that is surely not the link's.
            if (! t.key.empty() && t.key.find_first_not_of ('0') == std::string::npos)
                wrongKeyRequest.replace (8, t.key.size(), std::string (t.key.size(), '1'));
        }

        const WebFlood::Options& options;
        net::io_context io;
        const tcp::endpoint target;
        std::string wrongKeyRequest;
        const std::string upgradeRequest, pings;
        std::atomic<bool> ending { false };
        std::atomic<long long> connections { 0 }, answered { 0 }, closedUnanswered { 0 }, pingsWritten { 0 };
        std::atomic<int> held { 0 };
    };

    /** One connection after the other from one source address, as the flood's kind says. */
    class Chain : public std::enable_shared_from_this<Chain>
    {
    public:
        Chain (Flood& f, net::ip::address a) : flood (f), local (a), socket (f.io), timer (f.io) {}

        bool bindable()
        {
            boost::system::error_code error;
            tcp::socket probe (flood.io);
            probe.open (tcp::v4(), error);
            probe.bind (tcp::endpoint (local, 0), error);
            return ! error;
        }

        void start()
        {
            if (flood.ending)
                return;

            boost::system::error_code error;
            socket = tcp::socket (flood.io);
            socket.open (tcp::v4(), error);

#if defined(__linux__) && defined(IP_BIND_ADDRESS_NO_PORT)
            // The port is chosen at connect, per destination: one address can then hold far
            // more connections than it has ports to bind.
            const int on = 1;
            setsockopt (socket.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof (on));
#endif

            socket.bind (tcp::endpoint (local, 0), error);
            socket.async_connect (flood.target, [self = shared_from_this()] (boost::system::error_code e) { self->connected (e); });
        }

    private:
        void connected (boost::system::error_code error)
        {
            if (error)
            {
                timer.expires_after (retryAfterFailedConnect);
                timer.async_wait ([self = shared_from_this()] (boost::system::error_code) { self->start(); });
                return;
            }

            ++flood.connections;
            received = 0;

            switch (flood.options.kind)
            {
                case WebFlood::Kind::churn: return reset();
                case WebFlood::Kind::wrongKey: return write (flood.wrongKeyRequest);
                case WebFlood::Kind::pings: return write (flood.upgradeRequest);
                case WebFlood::Kind::slowloris: return hold();
            }
        }

        /** Closes with a reset, as a churning stranger would (and leaves nothing behind). */
        void reset()
        {
            boost::system::error_code ignored;
            socket.set_option (net::socket_base::linger (true, 0), ignored);
            socket.close (ignored);
            start();
        }

        void write (const std::string& request)
        {
            net::async_write (socket, net::buffer (request), [self = shared_from_this()] (boost::system::error_code e, size_t) {
                if (e)
                    return self->finish();

                self->read();
            });
        }

        /** The answer, to its end (or the head of a WebSocket's, for the pings). */
        void read()
        {
            socket.async_read_some (net::buffer (buffer.data() + received, buffer.size() - received),
                                    [self = shared_from_this()] (boost::system::error_code e, size_t n) {
                self->received += n;

                if (self->flood.options.kind == WebFlood::Kind::pings && self->headIsIn())
                    return self->isUpgraded() ? self->writePings() : self->finish();

                if (e || self->received == self->buffer.size())
                    return self->finish();

                self->read();
            });
        }

        bool headIsIn() const { return std::string_view (buffer.data(), received).find ("\r\n\r\n") != std::string_view::npos; }
        bool isUpgraded() const { return std::string_view (buffer.data(), received).rfind ("HTTP/1.1 101", 0) == 0; }
        bool wasAnswered() const { return std::string_view (buffer.data(), received).rfind ("HTTP/1.", 0) == 0; }

        void writePings()
        {
            net::async_write (socket, net::buffer (flood.pings), [self = shared_from_this()] (boost::system::error_code e, size_t) {
                if (e)
                    return self->finish();

                self->flood.pingsWritten += (long long) pingFramesPerWrite;

                if (self->flood.ending)
                    return;

                self->writePings();
            });
        }

        void finish()
        {
            ++(wasAnswered() ? flood.answered : flood.closedUnanswered);
            boost::system::error_code ignored;
            socket.close (ignored);
            start();
        }

        void hold()
        {
            ++flood.held;
            slowSent = 0;
            const auto generation = ++holding;
            sendSlowByte (generation);

            // Whatever comes back, or the end, means the plug-in let go of it.
            socket.async_read_some (net::buffer (buffer), [self = shared_from_this(), generation] (boost::system::error_code, size_t n) {
                self->received = n;
                self->letGo (generation);
            });
        }

        void sendSlowByte (unsigned generation)
        {
            if (generation != holding || flood.ending)
                return;

            const auto* byte = slowHeader.data() + (slowSent < 16 ? slowSent : 16 + (slowSent - 16) % (slowHeader.size() - 16));
            ++slowSent;

            net::async_write (socket, net::buffer (byte, 1), [self = shared_from_this(), generation] (boost::system::error_code e, size_t) {
                if (e)
                    return self->letGo (generation);

                self->timer.expires_after (std::chrono::microseconds ((long long) (self->flood.options.slowByteMs * 1000.0)));
                self->timer.async_wait ([self, generation] (boost::system::error_code te) {
                    if (! te)
                        self->sendSlowByte (generation);
                });
            });
        }

        void letGo (unsigned generation)
        {
            if (generation != holding)
                return;

            ++holding;
            --flood.held;
            timer.cancel();
            finish();
        }

        Flood& flood;
        const net::ip::address local;
        tcp::socket socket;
        net::steady_timer timer;
        std::array<char, 4096> buffer {};
        size_t received = 0, slowSent = 0;
        unsigned holding = 0;
    };
}

std::optional<WebFlood::Kind> WebFlood::kindNamed (const std::string& name)
{
    if (name == "web-wrong-key")
        return Kind::wrongKey;
    if (name == "web-churn")
        return Kind::churn;
    if (name == "web-pings")
        return Kind::pings;
    if (name == "web-slowloris")
        return Kind::slowloris;
    return std::nullopt;
}

std::optional<WebFlood::Target> WebFlood::Target::fromLink (const std::string& link)
{
    static const std::regex pattern ("^http://([0-9.]+):([0-9]+)/\\?k=([0-9a-f]+)$");
    std::smatch parts;

    if (! std::regex_match (link, parts, pattern))
        return std::nullopt;

    return Target { parts[1].str(), std::stoi (parts[2].str()), parts[3].str() };
}

WebFlood::Result WebFlood::run (const Target& target, const Options& options, std::string& error)
{
    Flood flood (target, options);
    std::vector<std::shared_ptr<Chain>> chains;

    for (int s = 0; s < options.senders; ++s)
    {
        boost::system::error_code e;
        const auto address = net::ip::make_address (options.senderAddress (s), e);

        for (int i = 0; i < options.socketsPerSender && ! e; ++i)
            chains.push_back (std::make_shared<Chain> (flood, address));

        if (e || ! chains.back()->bindable())
        {
            error = "cannot bind " + options.senderAddress (s);
            return {};
        }
    }

    for (auto& chain : chains)
        chain->start();

    // How many sockets the slow senders hold, now and then.
    net::steady_timer sampler (flood.io);
    long long heldSum = 0, samples = 0;
    int heldMost = 0;
    std::function<void()> sample = [&] {
        sampler.expires_after (heldSampleEvery);
        sampler.async_wait ([&] (boost::system::error_code e) {
            if (e || flood.ending)
                return;

            const auto held = flood.held.load();
            heldSum += held;
            ++samples;
            heldMost = std::max (heldMost, held);
            sample();
        });
    };
    sample();

    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;

    for (int i = 0; i < std::max (1, options.threads); ++i)
        threads.emplace_back ([&] { flood.io.run(); });

    std::this_thread::sleep_for (std::chrono::microseconds ((long long) (options.seconds * 1e6)));
    flood.ending = true;
    flood.io.stop();

    for (auto& t : threads)
        t.join();

    Result result;
    result.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    result.connections = flood.connections;
    result.answered = flood.answered;
    result.closedUnanswered = flood.closedUnanswered;
    result.pings = flood.pingsWritten;
    result.heldMean = samples > 0 ? (double) heldSum / (double) samples : 0.0;
    result.heldMost = heldMost;
    chains.clear();
    return result;
}
