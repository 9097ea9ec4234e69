// The web bridge itself, in-process, over real TCP on loopback: what a phone's browser gets,
// what strangers and broken or hostile requests get, and a slow listener beside a quick one.
// Strangers and phones come from addresses of their own (127.x is all loopback).

#include <gtest/gtest.h>

#include "bridge/WebBridge.h"
#include "bridge/WebStreamFramer.h"
#include "testkit/WebPhone.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace
{
    const std::string key = "00112233445566778899aabbccddeeff";
    const std::string page = "<!doctype html><title>Tessivo</title>";

    struct Bridge
    {
        explicit Bridge (int maxListeners = 8, double queueSeconds = 0.2, std::function<void (WebBridge::Options&)> change = {})
        {
            WebBridge::Options options;
            options.address = "127.0.0.1";
            options.port = 0;
            options.maxListeners = maxListeners;
            options.maxQueuedAudioSeconds = queueSeconds;

            if (change)
                change (options);

            bridge = std::make_unique<WebBridge> (options, key, page);
            error = bridge->start();
        }

        std::string host() const { return "127.0.0.1:" + std::to_string (bridge->getPort()); }
        std::string link() const { return bridge->getUrl(); }

        std::unique_ptr<WebBridge> bridge;
        std::string error;
    };

    struct Reply
    {
        int status = 0;
        std::string body;
        http::response<http::string_body> response;
    };

    tcp::socket connectFrom (net::io_context& io, const Bridge& b, const std::string& local)
    {
        tcp::socket socket (io);
        socket.open (tcp::v4());
        socket.bind (tcp::endpoint (net::ip::make_address (local), 0));
        socket.connect (tcp::endpoint (net::ip::make_address ("127.0.0.1"), (unsigned short) b.bridge->getPort()));
        return socket;
    }

    Reply get (const Bridge& b, const std::string& target, http::verb verb = http::verb::get, const std::string& from = "127.0.0.1")
    {
        net::io_context io;
        beast::tcp_stream stream (connectFrom (io, b, from));
        http::request<http::string_body> request (verb, target, 11);
        request.set (http::field::host, b.host());
        request.prepare_payload();
        http::write (stream, request);
        beast::flat_buffer buffer;
        Reply reply;
        http::read (stream, buffer, reply.response);
        reply.status = (int) reply.response.result_int();
        reply.body = reply.response.body();
        return reply;
    }

    /** Raw bytes in (in pieces of the size given, each sent on its own), whatever comes back
        until the bridge closes.
    */
    std::string raw (const Bridge& b, const std::string& bytes, const std::string& from = "127.0.0.1", size_t pieceBytes = 0)
    {
        net::io_context io;
        auto socket = connectFrom (io, b, from);
        socket.set_option (tcp::no_delay (true));
        // The bridge may close before it has read everything: a failed write or shutdown is
        // part of what is tested, not an error of the test.
        beast::error_code error;

        for (size_t sent = 0; sent < bytes.size() && ! error;)
        {
            const auto n = pieceBytes > 0 ? std::min (pieceBytes, bytes.size() - sent) : bytes.size();
            net::write (socket, net::buffer (bytes.data() + sent, n), error);
            sent += n;

            if (pieceBytes > 0)
                std::this_thread::sleep_for (1ms);   // so that the pieces come one by one
        }

        // A reset is an answer too: nothing.
        if (error)
            return {};

        socket.shutdown (tcp::socket::shutdown_send, error);

        std::string answer;
        char chunk[4096];

        for (;;)
        {
            const auto n = socket.read_some (net::buffer (chunk), error);
            if (error)
                break;
            answer.append (chunk, n);
        }

        return answer;
    }

    struct Listener
    {
        Listener (const Bridge& b, const std::string& target, const std::string& origin = {}, const std::string& from = "127.0.0.1")
            : ws (connectFrom (io, b, from))
        {
            ws.set_option (websocket::stream_base::decorator ([origin] (websocket::request_type& r) {
                if (! origin.empty())
                    r.set (http::field::origin, origin);
            }));
            ws.handshake (response, b.host(), target, error);
        }

        std::string read()
        {
            beast::get_lowest_layer (ws).expires_after (5s);
            beast::flat_buffer buffer;
            ws.read (buffer, error);
            return beast::buffers_to_string (buffer.data());
        }

        net::io_context io;
        websocket::stream<beast::tcp_stream> ws;
        websocket::response_type response;
        beast::error_code error;
    };

    std::string audioMessage (double position, int frames = 256)
    {
        std::string m ((size_t) WebAudioMessage::headerSize + (size_t) frames * 8, '\0');
        m[0] = 1;
        m[1] = 1;
        m[2] = 2;
        const uint32_t rate = 48000;
        std::memcpy (m.data() + 4, &rate, 4);
        std::memcpy (m.data() + 8, &frames, 4);
        std::memcpy (m.data() + 16, &position, 8);
        return m;
    }

    /** Strangers holding slow half-requests open (no key yet, a byte now and then), a few sockets
        from each of their addresses (127.0.2.1 and up); a socket the bridge lets go of is opened
        again at once. On a thread of their own until destroyed.
    */
    class Strangers
    {
    public:
        Strangers (const Bridge& b, int addresses, int socketsEach = 4)
            : server (net::ip::make_address ("127.0.0.1"), (unsigned short) b.bridge->getPort())
        {
            for (int a = 0; a < addresses; ++a)
                for (int i = 0; i < socketsEach; ++i)
                    holds.push_back (std::make_shared<Hold> (*this, "127.0.2." + std::to_string (a + 1)));

            for (auto& h : holds)
                h->open();

            thread = std::thread ([this] { io.run(); });
        }

        ~Strangers()
        {
            io.stop();
            thread.join();
        }

        int holding() const noexcept { return held.load(); }
        long long opened() const noexcept { return openings.load(); }

    private:
        struct Hold : std::enable_shared_from_this<Hold>
        {
            Hold (Strangers& s, std::string a) : strangers (s), local (std::move (a)), socket (s.io), timer (s.io) {}

            void open()
            {
                beast::error_code e;
                socket = tcp::socket (strangers.io);
                socket.open (tcp::v4(), e);
                socket.bind (tcp::endpoint (net::ip::make_address (local), 0), e);
                socket.async_connect (strangers.server, [self = shared_from_this()] (beast::error_code ce) {
                    if (ce)
                        return self->again();

                    net::async_write (self->socket, net::buffer (std::string_view ("GET /?k=")), [self] (beast::error_code we, size_t) {
                        if (we)
                            return self->again();

                        ++self->strangers.openings;
                        ++self->strangers.held;
                        self->holding = true;
                        self->trickle();
                        self->socket.async_read_some (net::buffer (self->incoming), [self] (beast::error_code, size_t) { self->again(); });
                    });
                });
            }

            void trickle()
            {
                timer.expires_after (500ms);
                timer.async_wait ([self = shared_from_this()] (beast::error_code e) {
                    if (! e && self->holding)
                        net::async_write (self->socket, net::buffer (std::string_view ("0")), [self] (beast::error_code we, size_t) {
                            if (! we)
                                self->trickle();
                        });
                });
            }

            void again()
            {
                if (holding)
                    --strangers.held;

                holding = false;
                timer.cancel();
                beast::error_code ignored;
                socket.close (ignored);
                timer.expires_after (1ms);
                timer.async_wait ([self = shared_from_this()] (beast::error_code) { self->open(); });
            }

            Strangers& strangers;
            const std::string local;
            tcp::socket socket;
            net::steady_timer timer;
            char incoming[512];
            bool holding = false;
        };

        net::io_context io;
        const tcp::endpoint server;
        std::vector<std::shared_ptr<Hold>> holds;
        std::atomic<int> held { 0 };
        std::atomic<long long> openings { 0 };
        std::thread thread;
    };

    /** The mix, as the plug-in hands it over, for as long as it lives. */
    struct Mix
    {
        explicit Mix (WebBridge& b) : thread ([this, &b] {
                                          for (int i = 0; ! done; ++i)
                                          {
                                              b.publishAudio (audioMessage (256.0 * i), 256.0 / 48000.0);
                                              std::this_thread::sleep_for (5ms);
                                          }
                                      })
        {
        }

        ~Mix()
        {
            done = true;
            thread.join();
        }

        std::atomic<bool> done { false };
        std::thread thread;
    };

    template <typename Condition>
    bool waitFor (Condition condition, std::chrono::milliseconds timeout = 20s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;

        while (! condition())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;

            std::this_thread::sleep_for (5ms);
        }

        return true;
    }

    // A phone's try is not timed: this only keeps a broken one from hanging the test.
    constexpr double phoneGivesUpSeconds = 30.0;
}

