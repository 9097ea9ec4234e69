// The web bridge's pure parts: who may listen, the page's messages, the per-listener queue, and
// the terminal's QR code read back by an independent decoder.

#include <gtest/gtest.h>

#include "bridge/ListenerQueue.h"
#include "bridge/WebAccess.h"
#include "bridge/WebMixFramer.h"
#include "bridge/WebStreamFramer.h"
#include "programs/bridge/TerminalQr.h"
#include "protocol/Protocol.h"
#include "testkit/QrDecoder.h"

#include <juce_graphics/juce_graphics.h>

#include <cstring>

TEST (WebAccess, ServesOnlyTheLocalNetwork)
{
    struct Case
    {
        const char* address;
        bool local;
    };
    const Case cases[] = {
        { "127.0.0.1", true }, { "127.8.9.10", true }, { "10.0.0.7", true }, { "172.16.0.1", true }, { "172.31.255.255", true }, { "192.168.1.20", true }, { "169.254.3.4", true }, { "::1", true }, { "fe80::1%wlan0", true }, { "fd12:3456::1", true }, { "::ffff:192.168.0.9", true }, { "172.15.255.255", false }, { "172.32.0.1", false }, { "192.169.0.1", false }, { "8.8.8.8", false }, { "100.64.0.1", false }, { "2001:db8::1", false }, { "::ffff:8.8.8.8", false }, { "0.0.0.0", false }, { "", false }, { "localhost", false }, { "192.168.1", false }, { "192.168.1.256", false }, { "not an address", false }
    };

    for (const auto& c : cases)
        EXPECT_EQ (WebAccess::isLocalNetworkAddress (c.address), c.local) << c.address;
}

TEST (WebAccess, TheKeyIsTakenFromTheQueryAndComparedWhole)
{
    EXPECT_EQ (WebAccess::keyInTarget ("/?k=abc"), "abc");
    EXPECT_EQ (WebAccess::keyInTarget ("/stream?x=1&k=abc&y=2"), "abc");
    EXPECT_EQ (WebAccess::keyInTarget ("/?k=abc#k=zzz"), "abc");
    EXPECT_EQ (WebAccess::keyInTarget ("/?k="), "");
    EXPECT_FALSE (WebAccess::keyInTarget ("/").has_value());
    EXPECT_FALSE (WebAccess::keyInTarget ("/?kk=abc").has_value());
    EXPECT_FALSE (WebAccess::keyInTarget ("/#k=abc").has_value());
    EXPECT_EQ (WebAccess::pathOf ("/stream?k=1"), "/stream");
    EXPECT_EQ (WebAccess::pathOf ("/#x"), "/");

    EXPECT_TRUE (WebAccess::keysMatch ("0123abcd", "0123abcd"));
    EXPECT_FALSE (WebAccess::keysMatch ("0123abce", "0123abcd"));
    EXPECT_FALSE (WebAccess::keysMatch ("0123abc", "0123abcd"));
    EXPECT_FALSE (WebAccess::keysMatch ("0123abcd0", "0123abcd"));
    EXPECT_FALSE (WebAccess::keysMatch ("0123ABCD", "0123abcd"));
    EXPECT_FALSE (WebAccess::keysMatch ("", ""));   // no key at all opens nothing

    const uint8_t bytes[16] = { 0x00, 0x01, 0xab, 0xff, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0 };
    EXPECT_EQ (WebAccess::keyFromBytes (bytes), "0001abff102030405060708090a0b0c0");
}

TEST (WebAccess, ARequestWithoutTheKeyLearnsNothing)
{
    using R = WebAccess::Route;
    const std::string key = "00112233445566778899aabbccddeeff";
    struct Case
    {
        const char* method;
        std::string target;
        R route;
    };
    const Case cases[] = {
        { "GET", "/?k=" + key, R::page },
        { "GET", "/stream?k=" + key, R::stream },
        { "GET", "/live.mp3?k=" + key, R::live },
        { "GET", "/live.mp3", R::forbidden },
        { "GET", "/live.mp3?k=" + key.substr (1), R::forbidden },
        { "GET", "/favicon.ico?k=" + key, R::notFound },
        { "POST", "/?k=" + key, R::wrongMethod },
        { "GET", "/", R::forbidden },
        { "GET", "/stream", R::forbidden },
        { "GET", "/favicon.ico", R::forbidden },
        { "POST", "/", R::forbidden },
        { "GET", "/?k=" + key.substr (1), R::forbidden },
        { "GET", "/?k=" + key + "0", R::forbidden },
        { "GET", "/?key=" + key, R::forbidden },
    };

    for (const auto& c : cases)
        EXPECT_EQ (WebAccess::route (c.method, c.target, key), c.route) << c.method << " " << c.target;
}

