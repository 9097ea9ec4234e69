// The web bridge itself, in-process, over real TCP on loopback: what a phone's browser gets,
// what strangers and broken or hostile requests get, and a slow listener beside a quick one.

#include <gtest/gtest.h>

#include "bridge/WebBridge.h"
#include "bridge/WebStreamFramer.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <thread>

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace
{
    // Shared by all bridges here. The tests shorten, lengthen and shift it to make wrong keys.
    const std::string key = "00112233445566778899aabbccddeeff";
    const std::string page = "<!doctype html><title>Tessivo</title>";

    // Starts a bridge on loopback as soon as it is constructed. A failed start does not throw but
    // leaves its reason in error, so a test has to check that error is empty before it connects.
    struct Bridge
    {
        explicit Bridge (int maxListeners = 8, double queueSeconds = 0.2)
        {
            WebBridge::Options options;
            options.address = "127.0.0.1";
            // Port 0 lets the system pick a free port, so tests do not collide with each other or
            // with a running bridge. The real number is known only after start, through getPort.
            options.port = 0;
            options.maxListeners = maxListeners;
            options.maxQueuedAudioSeconds = queueSeconds;
            bridge = std::make_unique<WebBridge> (options, key, page);
            error = bridge->start();
        }

        // Address and port as a browser would put them in the Host header. The same text is used
        // to build matching origins, so both sides of that comparison agree.
        std::string host() const   { return "127.0.0.1:" + std::to_string (bridge->getPort()); }

        std::unique_ptr<WebBridge> bridge;
        std::string error;
    };

    struct Reply
    {
        int status = 0;
        std::string body;
        http::response<http::string_body> response;
    };

    // Sends one request over a connection of its own and waits for the complete answer. The calls
    // used here throw on a network error, so a bridge that hangs up without an HTTP answer fails
    // the test; raw is the one for such cases.
    Reply get (const Bridge& b, const std::string& target, http::verb verb = http::verb::get)
    {
        net::io_context io;
        beast::tcp_stream stream (io);
        stream.connect (tcp::endpoint (net::ip::make_address ("127.0.0.1"), (unsigned short) b.bridge->getPort()));
        http::request<http::string_body> request (verb, target, 11);
        // The header names the real port, as a browser's request would.
        request.set (http::field::host, b.host());
        // Writes the length header where the method needs one: the POST without a body is sent
        // with a length of 0.
        request.prepare_payload();
        http::write (stream, request);
        beast::flat_buffer buffer;
        Reply reply;
        http::read (stream, buffer, reply.response);
        reply.status = (int) reply.response.result_int();
        reply.body = reply.response.body();
        return reply;
    }

    /** Raw bytes in, whatever comes back until the bridge closes (or a second passes). */
    std::string raw (const Bridge& b, const std::string& bytes)
    {
        net::io_context io;
        tcp::socket socket (io);
        socket.connect (tcp::endpoint (net::ip::make_address ("127.0.0.1"), (unsigned short) b.bridge->getPort()));
        // The bridge may close before it has read everything: a failed write or shutdown is
        // part of what is tested, not an error of the test.
        beast::error_code error;
        net::write (socket, net::buffer (bytes), error);
        // Closes the sending half only. The bridge sees that no more input will come, while its
        // answer can still be read.
        socket.shutdown (tcp::socket::shutdown_send, error);

        std::string answer;
        char chunk[4096];

        // Reads until the connection ends, whether in an orderly way or by a reset. The error is
        // not reported, and what arrived before it is returned, possibly nothing.
        for (;;)
        {
            const auto n = socket.read_some (net::buffer (chunk), error);
            if (error)
                break;
            answer.append (chunk, n);
        }

        return answer;
    }

    // A browser's side of the stream: it connects and performs the WebSocket handshake in the
    // constructor. A refused handshake is left in error for the test to check, while a failed TCP
    // connection throws.
    struct Listener
    {
        Listener (const Bridge& b, const std::string& target, const std::string& origin = {})
            : ws (io)
        {
            beast::get_lowest_layer (ws).connect (tcp::endpoint (net::ip::make_address ("127.0.0.1"), (unsigned short) b.bridge->getPort()));
            // Has to be set before the handshake, because it adds the Origin header to the upgrade
            // request. The origin is captured by value since the stream keeps the function. With
            // an empty origin no header is sent at all.
            ws.set_option (websocket::stream_base::decorator ([origin] (websocket::request_type& r)
            {
                if (! origin.empty())
                    r.set (http::field::origin, origin);
            }));
            ws.handshake (response, b.host(), target, error);
        }

        // Returns one whole message, text or binary. Each call overwrites error, so a test that
        // cares has to look at it before reading again.
        std::string read()
        {
            beast::get_lowest_layer (ws).expires_after (5s);
            beast::flat_buffer buffer;
            ws.read (buffer, error);
            return beast::buffers_to_string (buffer.data());
        }

        // Must stay above ws: members are built in this order and destroyed in reverse, and the
        // stream needs its context for its whole life.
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
    // The page may open a WebSocket to this very address and port, so the policy has to be built
    // from the port the system picked, not from the 0 in the options.
    EXPECT_NE (std::string (ok.response["Content-Security-Policy"]).find ("connect-src ws://" + b.host()), std::string::npos);

    struct Case { std::string target; http::verb verb; int status; };
    // The key is judged before path and method. Without it an unknown path gives 403 just like a
    // known one, so the answer does not tell which paths exist. With the key the answers become
    // specific: 405 for the method, 404 for the path, 400 for a plain request to the stream.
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

    for (const auto& c : cases)
    {
        const auto reply = get (b, c.target, c.verb);
        EXPECT_EQ (reply.status, c.status) << c.target;
        // A refusal must not repeat the key, even when the request carried the right one.
        EXPECT_EQ (reply.body.find (key), std::string::npos);
        EXPECT_EQ (reply.body.find ("<html"), std::string::npos);
    }

    // The one good request above counts as a page, and each row of the table as exactly one
    // refusal.
    EXPECT_EQ (b.bridge->getStats().pagesServed.load(), 1);
    EXPECT_EQ (b.bridge->getStats().refusedRequests.load(), (long long) std::size (cases));
}

TEST (WebBridge, BrokenAndHostileRequestsAreRefusedAndTheBridgeCarriesOn)
{
    Bridge b;
    ASSERT_EQ (b.error, "");

    // Three rows carry the right key, so they have to be stopped by their form and not by the lack
    // of a key. One promises a body of 100000 bytes and sends 1000, another announces a chunk of
    // 0xffffffff bytes and sends none.
    const std::string cases[] = {
        "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03",                                   // TLS hello
        "GARBAGE\r\n\r\n",
        "GET /?k=" + key + " HTTP/1.1\r\nHost: x\r\n" + std::string (8000, 'A') + ": b\r\n\r\n",   // huge header
        "GET /?k=" + key + " HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + std::string (1000, 'x'),
        "GET /?k=" + key + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nffffffff\r\n",
        std::string (200, '\0'),
        "GET " + std::string (10000, '/') + " HTTP/1.1\r\n\r\n",
    };

    for (const auto& bytes : cases)
    {
        const auto answer = raw (b, bytes);
        // Closing without a word and answering with a 4xx status are both acceptable. Searching
        // backwards from position 0 finds the text at the very start or not at all.
        EXPECT_TRUE (answer.empty() || answer.rfind ("HTTP/1.1 4", 0) == 0) << answer.substr (0, 80);
        EXPECT_EQ (answer.find (page), std::string::npos);
    }

    // All the broken connections went to this same bridge, and it must still serve a proper
    // request.
    EXPECT_EQ (get (b, "/?k=" + key).status, 200);
}

// The address is checked in start, which returns the reason as text. Constructing a bridge with
// such an address is not an error by itself.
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

// A listener has to pass three checks: the key, the origin and a free place. Each refusal is made
// with the checks before it satisfied, so its status shows which one failed.
TEST (WebBridge, TheStreamNeedsTheKeyTheSameOriginAndARoom)
{
    Bridge b (2);
    ASSERT_EQ (b.error, "");

    // The refusals, as a browser's upgrade request meets them.
    const auto upgrade = [&] (const std::string& target, const std::string& origin)
    {
        // Sent as raw bytes because just the status is of interest. The first 12 characters are
        // the protocol and the code, as in "HTTP/1.1 403".
        const auto answer = raw (b, "GET " + target + " HTTP/1.1\r\nHost: " + b.host() + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: " + origin + "\r\n\r\n");
        return answer.substr (0, 12);
    };

    EXPECT_EQ (upgrade ("/stream", "http://" + b.host()), "HTTP/1.1 403");
    // The right length but shifted by one digit, so comparing lengths alone would not catch it.
    EXPECT_EQ (upgrade ("/stream?k=" + key.substr (1) + "0", "http://" + b.host()), "HTTP/1.1 403");
    EXPECT_EQ (upgrade ("/stream?k=" + key, "http://evil.example"), "HTTP/1.1 403");

    // These two send no origin, which is accepted, and fill both places.
    Listener first (b, "/stream?k=" + key), second (b, "/stream?k=" + key);
    EXPECT_FALSE (first.error);
    EXPECT_FALSE (second.error);
    EXPECT_EQ (upgrade ("/stream?k=" + key, "http://" + b.host()), "HTTP/1.1 503");

    // When one leaves, there is room again.
    first.ws.close (websocket::close_code::normal);
    // The bridge notices the departure on its own side, a little after close returns here. The
    // loop gives it up to 50 times 20 ms, one second, before the next listener tries.
    for (int i = 0; i < 50 && b.bridge->getStats().listeners.load() > 1; ++i)
        std::this_thread::sleep_for (20ms);
    Listener fourth (b, "/stream?k=" + key);
    EXPECT_FALSE (fourth.error) << fourth.response.result_int();
    // The highest number at one time. The refused upgrade must not count, and the last listener
    // took a place that was free again, so it stays at 2.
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

    std::thread reader ([&]
    {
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

    // Idle sockets from one address, as a device that keeps opening them and never asks for
    // anything: it gets its own few, and no more.
    const auto connectFrom = [&] (const char* local, net::io_context& io)
    {
        auto socket = std::make_unique<tcp::socket> (io);
        socket->open (tcp::v4());
        socket->bind (tcp::endpoint (net::ip::make_address (local), 0));
        socket->connect (tcp::endpoint (net::ip::make_address ("127.0.0.1"), (unsigned short) b.bridge->getPort()));
        return socket;
    };

    const auto isOpen = [] (tcp::socket& socket)
    {
        // A refused socket is closed by the bridge at once: reading finds the end.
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

    net::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> hog;

    for (int i = 0; i < 4; ++i)
        hog.push_back (connectFrom ("127.0.0.1", io));

    auto fifth = connectFrom ("127.0.0.1", io);
    EXPECT_FALSE (isOpen (*fifth));
    EXPECT_TRUE (isOpen (*hog.back()));

    // Another phone still gets the page and its stream.
    Listener other (b, "/stream?k=" + key);
    EXPECT_TRUE (other.error) << "from the hogging address itself";
    auto phone = connectFrom ("127.0.0.2", io);
    EXPECT_TRUE (isOpen (*phone));
}

TEST (WebBridge, ASocketThatAsksForNothingIsClosedAfterFiveSeconds)
{
    Bridge b;
    ASSERT_EQ (b.error, "");

    net::io_context io;
    tcp::socket socket (io);
    socket.connect (tcp::endpoint (net::ip::make_address ("127.0.0.1"), (unsigned short) b.bridge->getPort()));
    const auto connected = std::chrono::steady_clock::now();

    char c;
    beast::error_code error;
    socket.read_some (net::buffer (&c, 1), error);   // blocks until the bridge closes it
    const auto held = std::chrono::steady_clock::now() - connected;

    EXPECT_TRUE (error == net::error::eof || error == net::error::connection_reset) << error.message();
    EXPECT_GE (held, 4500ms);
    EXPECT_LT (held, 30s);   // it does close
}

TEST (WebBridge, APageThatPingsWithoutReadingHasOneAnswerWaitingAtMost)
{
    Bridge b;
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
