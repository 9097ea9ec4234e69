// The live MP3 stream: the encoder's frames, read back header by header, and the bridge serving
// them over real TCP on loopback behind the key, only while someone listens, a stalled listener
// beside a quick one.

#include <gtest/gtest.h>

#include "bridge/Mp3Encoder.h"
#include "bridge/LiveStreamServer.h"
#include "bridge/Mp3LiveStream.h"
#include "bridge/RecentAudio.h"
#include "bridge/WebAudioMessage.h"
#include "bridge/WebBridge.h"
#include "support/Mp3Frames.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace
{
    const std::string key = "00112233445566778899aabbccddeeff";

    /** 256 frames of a 1 kHz tone, stereo, as the page's audio message. */
    std::string toneMessage (int index, uint32_t rate = 48000, uint32_t epoch = 0)
    {
        WebAudioMessage::Header h;
        h.epoch = epoch;
        h.channels = 2;
        h.frames = 256;
        h.sampleRate = rate;
        h.position = 256.0 * index;
        std::vector<float> samples (512);

        for (int f = 0; f < 256; ++f)
            samples[(size_t) f * 2] = samples[(size_t) f * 2 + 1] = 0.5f * (float) std::sin (2.0 * M_PI * 1000.0 * (256.0 * index + f) / rate);

        return WebAudioMessage::make (h, samples.data());
    }
}

TEST (Mp3LiveStream, MakesAPlayableStreamAndCostsNothingOnceStopped)
{
    if (! Mp3Encoder::isAvailable())
        GTEST_FAIL() << "LAME (libmp3lame0) is not installed";

    Mp3LiveStream stream;
    EXPECT_FALSE (stream.isEncoding());
    std::string mp3;

    for (int i = 0; i < 375; ++i)   // two seconds
        mp3 += stream.take (toneMessage (i));

    EXPECT_TRUE (stream.isEncoding());
    size_t consumed = 0;
    const auto frames = Mp3Frames::read (mp3, consumed);
    EXPECT_EQ (consumed, mp3.size()) << "only whole frames, back to back";
    EXPECT_GE (frames.size(), 80u);   // 96000 samples, 1152 a frame, less the encoder's delay
    EXPECT_LE (frames.size(), 84u);

    for (const auto& f : frames)
    {
        EXPECT_EQ (f.bitrate, 192);
        EXPECT_EQ (f.sampleRate, 48000);
    }

    // A phone's rate: a new encoder, the stream goes on.
    std::string more;
    for (int i = 0; i < 100; ++i)
        more += stream.take (toneMessage (i, 44100));
    const auto after = Mp3Frames::read (more, consumed);
    ASSERT_FALSE (after.empty());
    EXPECT_EQ (after.front().sampleRate, 44100);

    EXPECT_TRUE (stream.take ("not audio").empty());
    stream.stop();
    EXPECT_FALSE (stream.isEncoding());
}