TEST (WebAccess, OriginsAndPings)
{
    EXPECT_TRUE (WebAccess::isSameOrigin ("http://192.168.1.2:49321", "192.168.1.2:49321"));
    EXPECT_TRUE (WebAccess::isSameOrigin ("", "192.168.1.2:49321"));
    EXPECT_FALSE (WebAccess::isSameOrigin ("http://evil.example", "192.168.1.2:49321"));
    EXPECT_FALSE (WebAccess::isSameOrigin ("https://192.168.1.2:49321", "192.168.1.2:49321"));
    EXPECT_FALSE (WebAccess::isSameOrigin ("http://192.168.1.2:49321.evil", "192.168.1.2:49321"));
    EXPECT_FALSE (WebAccess::isSameOrigin ("null", "192.168.1.2:49321"));

    EXPECT_EQ (WebAccess::parsePing ("ping 7"), 7u);
    EXPECT_EQ (WebAccess::parsePing ("ping 123456789012345"), 123456789012345u);
    EXPECT_FALSE (WebAccess::parsePing ("ping 1234567890123456").has_value());
    EXPECT_FALSE (WebAccess::parsePing ("ping ").has_value());
    EXPECT_FALSE (WebAccess::parsePing ("ping -1").has_value());
    EXPECT_FALSE (WebAccess::parsePing ("pong 1").has_value());
    EXPECT_FALSE (WebAccess::parsePing (std::string ("ping 1\0", 7)).has_value());
}

//==============================================================================
namespace
{
    Protocol::Bytes packetV2 (uint32_t sequence, int frames, int channels = 2, uint32_t rate = 48000, float base = 0.0f)
    {
        std::vector<float> samples ((size_t) (frames * channels));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = base + (float) i;
        return Protocol::makeAudioPacketV2 (7, sequence, rate, (uint16_t) channels, (uint32_t) frames, 0, QualityMode::Normal, samples);
    }

    WebAudioMessage::Header frameOf (WebStreamFramer& framer, const Protocol::Bytes& bytes, double ms = 0.0)
    {
        const auto message = framer.frame (bytes.data(), (int) bytes.size(), ms);
        EXPECT_TRUE (message.has_value());
        return message.has_value() ? WebAudioMessage::read (*message).value_or (WebAudioMessage::Header {}) : WebAudioMessage::Header {};
    }
}

TEST (WebStreamFramer, PlacesEveryPacketByItsFrames)
{
    WebStreamFramer framer;
    const auto first = frameOf (framer, packetV2 (100, 256), 5.5);
    EXPECT_EQ (first.position, 0.0);
    EXPECT_EQ (first.serverMs, 5.5);
    EXPECT_EQ (first.channels, 2);
    EXPECT_EQ (first.frames, 256);
    EXPECT_EQ (first.sampleRate, 48000u);

    EXPECT_EQ (frameOf (framer, packetV2 (102, 256)).position, 512.0);   // 101 is late
    EXPECT_EQ (frameOf (framer, packetV2 (101, 256)).position, 256.0);   // and lands where it belongs
    EXPECT_EQ (frameOf (framer, packetV2 (103, 256)).position, 768.0);
    EXPECT_EQ (framer.getReader().getEpoch(), 0u);

    // A duplicate is not sent twice, nor is anything that is not audio.
    const auto again = packetV2 (103, 256);
    EXPECT_FALSE (framer.frame (again.data(), (int) again.size(), 0.0).has_value());
    const auto ping = Protocol::makeSingleByte (Protocol::MessageType::PingReply);
    EXPECT_FALSE (framer.frame (ping.data(), (int) ping.size(), 0.0).has_value());
    auto broken = packetV2 (104, 256);
    broken.back() ^= 1;   // the CRC-32 no longer holds
    EXPECT_FALSE (framer.frame (broken.data(), (int) broken.size(), 0.0).has_value());

    // The samples go through untouched.
    const auto bytes = packetV2 (105, 256, 2, 48000, 0.25f);
    const auto message = framer.frame (bytes.data(), (int) bytes.size(), 0.0);
    ASSERT_TRUE (message.has_value());
    ASSERT_EQ (message->size(), (size_t) WebAudioMessage::headerSize + 256 * 2 * 4);
    float second = 0.0f;
    std::memcpy (&second, message->data() + WebAudioMessage::headerSize + 4, 4);
    EXPECT_EQ (second, 1.25f);
}