TEST (WebBridge, ThePageNeedsTheKey)
{
    Bridge b;
    ASSERT_EQ (b.error, "");
    EXPECT_EQ (b.bridge->getUrl(), "http://127.0.0.1:" + std::to_string (b.bridge->getPort()) + "/?k=" + key);

    const auto ok = get (b, "/?k=" + key);
    EXPECT_EQ (ok.status, 200);
    EXPECT_EQ (ok.body, page);
    EXPECT_EQ (ok.response[http::field::cache_control], "no-store");
    EXPECT_EQ (ok.response["Referrer-Policy"], "no-referrer");
    EXPECT_NE (std::string (ok.response["Content-Security-Policy"]).find ("connect-src ws://" + b.host()), std::string::npos);

    struct Case
    {
        std::string target;
        http::verb verb;
        int status;
    };
    const Case cases[] = {
        { "/", http::verb::get, 403 },
        { "/?k=" + key.substr (2), http::verb::get, 403 },
        { "/?k=" + key + "ff", http::verb::get, 403 },
        { "/stream", http::verb::get, 403 },
        { "/secret.txt", http::verb::get, 403 },
        { "/?k=" + key, http::verb::post, 405 },
        { "/favicon.ico?k=" + key, http::verb::get, 404 },
        { "/stream?k=" + key, http::verb::get, 400 },   // not a WebSocket
    };

    // Each from an address of its own: one address gets only a few refusals answered.
    int from = 10;

    for (const auto& c : cases)
    {
        const auto reply = get (b, c.target, c.verb, "127.0.3." + std::to_string (from++));
        EXPECT_EQ (reply.status, c.status) << c.target;
        EXPECT_EQ (reply.body.find (key), std::string::npos);
        EXPECT_EQ (reply.body.find ("<html"), std::string::npos);
    }

    EXPECT_EQ (b.bridge->getStats().pagesServed.load(), 1);
    EXPECT_EQ (b.bridge->getStats().refusedRequests.load(), (long long) std::size (cases));
}