TEST (Mp3LiveStream, ProjectsAbove48kHzAreResampledToARateMp3Has)
{
    if (! Mp3Encoder::isAvailable())
        GTEST_FAIL() << "LAME (libmp3lame0) is not installed";

    const struct
    {
        uint32_t rate;
        int expected;
    } cases[] = {
        { 44100, 44100 },
        { 48000, 48000 },
        { 88200, 44100 },
        { 96000, 48000 },
        { 176400, 44100 },
        { 192000, 48000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        Mp3LiveStream stream;
        std::string mp3;
        const auto messages = (int) (2 * c.rate / 256);   // two seconds

        for (int i = 0; i < messages; ++i)
            mp3 += stream.take (toneMessage (i, c.rate));

        size_t consumed = 0;
        const auto frames = Mp3Frames::read (mp3, consumed);
        EXPECT_EQ (consumed, mp3.size()) << "only whole frames, back to back";

        // Two seconds of it, less the encoder's delay (a frame is 1152 samples).
        const auto secondsOfFrames = (int) (2 * c.expected / 1152);
        EXPECT_GE ((int) frames.size(), secondsOfFrames - 4);
        EXPECT_LE ((int) frames.size(), secondsOfFrames + 1);

        for (const auto& f : frames)
        {
            EXPECT_EQ (f.sampleRate, c.expected);
            EXPECT_EQ (f.bitrate, 192);
        }
    }

    // Below what MP3 has, nothing: the stream is not offered then.
    EXPECT_FALSE (Mp3Encoder::canEncode (4000, 2));
    EXPECT_TRUE (Mp3Encoder::canEncode (96000, 2));
}

namespace
{
    struct Bridge
    {
        /** A page's listener may lag a second here (a busy machine); a live one half a second
            unless told.
        */
        explicit Bridge (int maxListeners = 3, double maxQueuedLiveSeconds = 0.5)
        {
            WebBridge::Options options;
            options.address = "127.0.0.1";
            options.port = 0;
            options.maxListeners = maxListeners;
            options.maxQueuedAudioSeconds = 1.0;
            options.maxQueuedLiveSeconds = maxQueuedLiveSeconds;
            bridge = std::make_unique<WebBridge> (options, key, "<!doctype html>");
            error = bridge->start();
        }

        tcp::endpoint endpoint() const { return { net::ip::make_address ("127.0.0.1"), (unsigned short) bridge->getPort() }; }

        void publish (int index) { bridge->publishAudio (toneMessage (index, rate, epoch), 256.0 / rate); }

        /** Waits until test holds of the stats, publishing audio meanwhile from index on. */
        template <typename Test>
        bool waitFor (Test test, int& index)
        {
            for (int i = 0; i < 200; ++i, std::this_thread::sleep_for (10ms))
            {
                publish (index++);
                if (test (bridge->getStats()))
                    return true;
            }
            return false;
        }

        std::unique_ptr<WebBridge> bridge;
        std::string error;
        uint32_t rate = 48000;   // of the mix published
        uint32_t epoch = 0;
    };

    /** The page's own WebSocket: its hello, then what the bridge tells it. */
    struct PageSocket
    {
        explicit PageSocket (const Bridge& b) : ws (io)
        {
            beast::get_lowest_layer (ws).connect (b.endpoint());
            ws.handshake ("127.0.0.1", "/stream?k=" + key);
            hello = textWith ("\"hello\"");
        }

        /** The next text message holding part, skipping audio; empty when none came in time. */
        std::string textWith (const std::string& part)
        {
            const auto until = std::chrono::steady_clock::now() + 5s;

            while (std::chrono::steady_clock::now() < until)
            {
                beast::flat_buffer buffer;
                beast::error_code error;
                bool done = false;
                ws.async_read (buffer, [&] (beast::error_code e, size_t) { error = e; done = true; });
                io.restart();
                io.run_for (until - std::chrono::steady_clock::now());

                if (! done || error)
                    break;

                auto text = beast::buffers_to_string (buffer.data());

                if (ws.got_text() && text.find (part) != std::string::npos)
                    return text;
            }

            return {};
        }

        net::io_context io;
        websocket::stream<beast::tcp_stream> ws;
        std::string hello;
    };

    /** A media player's request for the stream. */
    struct LiveListener
    {
        /** From localAddress when given: another device on the network. */
        LiveListener (const Bridge& b, const std::string& target, const std::string& localAddress = {}) : socket (io)
        {
            socket.open (tcp::v4());

            if (! localAddress.empty())
                socket.bind (tcp::endpoint (net::ip::make_address (localAddress), 0));

            socket.connect (b.endpoint());
            beast::error_code error;   // a socket refused at once may be closed before the request is out
            net::write (socket, net::buffer ("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-\r\n\r\n"), error);
        }

        /** Reads until at least bytes have come, or the bridge closed, or a few seconds passed. */
        std::string read (size_t bytes)
        {
            std::string got;
            char chunk[8192];
            const auto until = std::chrono::steady_clock::now() + 5s;

            while (got.size() < bytes && std::chrono::steady_clock::now() < until)
            {
                beast::error_code error;
                if (socket.available (error) == 0)
                {
                    std::this_thread::sleep_for (5ms);
                    if (closed())
                        break;
                    continue;
                }
                const auto n = socket.read_some (net::buffer (chunk), error);
                if (error)
                    break;
                got.append (chunk, n);
            }

            return got;
        }

        bool closed()
        {
            socket.non_blocking (true);
            char c;
            beast::error_code error;
            const auto n = socket.receive (net::buffer (&c, 1), tcp::socket::message_peek, error);
            socket.non_blocking (false);
            return n == 0 && error != net::error::would_block;
        }

        net::io_context io;
        tcp::socket socket;
    };
}

TEST (WebBridge, TheLiveStreamNeedsTheKeyAndPlaysOnlyWhileSomeoneListens)
{
    if (! Mp3Encoder::isAvailable())
        GTEST_FAIL() << "LAME (libmp3lame0) is not installed";

    Bridge b;
    ASSERT_EQ (b.error, "");
    int index = 0;

    for (; index < 200; ++index)
        b.publish (index);

    std::this_thread::sleep_for (100ms);
    EXPECT_FALSE (b.bridge->getStats().liveEncoding.load()) << "nobody listens: nothing is encoded";

    for (const auto& target : { std::string ("/live.mp3"), "/live.mp3?k=" + key.substr (1) + "0" })
    {
        LiveListener stranger (b, target);
        EXPECT_EQ (stranger.read (12).substr (0, 12), "HTTP/1.1 403") << target;
    }

    {
        LiveListener listener (b, "/live.mp3?k=" + key);
        // Twenty 576-byte frames at least.
        ASSERT_TRUE (b.waitFor ([] (const auto& s) { return s.liveSentBytes.load() > 12000; }, index));
        const auto got = listener.read (12000);
        const auto body = got.find ("\r\n\r\n");
        ASSERT_NE (body, std::string::npos);
        const auto head = got.substr (0, body);
        EXPECT_EQ (head.substr (0, 15), "HTTP/1.1 200 OK");
        EXPECT_NE (head.find ("Content-Type: audio/mpeg"), std::string::npos);
        EXPECT_EQ (head.find ("Content-Length"), std::string::npos);

        size_t consumed = 0;
        const auto frames = Mp3Frames::read (got.substr (body + 4), consumed);
        EXPECT_GE (frames.size(), 20u);
        EXPECT_EQ (b.bridge->getStats().liveListeners.load(), 1);
        EXPECT_TRUE (b.bridge->getStats().liveEncoding.load());
    }

    // The last one gone, the encoder goes too.
    EXPECT_TRUE (b.waitFor ([] (const auto& s) { return s.liveListeners.load() == 0 && ! s.liveEncoding.load(); }, index));
}

TEST (RecentAudio, HoldsTheLastSecondsOfAStreamAndNothingOnceItStoppedComing)
{
    RecentAudio recent (1.5, 0.5);
    const auto chunk = std::make_shared<const std::string> ("frames");

    for (int i = 0; i < 100; ++i)
        recent.add (chunk, 0.024, 10.0 + 0.024 * i);

    // Whole messages, the fewest that hold the seconds asked for.
    EXPECT_EQ (recent.at (12.4).size(), 63u);
    EXPECT_NEAR (recent.getHeldSeconds(), 63 * 0.024, 1e-9);

    // A message longer than all that is asked for is held alone.
    recent.add (chunk, 2.0, 12.5);
    EXPECT_EQ (recent.at (12.5).size(), 1u);

    // The stream stopped coming: nothing held is live.
    EXPECT_TRUE (recent.at (13.1).empty());
    EXPECT_EQ (recent.getHeldSeconds(), 0.0);
}

TEST (WebBridge, ALiveListenerGetsTheStreamsLastMomentsAtOnceButNothingStale)
{
    if (! Mp3Encoder::isAvailable())
        GTEST_FAIL() << "LAME (libmp3lame0) is not installed";

    // A live listener's queue as in the plug-in, room for the burst.
    Bridge b (3, 3.0);
    ASSERT_EQ (b.error, "");
    const auto burstBytes = (size_t) (LiveStreamServer::playerBlockBytes + LiveStreamServer::reserveSeconds * 192000 / 8) - 2 * 576;   // a frame or two less at its ends
    int index = 0;

    // Two seconds of the mix while nobody takes the stream: held, not encoded.
    for (; index < 375; ++index)
        b.publish (index);

    {
        // With the next message, which shows the stream held still flows: its last moments, the
        // 32 KiB block Chromium's player waits for and a reserve besides.
        LiveListener listener (b, "/live.mp3?k=" + key);
        ASSERT_TRUE (b.waitFor ([] (const auto& s) { return s.liveListeners.load() == 1; }, index));
        const auto got = listener.read (burstBytes + 400);
        const auto body = got.find ("\r\n\r\n");
        ASSERT_NE (body, std::string::npos);
        ASSERT_GE (got.size() - body - 4, burstBytes);
        size_t consumed = 0;
        const auto frames = Mp3Frames::read (got.substr (body + 4), consumed);
        EXPECT_GE (frames.size(), 80u);   // 576-byte frames of 24 ms
        EXPECT_LE (std::count_if (frames.begin(), frames.end(), [] (const auto& f) { return f.silent; }), 3) << "the mix held, not silence";
    }

    ASSERT_TRUE (b.waitFor ([] (const auto& s) { return s.liveListeners.load() == 0; }, index));

    // The mix stopped coming for a while (nobody listened, Stop): a new listener gets none of
    // what is no longer live, but silence in its place, so that it starts as far behind.
    std::this_thread::sleep_for (std::chrono::duration<double> (LiveStreamServer::staleAfterSeconds + 0.2));
    LiveListener late (b, "/live.mp3?k=" + key);
    for (int i = 0; i < 500 && b.bridge->getStats().liveListeners.load() == 0; ++i)
        std::this_thread::sleep_for (5ms);
    ASSERT_EQ (b.bridge->getStats().liveListeners.load(), 1);

    std::string got;
    size_t body = std::string::npos;

    for (int i = 0; i < 200 && (body == std::string::npos || got.size() < body + 4 + burstBytes); ++i)
    {
        b.publish (index++);
        std::this_thread::sleep_for (5ms);
        beast::error_code error;
        char chunk[65536];
        while (late.socket.available (error) > 0)
            got.append (chunk, late.socket.read_some (net::buffer (chunk), error));
        body = got.find ("\r\n\r\n");
    }

    ASSERT_NE (body, std::string::npos);
    size_t consumed = 0, silentBytes = 0, soundBytes = 0;
    for (const auto& f : Mp3Frames::read (got.substr (body + 4), consumed))
        (f.silent && soundBytes == 0 ? silentBytes : soundBytes) += (size_t) f.bytes;
    EXPECT_GE (silentBytes + soundBytes, burstBytes) << "a burst as long as ever";
    EXPECT_LT (soundBytes, 4000u) << "silence, then fresh frames: none of the old ones";
}

TEST (WebBridge, ALiveListenerWhoAsksAsTheStreamStartsAgainAtAnotherRateGetsNoneOfTheOldOne)
{
    if (! Mp3Encoder::isAvailable())
        GTEST_FAIL() << "LAME (libmp3lame0) is not installed";

    // A second of the mix at 96 kHz, a 48 kHz stream; then the project goes to 88.2 kHz (a new
    // epoch) and a listener asks before its first message has come.
    Bridge b (3, 3.0);
    ASSERT_EQ (b.error, "");
    const auto burstBytes = (size_t) (LiveStreamServer::playerBlockBytes + LiveStreamServer::reserveSeconds * 192000 / 8) - 2 * 576;   // a frame or two less at its ends
    b.rate = 96000;
    int index = 0;

    for (; index < 375; ++index)
        b.publish (index);

    LiveListener listener (b, "/live.mp3?k=" + key);
    for (int i = 0; i < 500 && b.bridge->getStats().liveListeners.load() == 0; ++i)
        std::this_thread::sleep_for (5ms);
    ASSERT_EQ (b.bridge->getStats().liveListeners.load(), 1);

    b.rate = 88200;
    b.epoch = 1;
    index = 0;
    // Its burst (silence: nothing of the new stream is held yet), then fresh frames.
    ASSERT_TRUE (b.waitFor ([&] (const auto& s) { return s.liveSentBytes.load() > (long long) burstBytes + 8000; }, index));

    const auto got = listener.read (burstBytes + 8000);
    const auto body = got.find ("\r\n\r\n");
    ASSERT_NE (body, std::string::npos);
    size_t consumed = 0;
    const auto frames = Mp3Frames::read (got.substr (body + 4), consumed);
    ASSERT_FALSE (frames.empty());

    for (const auto& f : frames)
        ASSERT_EQ (f.sampleRate, 44100) << "a frame of the stream that ended";
}

TEST (WebBridge, AStalledLiveListenerLosesItsOwnFramesAndSlowsNobody)
{
    if (! Mp3Encoder::isAvailable())
        GTEST_FAIL() << "LAME (libmp3lame0) is not installed";

    Bridge b;
    ASSERT_EQ (b.error, "");

    LiveListener stalled (b, "/live.mp3?k=" + key);
    stalled.socket.set_option (net::socket_base::receive_buffer_size (4096));

    // The page's own listener beside it, reading everything.
    net::io_context io;
    websocket::stream<beast::tcp_stream> page (io);
    beast::get_lowest_layer (page).connect (b.endpoint());
    page.handshake ("127.0.0.1", "/stream?k=" + key);
    beast::flat_buffer hello;
    page.read (hello);   // joined: what is published from now on reaches it

    // Eight seconds of audio (192 kB of MP3, more than the kernels and the queue hold) at twice
    // real time.
    const int messages = 1500;
    std::atomic<int> received { 0 };

    std::thread reader ([&] {
        beast::flat_buffer buffer;
        beast::error_code error;
        while (received < messages)
        {
            page.read (buffer, error);
            if (error)
                break;
            if (page.got_binary())
                ++received;
            buffer.consume (buffer.size());
        }
    });

    for (int i = 0; i < messages; ++i)
    {
        b.publish (i);
        if (i % 4 == 0)
            std::this_thread::sleep_for (std::chrono::microseconds (10667));
    }

    for (int i = 0; i < 300 && received < messages; ++i)
        std::this_thread::sleep_for (10ms);
    beast::error_code ignored;
    beast::get_lowest_layer (page).socket().shutdown (tcp::socket::shutdown_both, ignored);   // a reader still waiting gives up
    reader.join();

    EXPECT_EQ (received, messages);
    EXPECT_GT (b.bridge->getStats().liveDroppedChunks.load(), 20);
    EXPECT_EQ (b.bridge->getStats().droppedMessages.load(), 0);
}

TEST (WebBridge, OneDeviceTakesNoMoreThanItsOwnFewLiveStreams)
{
    if (! Mp3Encoder::isAvailable())
        GTEST_FAIL() << "LAME (libmp3lame0) is not installed";

    // Room for eight listeners: one device holding live streams open must leave room for others.
    Bridge b (8);
    ASSERT_EQ (b.error, "");
    int index = 0;
    std::vector<std::unique_ptr<LiveListener>> hog;

    for (int i = 0; i < 4; ++i)
    {
        hog.push_back (std::make_unique<LiveListener> (b, "/live.mp3?k=" + key));
        ASSERT_TRUE (b.waitFor ([&] (const auto& s) { return s.liveListeners.load() == i + 1; }, index)) << i;
    }

    LiveListener fifth (b, "/live.mp3?k=" + key);
    EXPECT_EQ (fifth.read (12), "") << "a fifth stream for the same device";
    EXPECT_TRUE (fifth.closed());
    EXPECT_EQ (b.bridge->getStats().liveListeners.load(), 4);

    // Another phone still gets its stream.
    LiveListener other (b, "/live.mp3?k=" + key, "127.0.0.2");
    ASSERT_TRUE (b.waitFor ([] (const auto& s) { return s.liveListeners.load() == 5; }, index));
    EXPECT_EQ (other.read (12).substr (0, 12), "HTTP/1.1 200");

    // One of the device's own gone, it may have another.
    hog.pop_back();
    ASSERT_TRUE (b.waitFor ([] (const auto& s) { return s.liveListeners.load() == 4; }, index));
    LiveListener again (b, "/live.mp3?k=" + key);
    EXPECT_EQ (again.read (12).substr (0, 12), "HTTP/1.1 200");
}

TEST (WebBridge, TheLiveStreamIsOfferedAtEveryRateLameTakesAndOnlyThen)
{
    if (! Mp3Encoder::isAvailable())
        GTEST_FAIL() << "LAME (libmp3lame0) is not installed";

    Bridge b;
    ASSERT_EQ (b.error, "");
    PageSocket page (b);
    EXPECT_NE (page.hello.find ("\"live\":true"), std::string::npos) << page.hello;
    int index = 0;

    // A 96 kHz project: the stream plays, at the highest rate MP3 has.
    b.rate = 96000;
    {
        LiveListener listener (b, "/live.mp3?k=" + key);
        ASSERT_TRUE (b.waitFor ([] (const auto& s) { return s.liveSentBytes.load() > 10000; }, index));
        const auto got = listener.read (10000);
        const auto body = got.find ("\r\n\r\n");
        ASSERT_NE (body, std::string::npos);
        size_t consumed = 0;
        const auto frames = Mp3Frames::read (got.substr (body + 4), consumed);
        ASSERT_GE (frames.size(), 10u);
        EXPECT_EQ (frames.front().sampleRate, 48000);
    }

    // A rate MP3 cannot carry: the pages hear that the stream is not offered, a player that
    // plays it is let go (so that it says so), and no other gets it.
    b.rate = 48000;
    LiveListener playing (b, "/live.mp3?k=" + key);
    ASSERT_TRUE (b.waitFor ([] (const auto& s) { return s.liveListeners.load() == 1 && s.liveSentBytes.load() > 0; }, index));
    b.rate = 4000;
    ASSERT_TRUE (b.waitFor ([] (const auto& s) { return s.liveListeners.load() == 0; }, index));
    EXPECT_EQ (page.textWith ("\"type\":\"live\""), "{\"type\":\"live\",\"live\":false}");
    playing.read (1 << 24);
    EXPECT_TRUE (playing.closed());

    LiveListener late (b, "/live.mp3?k=" + key);
    EXPECT_EQ (late.read (12).substr (0, 12), "HTTP/1.1 404");
    PageSocket another (b);
    EXPECT_NE (another.hello.find ("\"live\":false"), std::string::npos) << another.hello;

    // And back at a rate it takes: offered again.
    b.rate = 48000;
    b.publish (index++);
    EXPECT_EQ (page.textWith ("\"type\":\"live\""), "{\"type\":\"live\",\"live\":true}");
}