TEST (WebStreamFramer, ARestartOrANewFormatIsANewEpoch)
{
    WebStreamFramer framer;
    frameOf (framer, packetV2 (5000, 256));
    frameOf (framer, packetV2 (5001, 256));

    const auto restarted = frameOf (framer, packetV2 (0, 256));   // the plug-in's quality changed
    EXPECT_EQ (restarted.epoch, 1u);
    EXPECT_EQ (restarted.position, 0.0);

    const auto smaller = frameOf (framer, packetV2 (1, 128));
    EXPECT_EQ (smaller.epoch, 2u);
    EXPECT_EQ (frameOf (framer, packetV2 (2, 128)).position, 128.0);

    const auto protocol1 = Protocol::makeAudioPacketV1 (7, 3, 44100, 1, 128, 0, std::vector<float> (128, 0.5f));
    const auto mono = frameOf (framer, protocol1);
    EXPECT_EQ (mono.epoch, 3u);
    EXPECT_EQ (mono.channels, 1);
    EXPECT_EQ (mono.sampleRate, 44100u);
}

TEST (WebStreamFramer, ARateNoPlayerCanPlayNeverBecomesAMessage)
{
    // A listener's queue drops the oldest audio by its length in time, which a packet at 0 Hz
    // does not have; no page could play either packet anyway.
    const struct
    {
        uint32_t rate;
        bool playable;
    } cases[] = {
        { 0, false },
        { 7999, false },
        { 8000, true },
        { 48000, true },
        { 384000, true },
        { 384001, false },
        { 500000, false },
    };

    for (const auto& c : cases)
    {
        WebStreamFramer framer;
        uint32_t sequence = 1;

        for (const auto version : { 1, 2 })
        {
            const auto bytes = version == 1 ? Protocol::makeAudioPacketV1 (7, sequence++, c.rate, 2, 128, 0, std::vector<float> (256, 0.5f))
                                            : packetV2 (sequence++, 256, 2, c.rate);
            EXPECT_EQ (framer.frame (bytes.data(), (int) bytes.size(), 0.0).has_value(), c.playable)
                << c.rate << " Hz, protocol " << version;
        }

        // Between packets of a rate it plays, the stream goes on as if it never came.
        if (! c.playable)
        {
            WebStreamFramer between;
            const auto before = frameOf (between, packetV2 (10, 256));
            const auto odd = packetV2 (11, 256, 2, c.rate);
            EXPECT_FALSE (between.frame (odd.data(), (int) odd.size(), 0.0).has_value()) << c.rate << " Hz";
            const auto after = frameOf (between, packetV2 (12, 256));
            EXPECT_EQ (after.epoch, before.epoch) << c.rate << " Hz";
            EXPECT_EQ (after.position, 512.0) << c.rate << " Hz";
        }
    }
}

//==============================================================================
TEST (ListenerQueue, DropsTheOldestAudioBeyondItsBoundAndKeepsEverythingElse)
{
    ListenerQueue queue (0.02);
    const auto text = std::make_shared<const std::string> ("{}");
    const auto audio = [] (char tag) { return ListenerQueue::Message { std::make_shared<const std::string> (1, tag), true, 0.005 }; };

    queue.push (audio ('a'));
    queue.markFrontInFlight();   // 'a' is being written: it stays
    queue.push ({ text, false, 0.0 });
    for (char c = 'b'; c <= 'f'; ++c)
        queue.push (audio (c));

    // 'a' + 5 more is 30 ms against a bound of 20: the two oldest waiting ones went.
    EXPECT_EQ (queue.getDroppedMessages(), 2);
    EXPECT_NEAR (queue.getQueuedAudioSeconds(), 0.02, 1.0e-9);

    std::string order;
    while (! queue.empty())
    {
        order += queue.front().binary ? *queue.front().data : std::string ("T");
        queue.pop();
    }

    EXPECT_EQ (order, "aTdef");
    EXPECT_EQ (queue.getQueuedAudioSeconds(), 0.0);
}

TEST (ListenerQueue, AQueueWithinItsBoundDropsNothing)
{
    ListenerQueue queue (0.2);
    for (int i = 0; i < 1000; ++i)
    {
        queue.push ({ std::make_shared<const std::string> ("x"), true, 256.0 / 48000.0 });
        queue.markFrontInFlight();
        queue.pop();
    }

    EXPECT_EQ (queue.getDroppedMessages(), 0);
    EXPECT_TRUE (queue.empty());
}