TEST (WebBridge, BrokenAndHostileRequestsAreRefusedAndTheBridgeCarriesOn)
{
    Bridge b;
    ASSERT_EQ (b.error, "");

    const std::string cases[] = {
        "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03",   // TLS hello
        "GARBAGE\r\n\r\n",
        "GET /?k=" + key + " HTTP/1.1\r\nHost: x\r\n" + std::string (8000, 'A') + ": b\r\n\r\n",   // huge header
        "GET /?k=" + key + " HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + std::string (1000, 'x'),
        "GET /?k=" + key + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nffffffff\r\n",
        std::string (200, '\0'),
        "GET " + std::string (10000, '/') + " HTTP/1.1\r\n\r\n",
    };

    int from = 10;

    for (const auto& bytes : cases)
    {
        const auto answer = raw (b, bytes, "127.0.3." + std::to_string (from++));
        EXPECT_TRUE (answer.empty() || answer.rfind ("HTTP/1.1 4", 0) == 0) << answer.substr (0, 80);
        EXPECT_EQ (answer.find (page), std::string::npos);
    }

    EXPECT_EQ (get (b, "/?k=" + key).status, 200);
}

TEST (WebBridge, RefusesToServeOutsideTheLocalNetwork)
{
    WebBridge::Options options;
    options.address = "8.8.8.8";
    WebBridge bridge (options, key, page);
    EXPECT_NE (bridge.start().find ("not a local-network address"), std::string::npos);

    options.address = "0.0.0.0";   // every interface, the public ones too
    WebBridge everywhere (options, key, page);
    EXPECT_NE (everywhere.start().find ("not a local-network address"), std::string::npos);
}