//==============================================================================
TEST (TerminalQr, APhoneReadsTheLinkOffTheTerminal)
{
    const std::string url = "http://192.168.137.5:49321/?k=00112233445566778899aabbccddeeff";
    const auto text = TerminalQr::render (url);
    ASSERT_FALSE (text.empty());

    // Draw the characters as a terminal does, 4 x 8 pixels a character (a module is 4 x 4).
    const auto lines = juce::StringArray::fromLines (juce::String::fromUTF8 (text.c_str()));
    const int columns = lines[0].length(), rows = lines.size() - 1;
    juce::Image image (juce::Image::RGB, columns * 4, rows * 8, true);

    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
        {
            const auto c = lines[y][x];
            const bool top = c == 0x2588 || c == 0x2580, bottom = c == 0x2588 || c == 0x2584;
            for (int py = 0; py < 8; ++py)
                for (int px = 0; px < 4; ++px)
                    image.setPixelAt (x * 4 + px, y * 8 + py, (py < 4 ? top : bottom) ? juce::Colours::white : juce::Colours::black);
        }

    const auto found = QrDecoder::decodeImage (image);
    ASSERT_EQ (found.size(), 1u);
    EXPECT_EQ (found[0], url);

    EXPECT_TRUE (TerminalQr::render (std::string (8000, 'x')).empty());
}

//==============================================================================
TEST (WebMixFramer, CutsTheMixIntoEqualMessagesAtTheirPositions)
{
    std::vector<WebAudioMessage::Header> sent;
    std::vector<float> samples;

    WebMixFramer framer ([&] (std::string message, double seconds, QualityMode) {
        const auto h = WebAudioMessage::read (message);
        ASSERT_TRUE (h.has_value());
        EXPECT_DOUBLE_EQ (seconds, h->frames / (double) h->sampleRate);
        sent.push_back (*h);
        const auto* p = reinterpret_cast<const float*> (message.data() + WebAudioMessage::headerSize);
        samples.insert (samples.end(), p, p + h->frames * h->channels);
    });

    // Blocks of any length in, 256-frame messages out, the samples in order.
    std::vector<float> ramp (2 * 1000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) i;

    framer.push (ramp.data(), 100, 2, 48000.0, 1.0);
    framer.push (ramp.data() + 200, 700, 2, 48000.0, 2.0);
    framer.push (ramp.data() + 1600, 200, 2, 48000.0, 3.0);

    ASSERT_EQ (sent.size(), 3u);   // 768 of the 1000 frames; the rest waits

    for (size_t i = 0; i < sent.size(); ++i)
    {
        EXPECT_EQ (sent[i].frames, 256);
        EXPECT_EQ (sent[i].channels, 2);
        EXPECT_EQ (sent[i].epoch, 0u);
        EXPECT_EQ (sent[i].position, 256.0 * (double) i);
    }

    EXPECT_EQ (sent[0].serverMs, 2.0);   // when its last frame was had
    EXPECT_EQ (samples, std::vector<float> (ramp.begin(), ramp.begin() + 2 * 768));
}

TEST (WebMixFramer, ANewRateChannelCountOrRestartIsANewEpoch)
{
    std::vector<WebAudioMessage::Header> sent;
    WebMixFramer framer ([&] (std::string message, double, QualityMode) { sent.push_back (*WebAudioMessage::read (message)); });
    const std::vector<float> silence (2 * 4096, 0.0f);

    framer.push (silence.data(), 256, 2, 48000.0, 0.0);
    framer.push (silence.data(), 300, 2, 44100.0, 0.0);   // the host's rate changed
    framer.push (silence.data(), 512, 1, 44100.0, 0.0);   // mono now
    framer.restart();
    framer.push (silence.data(), 256, 1, 44100.0, 0.0);
    framer.push (silence.data(), 2048, 2, 192000.0, 0.0);

    ASSERT_EQ (sent.size(), 7u);
    const struct
    {
        uint32_t epoch;
        double position;
        int frames, channels;
        uint32_t rate;
    } expected[] = {
        { 0, 0, 256, 2, 48000 },
        { 1, 0, 256, 2, 44100 },
        { 2, 0, 256, 1, 44100 },
        { 2, 256, 256, 1, 44100 },
        { 3, 0, 256, 1, 44100 },
        { 4, 0, 1024, 2, 192000 },
        { 4, 1024, 1024, 2, 192000 },
    };

    for (size_t i = 0; i < sent.size(); ++i)
    {
        EXPECT_EQ (sent[i].epoch, expected[i].epoch) << i;
        EXPECT_EQ (sent[i].position, expected[i].position) << i;
        EXPECT_EQ (sent[i].frames, expected[i].frames) << i;
        EXPECT_EQ (sent[i].channels, expected[i].channels) << i;
        EXPECT_EQ (sent[i].sampleRate, expected[i].rate) << i;
    }

    EXPECT_EQ (WebMixFramer::framesPerMessage (44100.0), 256);
    EXPECT_EQ (WebMixFramer::framesPerMessage (96000.0), 512);
}