TEST (WebBridge, AListenerGetsTheStreamAndAnswersToItsPings)
{
    Bridge b;
    ASSERT_EQ (b.error, "");
    b.bridge->publishState (R"({"type":"state","plugin":"streaming"})");

    Listener l (b, "/stream?k=" + key, "http://" + b.host());
    ASSERT_FALSE (l.error) << l.error.message();
    EXPECT_NE (l.read().find ("\"hello\""), std::string::npos);
    EXPECT_NE (l.read().find ("\"streaming\""), std::string::npos);

    for (int i = 0; i < 3; ++i)
        b.bridge->publishAudio (audioMessage (256.0 * i), 256.0 / 48000.0);

    for (int i = 0; i < 3; ++i)
    {
        const auto m = l.read();
        ASSERT_TRUE (l.ws.got_binary());
        const auto h = WebAudioMessage::read (m);
        ASSERT_TRUE (h.has_value());
        EXPECT_EQ (h->position, 256.0 * i);
    }

    l.ws.text (true);
    l.ws.write (net::buffer (std::string ("ping 42")));
    const auto pong = l.read();
    EXPECT_NE (pong.find ("\"pong\""), std::string::npos);
    EXPECT_NE (pong.find ("\"id\":42"), std::string::npos);

    // Anything but a ping ends the conversation.
    l.ws.binary (true);
    l.ws.write (net::buffer (std::string ("hello?")));
    l.read();
    EXPECT_TRUE (l.error);
}

TEST (WebBridge, TheStreamNeedsTheKeyTheSameOriginAndARoom)
{
    Bridge b (2);
    ASSERT_EQ (b.error, "");

    // The refusals, as a browser's upgrade request meets them.
    const auto upgrade = [&] (const std::string& target, const std::string& origin) {
        const auto answer = raw (b, "GET " + target + " HTTP/1.1\r\nHost: " + b.host() + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                                                                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: "
                                     + origin + "\r\n\r\n");
        return answer.substr (0, 12);
    };

    EXPECT_EQ (upgrade ("/stream", "http://" + b.host()), "HTTP/1.1 403");
    EXPECT_EQ (upgrade ("/stream?k=" + key.substr (1) + "0", "http://" + b.host()), "HTTP/1.1 403");
    EXPECT_EQ (upgrade ("/stream?k=" + key, "http://evil.example"), "HTTP/1.1 403");

    Listener first (b, "/stream?k=" + key), second (b, "/stream?k=" + key);
    EXPECT_FALSE (first.error);
    EXPECT_FALSE (second.error);
    EXPECT_EQ (upgrade ("/stream?k=" + key, "http://" + b.host()), "HTTP/1.1 503");

    // When one leaves, there is room again.
    first.ws.close (websocket::close_code::normal);
    for (int i = 0; i < 50 && b.bridge->getStats().listeners.load() > 1; ++i)
        std::this_thread::sleep_for (20ms);
    Listener fourth (b, "/stream?k=" + key);
    EXPECT_FALSE (fourth.error) << fourth.response.result_int();
    EXPECT_EQ (b.bridge->getStats().mostListeners.load(), 2);
}

TEST (WebBridge, ASlowListenerLosesItsOwnAudioAndSlowsNobody)
{
    Bridge b;
    ASSERT_EQ (b.error, "");

    // The slow one shrinks its own receive buffer, then never reads again.
    Listener slow (b, "/stream?k=" + key);
    ASSERT_FALSE (slow.error);
    beast::get_lowest_layer (slow.ws).socket().set_option (net::socket_base::receive_buffer_size (4096));

    Listener quick (b, "/stream?k=" + key);
    ASSERT_FALSE (quick.error);
    quick.read();   // hello

    // Three seconds of audio at twice real time: far more than the kernels and the queue hold
    // for the slow one.
    const int messages = 600;
    const auto started = std::chrono::steady_clock::now();
    int received = 0;
    double expected = 0.0;
    bool inOrder = true;

    std::thread reader ([&] {
        while (received < messages)
        {
            const auto m = quick.read();
            if (quick.error)
                break;
            if (const auto h = WebAudioMessage::read (m))
            {
                inOrder = inOrder && h->position == expected;
                expected += 256.0;
                ++received;
            }
        }
    });

    for (int i = 0; i < messages; ++i)
    {
        b.bridge->publishAudio (audioMessage (256.0 * i), 256.0 / 48000.0);
        if (i % 4 == 0)
            std::this_thread::sleep_for (std::chrono::microseconds (10667));
    }

    const auto publishing = std::chrono::steady_clock::now() - started;
    reader.join();

    EXPECT_LT (publishing, 4s);   // handing over never waits for a listener
    EXPECT_EQ (received, messages);
    EXPECT_TRUE (inOrder);
    EXPECT_GT (b.bridge->getStats().droppedMessages.load(), messages / 3);
}

TEST (WebBridge, OneDeviceHoldingSocketsOpenLocksNobodyElseOut)
{
    Bridge b;
    ASSERT_EQ (b.error, "");

    const auto isOpen = [] (tcp::socket& socket) {
        // A socket the bridge let go of is closed at once: reading finds the end.
        socket.non_blocking (true);
        char c;
        beast::error_code error;

        for (int i = 0; i < 50; ++i)
        {
            socket.read_some (net::buffer (&c, 1), error);

            if (error != net::error::would_block)
                return false;

            std::this_thread::sleep_for (10ms);
        }

        return true;
    };

    const auto halfRequestFrom = [&] (net::io_context& io, const std::string& local) {
        auto socket = connectFrom (io, b, local);
        net::write (socket, net::buffer (std::string_view ("GET /")));
        return socket;
    };

    // Half-requests from one address, as a device that keeps opening sockets and never asks
    // for anything: it holds its own few; a newer one takes the place of its oldest.
    net::io_context io;
    std::vector<tcp::socket> hog;

    for (int i = 0; i < 5; ++i)
        hog.push_back (halfRequestFrom (io, "127.0.0.1"));

    EXPECT_FALSE (isOpen (hog.front()));
    EXPECT_TRUE (isOpen (hog.back()));
    EXPECT_EQ (b.bridge->getStats().displacedConnections.load(), 1);

    // Another phone still gets the page and its stream.
    Mix mix (*b.bridge);
    EXPECT_TRUE (WebPhone::open (b.link(), "127.0.0.2", phoneGivesUpSeconds).joined);

    // Sockets that showed the key are the device's own few for good: a fifth is refused.
    std::vector<std::unique_ptr<Listener>> streams;

    for (int i = 0; i < 4; ++i)
    {
        streams.push_back (std::make_unique<Listener> (b, "/stream?k=" + key, std::string(), "127.0.0.3"));
        ASSERT_FALSE (streams.back()->error) << i;
    }

    auto fifth = halfRequestFrom (io, "127.0.0.3");
    EXPECT_FALSE (isOpen (fifth));
    EXPECT_EQ (b.bridge->getStats().listeners.load(), 4);
}

class Slowloris : public ::testing::TestWithParam<int>
{};

TEST_P (Slowloris, APhoneGetsThePageAndItsStreamEveryTimeWhileStrangersHoldHalfRequestsOpen)
{
    Bridge b;
    ASSERT_EQ (b.error, "");
    Mix mix (*b.bridge);

    // Four sockets from each address, a byte every half second, each opened again the moment
    // the bridge closes it: whenever the phone comes, the sockets without the key are theirs.
    const auto addresses = GetParam();
    const auto share = std::min (addresses * 4, 16);
    Strangers strangers (b, addresses);
    ASSERT_TRUE (waitFor ([&] {
        return strangers.holding() >= share
            && (addresses * 4 <= share || b.bridge->getStats().displacedConnections.load() > addresses);
    })) << "held "
        << strangers.holding();

    for (int i = 0; i < 5; ++i)
    {
        const auto phone = WebPhone::open (b.link(), "127.0.1.1", phoneGivesUpSeconds);
        EXPECT_TRUE (phone.joined) << "try " << i << " stopped at " << phone.failedAt;
        std::cout << "phone joined after " << phone.ms << " ms, strangers from " << addresses << " addresses holding "
                  << strangers.holding() << " sockets" << std::endl;
    }

    // They went on all the while.
    EXPECT_GE (strangers.holding(), share / 2);
    EXPECT_EQ (b.bridge->getStats().pagesServed.load(), 5);
}

INSTANTIATE_TEST_SUITE_P (WebBridge, Slowloris, ::testing::Values (1, 8, 20, 60));

TEST (WebBridge, StrangersNeverTakeAListenersPlace)
{
    // Room for six sockets, four of them listeners with the key: strangers from twenty
    // addresses get the other two, never theirs.
    Bridge b (8, 0.2, [] (WebBridge::Options& o) {
        o.maxConnections = 6;
        o.maxConnectionsWithoutKey = 2;
    });
    ASSERT_EQ (b.error, "");
    Mix mix (*b.bridge);
    std::vector<std::unique_ptr<Listener>> listeners;

    for (int i = 0; i < 4; ++i)
    {
        listeners.push_back (std::make_unique<Listener> (b, "/stream?k=" + key, std::string(), "127.0.4." + std::to_string (i + 1)));
        ASSERT_FALSE (listeners.back()->error) << i;
    }

    Strangers strangers (b, 20);
    ASSERT_TRUE (waitFor ([&] { return b.bridge->getStats().displacedConnections.load() > 40; }));
    EXPECT_EQ (b.bridge->getStats().listeners.load(), 4);

    for (auto& l : listeners)
    {
        int audio = 0;

        for (int m = 0; m < 50 && ! l->error; ++m)
            audio += l->read().size() > 100 ? 1 : 0;

        EXPECT_FALSE (l->error) << l->error.message();
        EXPECT_GT (audio, 40);
    }

    // A phone still gets in: there is room among the sockets without the key.
    EXPECT_TRUE (WebPhone::open (b.link(), "127.0.1.1", phoneGivesUpSeconds).joined);
}

TEST (WebBridge, AStrangerIsAnsweredAFewTimesThenClosedUnansweredAndTakenInOnlyAtItsPace)
{
    Bridge b;
    ASSERT_EQ (b.error, "");
    const auto wrongKey = "GET /?k=" + std::string (32, '0') + " HTTP/1.1\r\nHost: x\r\n\r\n";

    // Wrong keys from one address, one after the other, as fast as it can.
    const auto started = std::chrono::steady_clock::now();
    int answered = 0, unanswered = 0;

    for (int i = 0; i < 40; ++i)
        (raw (b, wrongKey, "127.0.5.1").rfind ("HTTP/1.1 403", 0) == 0 ? answered : unanswered) += 1;

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    const auto& stats = b.bridge->getStats();
    EXPECT_GE (answered, 6);
    EXPECT_LE (answered, 6 + (int) (2 * seconds) + 1);
    EXPECT_TRUE (waitFor ([&] { return stats.unansweredRefusals.load() + stats.shedConnections.load() == unanswered; }));
    EXPECT_GT (stats.shedConnections.load(), 0) << "beyond its sixteen connections, it is reset at accept";

    // Another address is answered, and a phone gets in.
    EXPECT_EQ (raw (b, wrongKey, "127.0.5.2").substr (0, 12), "HTTP/1.1 403");
    EXPECT_EQ (get (b, "/?k=" + key, http::verb::get, "127.0.5.3").status, 200);
}

TEST (WebBridge, TheRequestHeadMayHave4096BytesNotOneMoreWhateverPiecesItComesIn)
{
    Bridge b;
    ASSERT_EQ (b.error, "");

    // A head (line, fields, the blank line) of exactly the size given.
    const auto headOf = [&] (const std::string& line, const std::string& fields, size_t size) {
        const auto start = line + "\r\nHost: " + b.host() + "\r\n" + fields + "X-Pad: ";
        return start + std::string (size - start.size() - 4, 'p') + "\r\n\r\n";
    };

    const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n";
    struct Case
    {
        std::string what, line, fields, answer;
    };
    const Case cases[] = {
        { "the page", "GET /?k=" + key + " HTTP/1.1", "", "HTTP/1.1 200" },
        { "the stream", "GET /stream?k=" + key + " HTTP/1.1", upgrade, "HTTP/1.1 101" },
    };
    int from = 1;

    for (const auto& c : cases)
    {
        for (const size_t piece : { (size_t) 0, (size_t) 1000, (size_t) 61 })
        {
            const auto at = headOf (c.line, c.fields, 4096), past = headOf (c.line, c.fields, 4097);
            ASSERT_EQ (at.size(), 4096u);
            EXPECT_EQ (raw (b, at, "127.0.6." + std::to_string (from++), piece).substr (0, 12), c.answer) << c.what << ", pieces of " << piece;
            EXPECT_EQ (raw (b, past, "127.0.6." + std::to_string (from++), piece).substr (0, 12), "HTTP/1.1 400") << c.what << ", pieces of " << piece;
        }
    }
}

TEST (WebBridge, ARequestLineWithoutTheKeyIsClosedAfterASecondAndAHeadWithItAfterFive)
{
    Bridge b;
    ASSERT_EQ (b.error, "");

    struct Case
    {
        std::string sent;
        std::chrono::milliseconds atLeast;
    };
    const Case cases[] = {
        { "GET /?k=" + key.substr (0, 8), 900ms },                   // the line never ends
        { "GET /?k=" + key + " HTTP/1.1\r\nHost: x\r\n", 4500ms },   // it did: the head has its time
    };
    int from = 1;

    for (const auto& c : cases)
    {
        net::io_context io;
        auto socket = connectFrom (io, b, "127.0.7." + std::to_string (from++));
        net::write (socket, net::buffer (c.sent));
        const auto sent = std::chrono::steady_clock::now();

        char answer[64];
        beast::error_code error;
        const auto n = socket.read_some (net::buffer (answer), error);   // blocks until the bridge closes it
        const auto held = std::chrono::steady_clock::now() - sent;

        EXPECT_TRUE (error == net::error::eof || error == net::error::connection_reset) << error.message() << std::string (answer, n);
        EXPECT_GE (held, c.atLeast) << c.sent;
        EXPECT_LT (held, 30s);   // it does close
    }
}

TEST (WebBridge, APageThatPingsWithoutReadingHasOneAnswerWaitingAtMost)
{
    // As many pings as it likes (a page sends one every 2 s): here only the answers count.
    Bridge b (8, 0.2, [] (WebBridge::Options& o) { o.listenerMessagesPerSecond = o.listenerMessageBurst = 1e9; });
    ASSERT_EQ (b.error, "");

    Listener l (b, "/stream?k=" + key);
    ASSERT_FALSE (l.error);
    l.read();   // hello

    // A tiny receive buffer, and many thousands of pings not read: the answers would pile up in
    // the bridge's memory. Only what the two kernels' buffers hold can still come back.
    beast::get_lowest_layer (l.ws).socket().set_option (net::socket_base::receive_buffer_size (4096));
    l.ws.text (true);
    const int pings = 20000;

    for (int i = 0; i < pings; ++i)
        l.ws.write (net::buffer ("ping " + std::to_string (i)));

    // Now read what came back: a few that were on their way, not one per ping.
    int pongs = 0;
    b.bridge->publishState (R"({"type":"state","plugin":"streaming"})");

    for (;;)
    {
        const auto m = l.read();
        if (l.error || m.find ("\"state\"") != std::string::npos)
            break;
        pongs += m.find ("\"pong\"") != std::string::npos ? 1 : 0;
    }

    EXPECT_GT (pongs, 0);
    EXPECT_LT (pongs, pings / 4);
}

TEST (WebBridge, AListenerSendingFarMoreThanAPageIsLetGo)
{
    Bridge b;
    ASSERT_EQ (b.error, "");

    // The page's own: a ping when the stream opens, then one every 2 s; a few at once, as
    // timers that waited fire together, are let through.
    {
        Listener page (b, "/stream?k=" + key);
        ASSERT_FALSE (page.error);
        page.read();   // hello
        page.ws.text (true);

        for (int i = 0; i < 4; ++i)
        {
            page.ws.write (net::buffer ("ping " + std::to_string (i)));
            EXPECT_NE (page.read().find ("\"pong\""), std::string::npos) << i;
        }
    }

    // Far more, as messages or as the protocol's own pings: let go at once.
    using Stream = websocket::stream<beast::tcp_stream>;
    struct Case
    {
        const char* what;
        std::function<void (Stream&, beast::error_code&)> send;
    };
    const Case cases[] = {
        { "pings", [] (Stream& ws, beast::error_code& e) { ws.text (true); ws.write (net::buffer (std::string ("ping 1")), e); } },
        { "protocol pings", [] (Stream& ws, beast::error_code& e) { ws.ping ({}, e); } },
    };
    int from = 1;

    for (const auto& c : cases)
    {
        Listener chatty (b, "/stream?k=" + key, {}, "127.0.8." + std::to_string (from++));
        ASSERT_FALSE (chatty.error);
        const auto before = b.bridge->getStats().chattyListeners.load();
        beast::error_code error;

        for (int i = 0; i < 100000 && ! error; ++i)
            c.send (chatty.ws, error);

        EXPECT_TRUE (error) << c.what << ": the bridge went on reading";
        EXPECT_TRUE (waitFor ([&] { return b.bridge->getStats().chattyListeners.load() == before + 1; })) << c.what;
    }

    EXPECT_TRUE (waitFor ([&] { return b.bridge->getStats().listeners.load() == 0; }));
}
