// Listening in a browser, in-process: the browsers' session on its own (ports, key, switching
// off), the processor feeding a phone and browsers at once, Start and Stop for browsers, the
// choice kept with the host's project, and the window's App/Browser switch. Browsers are WebSocket clients over real TCP. The processor
// serves on the advertised address and the fixed web port, so these tests run in a private
// network namespace with a test address (scripts/private-network.sh).
#include "support/StreamingFixture.h"

#include "bridge/Mp3Encoder.h"
#include "bridge/WebAddress.h"
#include "bridge/WebAudioMessage.h"
#include "editor/EditorLayout.h"
#include "editor/ListenModeSwitch.h"
#include "editor/Palette.h"
#include "editor/TessivoEditor.h"
#include "plugin/PluginState.h"
#include "testkit/PrivateSettingsFolder.h"
#include "testkit/QrDecoder.h"
#include "testkit/RenderProbe.h"
#include "testkit/WebPhone.h"
#include "support/Mp3Frames.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace
{
    /** A browser's stream: the WebSocket the page opens with the link's key. */
    struct Browser
    {
        explicit Browser (const juce::String& link, const std::string& localAddress = {}) : ws (io)
        {
            const juce::URL url (link);
            const auto host = url.getDomain().toStdString();
            const auto port = url.getPort();
            const auto key = url.getParameterValues()[url.getParameterNames().indexOf ("k")].toStdString();
            const auto origin = host + ":" + std::to_string (port);

            auto& socket = beast::get_lowest_layer (ws).socket();
            socket.open (tcp::v4(), error);

            if (! localAddress.empty())
                socket.bind (tcp::endpoint (net::ip::make_address (localAddress), 0), error);

            if (! error)
                socket.connect (tcp::endpoint (net::ip::make_address (host), (unsigned short) port), error);

            if (error)
                return;

            ws.set_option (websocket::stream_base::decorator ([origin] (websocket::request_type& r) {
                r.set (beast::http::field::origin, "http://" + origin);
            }));
            ws.handshake (origin, "/stream?k=" + key, error);
        }

        /** The next message, or nothing within the time given (error then says why). */
        std::optional<std::string> read (std::chrono::milliseconds timeout = 5s)
        {
            beast::flat_buffer buffer;
            bool done = false;
            ws.async_read (buffer, [&] (beast::error_code e, size_t) { error = e; done = true; });
            io.restart();
            io.run_for (timeout);

            if (! done)
            {
                // Nothing in time: the read is abandoned, and with it the connection.
                beast::get_lowest_layer (ws).cancel();
                io.run();
                error = net::error::timed_out;
            }

            if (error)
                return std::nullopt;

            return beast::buffers_to_string (buffer.data());
        }

        /** Audio messages' samples (of the float form; of the others only the headers), until
            frames of them came; the state messages seen meanwhile. */
        std::vector<float> audio (int frames, std::vector<std::string>* states = nullptr)
        {
            std::vector<float> samples;
            int framesHeard = 0;

            while (framesHeard < frames)
            {
                const auto m = read();

                if (! m.has_value())
                    break;

                if (const auto h = WebAudioMessage::read (*m))
                {
                    if (h->layout == WebAudioMessage::Layout::float32)
                    {
                        const auto* p = reinterpret_cast<const float*> (m->data() + WebAudioMessage::headerSize);
                        samples.insert (samples.end(), p, p + h->frames * h->channels);
                    }

                    framesHeard += h->frames;
                    headers.push_back (*h);
                }
                else if (states != nullptr && m->find ("\"state\"") != std::string::npos)
                {
                    states->push_back (*m);
                }
            }

            return samples;
        }

        net::io_context io;
        websocket::stream<beast::tcp_stream> ws;
        beast::error_code error;
        std::vector<WebAudioMessage::Header> headers;
    };

    /** A media player on the live MP3 stream: a plain HTTP GET, then whatever comes, taken
        without waiting whenever asked. */
    struct LiveStream
    {
        explicit LiveStream (const juce::String& link) : socket (io)
        {
            const juce::URL url (link);
            const auto key = url.getParameterValues()[url.getParameterNames().indexOf ("k")];
            socket.connect (tcp::endpoint (net::ip::make_address (url.getDomain().toStdString()), (unsigned short) url.getPort()), error);

            if (! error)
                net::write (socket, net::buffer ("GET /live.mp3?k=" + key.toStdString() + " HTTP/1.1\r\nHost: " + url.getDomain().toStdString() + "\r\n\r\n"), error);
        }

        /** What arrived since the last call, appended to received. */
        void take()
        {
            char chunk[16384];

            while (! error && socket.available (error) > 0)
                received.append (chunk, socket.read_some (net::buffer (chunk), error));
        }

        std::string head() const { return received.substr (0, received.find ("\r\n\r\n")); }

        /** The MP3 stream's bytes from a given offset of the body on. */
        std::string body (size_t from = 0) const
        {
            const auto start = received.find ("\r\n\r\n");
            return start == std::string::npos ? std::string() : received.substr (std::min (received.size(), start + 4 + from));
        }

        net::io_context io;
        tcp::socket socket;
        beast::error_code error;
        std::string received;
    };

    template <typename Condition>
    bool waitUntil (Condition condition, int timeoutMs = 5000)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return false;

            std::this_thread::sleep_for (2ms);
        }

        return true;
    }

    constexpr const char* testAddress = "192.168.137.5";
}

//==============================================================================
TEST (BrowserSession, ServesOnTheWebPortOrTheNextFreeOneBehindAKeyOfItsOwn)
{
    BrowserSession first, second;
    ASSERT_TRUE (first.setEnabled (true, testAddress)) << first.getProblem();
    ASSERT_TRUE (second.setEnabled (true, testAddress)) << second.getProblem();

    EXPECT_EQ (first.getPort(), WebAddress::defaultPort);
    EXPECT_EQ (second.getPort(), WebAddress::defaultPort + 1);

    const auto link = first.getLink();
    EXPECT_TRUE (link.startsWith ("http://192.168.137.5:" + juce::String (WebAddress::defaultPort) + "/?k=")) << link;
    const auto key = link.fromLastOccurrenceOf ("=", false, false);
    EXPECT_EQ (key.length(), 32);
    EXPECT_TRUE (key.containsOnly ("0123456789abcdef"));
    EXPECT_NE (second.getLink().fromLastOccurrenceOf ("=", false, false), key);

    // Switched off, it closes every connection and gives the port back.
    Browser browser (link);
    ASSERT_FALSE (browser.error) << browser.error.message();
    ASSERT_TRUE (waitUntil ([&] { return first.getListenerCount() == 1; }));
    first.setEnabled (false, {});
    EXPECT_EQ (first.getLink(), "");
    while (browser.read().has_value())
    {}
    EXPECT_TRUE (browser.error);

    BrowserSession third;
    ASSERT_TRUE (third.setEnabled (true, testAddress));
    EXPECT_EQ (third.getPort(), WebAddress::defaultPort);
}

TEST (BrowserSession, SaysWhyWhenItCannotServe)
{
    std::vector<std::unique_ptr<BrowserSession>> all;

    for (int i = 0; i < BrowserSession::portsToTry; ++i)
    {
        all.push_back (std::make_unique<BrowserSession>());
        ASSERT_TRUE (all.back()->setEnabled (true, testAddress));
    }

    BrowserSession oneTooMany;
    EXPECT_FALSE (oneTooMany.setEnabled (true, testAddress));
    EXPECT_EQ (oneTooMany.getProblem(), "Ports " + juce::String (WebAddress::defaultPort) + " to " + juce::String (WebAddress::defaultPort + BrowserSession::portsToTry - 1) + " are all in use");
    EXPECT_EQ (oneTooMany.getLink(), "");

    BrowserSession nowhere;
    EXPECT_FALSE (nowhere.setEnabled (true, "Port in use!"));
    EXPECT_EQ (nowhere.getProblem(), "No local network to serve browsers on");
}

TEST (BrowserSession, WithoutASecureSourceForTheKeyNothingIsServed)
{
    // A key anyone could guess lets anyone on the network listen: better no browsers at all.
    BrowserSession session ([] (void*, size_t) { return false; });
    EXPECT_FALSE (session.setEnabled (true, testAddress));
    EXPECT_EQ (session.getProblem(), "No secure random source for the browsers' key");
    EXPECT_EQ (session.getLink(), "");

    net::io_context io;
    tcp::socket socket (io);
    beast::error_code error;
    socket.connect (tcp::endpoint (net::ip::make_address (testAddress), (unsigned short) WebAddress::defaultPort), error);
    EXPECT_EQ (error, net::error::connection_refused) << "something serves on the web port";
}

//==============================================================================
class BrowserMode : public StreamingFixture
{
protected:
    void SetUp() override
    {
        StreamingFixture::SetUp();
        processor->setBrowserMode (true);
        processor->setBrowserQuality (QualityMode::Lossless);   // the ramp bit for bit
        link = processor->getBrowserLink();
        ASSERT_TRUE (link.startsWith ("http://192.168.137.5:")) << link << " " << processor->getBrowserProblem();
    }

    /** Feeds the ramp at about real time until the condition holds. */
    template <typename Condition>
    bool feedUntil (Condition condition, int timeoutMs = 5000)
    {
        return waitUntil ([&] { feed (1, 480); std::this_thread::sleep_for (5ms); return condition(); }, timeoutMs);
    }

    juce::String link;
};

TEST_F (BrowserMode, AudioGoesIntoTheRingOnlyWhileSomebodyListens)
{
    feed (10);
    EXPECT_FALSE (processor->isFeedingBrowsers());
    EXPECT_EQ (processor->getBrowserListeners(), 0);

    Browser browser (link);
    ASSERT_FALSE (browser.error) << browser.error.message();
    ASSERT_TRUE (feedUntil ([&] { return processor->isFeedingBrowsers(); }));
    EXPECT_EQ (processor->getBrowserListeners(), 1);
}

TEST_F (BrowserMode, APhoneAndABrowserHearTheSameMixAtOnceNeitherBreakingTheOther)
{
    Browser browser (link);
    ASSERT_FALSE (browser.error) << browser.error.message();
    ASSERT_TRUE (feedUntil ([&] { return processor->isFeedingBrowsers(); }));

    // The phone comes while the browser listens: its start must not break the browser's stream.
    ASSERT_TRUE (startStreaming());
    const auto phoneFrom = fedFrames;

    std::thread host ([&] { feedUntil ([&] { return false; }, 3000); });
    const auto heard = browser.audio (48000);
    receiveFrames ((long long) 48000);
    host.join();

    // The browser: one epoch, the ramp in order from wherever it joined.
    ASSERT_FALSE (browser.headers.empty());
    EXPECT_EQ (browser.headers.front().epoch, browser.headers.back().epoch);
    EXPECT_TRUE (isContiguousRamp (heard, 2));

    // The phone: every frame from its start, bit for bit, as without browsers.
    EXPECT_GE (receiver.getStats().frames, 24000);
    EXPECT_EQ (receiver.getStats().lostPackets, 0);
    EXPECT_TRUE (isContiguousRamp (receiver.getSamples(), 2));
    EXPECT_LE (TestSignal::frameOf (receiver.getSamples().front(), 0), (int64_t) phoneFrom + 2 * 512);
}

TEST_F (BrowserMode, QualityAndModeReachEveryListenerWithTheNextAudio)
{
    Browser first (link), second (link);
    ASSERT_FALSE (first.error || second.error);
    ASSERT_TRUE (feedUntil ([&] { return processor->getBrowserListeners() == 2 && processor->isFeedingBrowsers(); }));
    std::thread host ([&] { feedUntil ([&] { return false; }, 5000); });

    const struct
    {
        QualityMode quality;
        bool mono;
        WebAudioMessage::Layout layout;
        int channels;
        uint32_t rate;
    } choices[] = {
        { QualityMode::Low, true, WebAudioMessage::Layout::opus, 1, 48000 },
        { QualityMode::Normal, false, WebAudioMessage::Layout::int16, 2, 48000 },
        { QualityMode::Lossless, true, WebAudioMessage::Layout::float32, 1, 48000 },
    };

    for (const auto& c : choices)
    {
        for (auto* browser : { &first, &second })
            browser->audio (2400);

        processor->setBrowserQuality (c.quality);
        processor->setBrowserMono (c.mono);

        // What was already on its way, at most the queue's bound; then the new form, as a new stream.
        for (auto* browser : { &first, &second })
        {
            const auto before = browser->headers.back();
            int oldFrames = 0;

            for (;;)
            {
                const auto heard = browser->headers.size();
                browser->audio (1);

                if (browser->headers.size() == heard || oldFrames >= 48000
                    || (browser->headers.back().layout == c.layout && browser->headers.back().epoch > before.epoch))
                    break;

                oldFrames += browser->headers.back().frames;
            }

            const auto& now = browser->headers.back();
            EXPECT_LT (oldFrames, 48000) << "a second of the old form and more";
            EXPECT_EQ (now.layout, c.layout);
            EXPECT_EQ (now.channels, c.channels);
            EXPECT_EQ (now.sampleRate, c.rate);
            EXPECT_GT (now.epoch, before.epoch);
        }
    }

    host.join();
}

TEST_F (BrowserMode, StopSilencesTheBrowsersAndStartBringsTheMixBack)
{
    Browser browser (link);
    ASSERT_FALSE (browser.error);
    ASSERT_TRUE (feedUntil ([&] { return processor->isFeedingBrowsers(); }));
    std::thread host ([&] { feedUntil ([&] { return false; }, 4000); });

    std::vector<std::string> states;
    EXPECT_FALSE (browser.audio (4800, &states).empty());

    processor->setBrowserAudio (false);

    // Audio already on its way, then the news; then nothing until Start.
    std::optional<std::string> m;

    while ((m = browser.read()).has_value() && m->find ("\"stopped\"") == std::string::npos)
    {}

    ASSERT_TRUE (m.has_value()) << browser.error.message();
    EXPECT_FALSE (processor->isFeedingBrowsers());
    std::this_thread::sleep_for (300ms);   // the host plays on meanwhile

    processor->setBrowserAudio (true);
    const auto epochBefore = browser.headers.back().epoch;

    while ((m = browser.read()).has_value() && m->find ("\"streaming\"") == std::string::npos)
        EXPECT_FALSE (WebAudioMessage::read (*m).has_value()) << "audio while stopped";

    ASSERT_TRUE (m.has_value()) << browser.error.message();
    EXPECT_FALSE (browser.audio (4800).empty());
    EXPECT_GT (browser.headers.back().epoch, epochBefore);   // a new stream: the page starts afresh
    host.join();
}

TEST_F (BrowserMode, SwitchedOffAndOnAgainAnOpenPageHearsANewStream)
{
    // The page keeps its link and reconnects: the same port and key, a stream it must not take
    // for the one it had, or every message would look late and it would wait on in silence.
    const auto first = [&] {
        Browser browser (link);
        EXPECT_FALSE (browser.error) << browser.error.message();
        EXPECT_TRUE (feedUntil ([&] { return processor->isFeedingBrowsers(); }));
        std::thread host ([&] { feedUntil ([&] { return false; }, 1000); });
        browser.audio (4800);
        host.join();
        return browser.headers;
    }();

    ASSERT_FALSE (first.empty());

    processor->setBrowserMode (false);
    processor->setBrowserMode (true);
    ASSERT_EQ (processor->getBrowserLink(), link) << "a page already open finds it where it was";

    Browser again (link);
    ASSERT_FALSE (again.error) << again.error.message();
    ASSERT_TRUE (feedUntil ([&] { return processor->isFeedingBrowsers(); }));
    std::thread host ([&] { feedUntil ([&] { return false; }, 1000); });
    EXPECT_FALSE (again.audio (4800).empty());
    host.join();

    ASSERT_FALSE (again.headers.empty());
    EXPECT_GT (again.headers.front().epoch, first.back().epoch);
}

TEST_F (BrowserMode, TheChoiceGoesWithTheProjectAndTheKeyDoesNot)
{
    processor->setBrowserQuality (QualityMode::Low);
    processor->setBrowserMono (true);
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    EXPECT_TRUE (PluginState::read (saved.getData(), (int) saved.getSize()) == (PluginState::Choices { PluginState::Listening::browser, QualityMode::Low, true }));

    const auto key = link.fromLastOccurrenceOf ("=", false, false);
    EXPECT_FALSE (saved.toString().contains (key));
    EXPECT_FALSE (juce::String::toHexString (saved.getData(), (int) saved.getSize(), 0).contains (key));

    // The project opened again: a new instance, serving browsers at once, behind a key of its own.
    processor.reset();
    TessivoProcessor restored (0);
    EXPECT_FALSE (restored.isBrowserMode());
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_TRUE (restored.isBrowserMode());
    EXPECT_EQ (restored.getBrowserQuality(), QualityMode::Low);
    EXPECT_TRUE (restored.isBrowserMono());

    const auto newLink = restored.getBrowserLink();
    EXPECT_TRUE (newLink.startsWith ("http://192.168.137.5:" + juce::String (WebAddress::defaultPort) + "/?k=")) << newLink << " " << restored.getBrowserProblem();
    EXPECT_NE (newLink.fromLastOccurrenceOf ("=", false, false), key);

    Browser browser (newLink);
    EXPECT_FALSE (browser.error) << browser.error.message();

    // A state that says nothing (a project saved before the choice existed) or junk: the app.
    const uint8_t junk[] = { 'T', 's', 'v', 'o', 9, 1 };

    for (const auto& [data, size] : { std::pair<const void*, int> { nullptr, 0 }, { junk, (int) sizeof (junk) } })
    {
        restored.setStateInformation (saved.getData(), (int) saved.getSize());
        ASSERT_TRUE (restored.isBrowserMode());
        restored.setStateInformation (data, size);
        EXPECT_FALSE (restored.isBrowserMode()) << size;
        EXPECT_EQ (restored.getBrowserLink(), "");
    }

    juce::MemoryBlock app;
    restored.getStateInformation (app);
    EXPECT_EQ (PluginState::read (app.getData(), (int) app.getSize()).listening, PluginState::Listening::app);
}

TEST_F (BrowserMode, TheLiveMp3StreamPlaysOnWhenThePagesSocketIsGoneAtEveryRate)
{
    if (! Mp3Encoder::isAvailable())
        GTEST_FAIL() << "LAME (libmp3lame0) is not installed";

    // The project's rate, and the rate of the MP3 stream that phones play.
    const struct
    {
        double projectRate;
        int streamRate;
    } cases[] = { { 48000.0, 48000 }, { 96000.0, 48000 }, { 88200.0, 44100 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.projectRate);
        processor->prepareToPlay (c.projectRate, 512);

        // The page plays; its "Keep playing with the screen off" starts the stream; the screen
        // locks and the page's socket drops, the stream's player plays on.
        auto page = std::make_unique<Browser> (link);
        ASSERT_FALSE (page->error) << page->error.message();
        ASSERT_TRUE (feedUntil ([&] { return processor->isFeedingBrowsers(); }));

        LiveStream live (link);
        ASSERT_FALSE (live.error) << live.error.message();
        ASSERT_TRUE (feedUntil ([&] { live.take(); return live.received.find ("\r\n\r\n") != std::string::npos; }));
        EXPECT_TRUE (live.head().rfind ("HTTP/1.1 200 OK", 0) == 0) << live.head();
        EXPECT_NE (live.head().find ("Content-Type: audio/mpeg"), std::string::npos) << live.head();

        page.reset();
        ASSERT_TRUE (feedUntil ([&] { live.take(); return processor->getBrowserListeners() == 0; }));
        const auto before = live.body().size();

        // A second and a half more of it, the page gone, in whole frames at the stream's rate.
        constexpr double secondsWanted = 1.5;
        const auto bytesWanted = (size_t) (secondsWanted * 192000 / 8);
        const auto arrived = feedUntil ([&] { live.take(); return live.body (before).size() >= bytesWanted; }, 20000);
        EXPECT_TRUE (arrived) << live.body (before).size() << " bytes since the page's socket went, " << live.error.message();

        size_t consumed = 0;
        const auto all = live.body();
        const auto frames = Mp3Frames::read (all, consumed);
        EXPECT_LT (all.size() - consumed, 1500u) << "not MP3 frames back to back";
        ASSERT_FALSE (frames.empty());

        for (const auto& f : frames)
        {
            ASSERT_EQ (f.sampleRate, c.streamRate);
            ASSERT_EQ (f.bitrate, 192);
        }

        // Without listeners the mix stops flowing again.
        live.socket.close();
        EXPECT_TRUE (feedUntil ([&] { return ! processor->isFeedingBrowsers(); }));
    }
}

TEST_F (BrowserMode, UnloadingWithEightListenersOneOfThemStalledDoesNotWait)
{
    // Eight phones, each from an address of its own on the test network.
    std::vector<std::unique_ptr<Browser>> browsers;

    for (int i = 0; i < 9; ++i)
        ASSERT_EQ (std::system (("ip addr add 192.168.137." + std::to_string (20 + i) + "/32 dev lo 2>/dev/null").c_str()) >= 0, true);

    for (int i = 0; i < 8; ++i)
    {
        browsers.push_back (std::make_unique<Browser> (link, "192.168.137." + std::to_string (20 + i)));
        ASSERT_FALSE (browsers.back()->error) << i << ": " << browsers.back()->error.message();
    }

    // The ninth is told there is no room.
    Browser ninth (link, "192.168.137.28");
    EXPECT_TRUE (ninth.error);

    ASSERT_TRUE (feedUntil ([&] { return processor->isFeedingBrowsers() && processor->getBrowserListeners() == 8; }));
    feedUntil ([&] { return false; }, 500);   // the first one never reads: its queue fills

    const auto started = std::chrono::steady_clock::now();
    processor.reset();
    const auto took = std::chrono::steady_clock::now() - started;

#if ! TESSIVO_SANITIZED
    EXPECT_LT (took, 2s);
#endif
    EXPECT_LT (took, 20s);   // never hangs

    for (size_t i = 1; i < browsers.size(); ++i)
    {
        while (browsers[i]->read (2s).has_value())
        {}
        EXPECT_TRUE (browsers[i]->error);
    }
}

TEST_F (BrowserMode, ASecondInstanceWhoseAppPortIsTakenServesBrowsersOfItsOwn)
{
    // Tessivo twice in one host: the app's port is the first one's.
    auto second = std::make_unique<TessivoProcessor> (processor->getUdpPort());
    ASSERT_FALSE (second->isSocketBound());
    EXPECT_FALSE (second->isNetworkThreadRunning()) << "no thread while only the app could listen";
    second->prepareToPlay (48000.0, 512);

    second->setBrowserMode (true);
    second->setBrowserQuality (QualityMode::Lossless);   // its level bit for bit
    const auto secondLink = second->getBrowserLink();
    ASSERT_TRUE (secondLink.startsWith ("http://192.168.137.5:" + juce::String (WebAddress::defaultPort + 1) + "/?k="))
        << secondLink << " " << second->getBrowserProblem();
    EXPECT_NE (secondLink.fromLastOccurrenceOf ("=", false, false), link.fromLastOccurrenceOf ("=", false, false));

    // The app is told as ever that the port is taken, and no phone can start anything.
    EXPECT_EQ (second->getAdvertisedHost(), "Port in use!");
    EXPECT_TRUE (second->getPairingLink().startsWith ("tessivo://pair?v=1&host=Port in use!&port=49320&session="));
    second->setStreaming (true);
    EXPECT_EQ (second->getConnectionState(), ConnectionState::Waiting);

    // Both instances on the host's audio thread: the first the ramp, the second a level of
    // its own. Each browser hears its own instance's mix.
    std::atomic<bool> hosting { true };
    std::thread host ([&] {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> level (2, 480);

        while (hosting)
        {
            feed (1, 480);
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (level.getWritePointer (c), 0.25f, 480);
            second->processBlock (level, midi);
            std::this_thread::sleep_for (10ms);
        }
    });

    Browser first (link, "192.168.137.5"), other (secondLink, "192.168.137.5");
    ASSERT_FALSE (first.error) << first.error.message();
    ASSERT_FALSE (other.error) << other.error.message();
    const auto heardFirst = first.audio (4800), heardSecond = other.audio (4800);

    EXPECT_TRUE (isContiguousRamp (heardFirst, 2));
    ASSERT_GE (heardSecond.size(), 9600u);
    EXPECT_TRUE (std::all_of (heardSecond.begin(), heardSecond.end(), [] (float s) { return s == 0.25f; }));
    EXPECT_EQ (second->getBrowserListeners(), 1);

    // And its page, as a phone opens the link.
    EXPECT_TRUE (WebPhone::open (secondLink.toStdString(), {}, 30.0).joined);

    hosting = false;
    host.join();

    // Switched off, the second's thread idles on: it goes with the instance, at once.
    second->setBrowserMode (false);
    EXPECT_TRUE (second->isNetworkThreadRunning());
    second.reset();
}

//==============================================================================
class BrowserCard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<TessivoProcessor> (0);
        editor = std::make_unique<TessivoEditor> (*processor, "http://127.0.0.1:9");
        editor->timerCallback();
        listenSwitch = RenderProbe::findChild<ListenModeSwitch> (*editor, [] (ListenModeSwitch&) { return true; });
        ASSERT_NE (listenSwitch, nullptr);
        pill = ListenModeSwitch::pillBounds (listenSwitch->getWidth());
    }

    juce::Image render()
    {
        editor->timerCallback();
        return RenderProbe::render (*editor);
    }

    PrivateSettingsFolder settings;
    std::unique_ptr<TessivoProcessor> processor;
    std::unique_ptr<TessivoEditor> editor;
    ListenModeSwitch* listenSwitch = nullptr;
    juce::Rectangle<int> pill;
};

TEST_F (BrowserCard, TheWindowLooksAsItAlwaysHasUntilThePointerComesOverTheCard)
{
    const auto withSwitch = render();
    listenSwitch->setVisible (false);
    const auto without = render();
    listenSwitch->setVisible (true);

    for (int y = 0; y < without.getHeight(); ++y)
        for (int x = 0; x < without.getWidth(); ++x)
            ASSERT_EQ (withSwitch.getPixelAt (x, y).getARGB(), without.getPixelAt (x, y).getARGB()) << x << ", " << y;

    RenderProbe::hover (*listenSwitch, { 100, 100 });
    const auto hovered = render();
    const auto inPill = pill.translated (listenSwitch->getX(), listenSwitch->getY());
    int changed = 0;

    for (int y = inPill.getY(); y < inPill.getBottom(); ++y)
        for (int x = inPill.getX(); x < inPill.getRight(); ++x)
            changed += hovered.getPixelAt (x, y) != without.getPixelAt (x, y) ? 1 : 0;

    EXPECT_GT (changed, inPill.getWidth() * inPill.getHeight() / 3);
    const auto browserSegment = ListenModeSwitch::segmentBounds (1, listenSwitch->getWidth()).translated (listenSwitch->getX(), listenSwitch->getY());
    EXPECT_TRUE (RenderProbe::compareText (hovered, browserSegment, "Browser", juce::Font (11.0f), browserSegment,
                                           juce::Justification::centred, Palette::textMuted)
                     .matches());
}

TEST_F (BrowserCard, AClickOnBrowserPutsTheBrowserLinkInTheQrCodeAndTheWordsOnTheCard)
{
    RenderProbe::hover (*listenSwitch, pill.getCentre());
    RenderProbe::click (*listenSwitch, ListenModeSwitch::segmentBounds (1, listenSwitch->getWidth()).getCentre());
    ASSERT_TRUE (processor->isBrowserMode());

    const auto picture = render();
    const auto found = QrDecoder::decodeImage (picture);
    ASSERT_EQ (found.size(), 1u);
    EXPECT_EQ (juce::String (found[0]), processor->getBrowserLink());
    EXPECT_TRUE (juce::String (found[0]).startsWith ("http://192.168.137.5:" + juce::String (WebAddress::defaultPort) + "/?k="));

    const auto card = EditorLayout::pairingCard (editor->getWidth());
    const struct
    {
        juce::String text;
        juce::Rectangle<int> area;
    } texts[] = {
        { "Listening", { card.getX() + 200, card.getY() + 140, 80, 28 } },
        { "none yet", { card.getX() + 330, card.getY() + 140, 120, 28 } },
        { juce::String (WebAddress::defaultPort), { card.getX() + 330, card.getY() + 105, 120, 28 } },
    };

    for (const auto& t : texts)
    {
        const auto rowArea = juce::Rectangle<int> (card.getX() + 190, t.area.getY(), 250, 28);
        const auto labels = juce::String (t.text) == "Listening";
        const auto match = RenderProbe::compareText (picture, t.area, t.text, juce::Font (labels ? 12.0f : 13.0f),
                                                     labels ? rowArea.withTrimmedLeft (10) : rowArea,
                                                     labels ? juce::Justification::centredLeft : juce::Justification::centredRight,
                                                     labels ? Palette::textMuted : Palette::text);
        EXPECT_TRUE (match.matches()) << t.text << ": " << match.mismatches << " of " << match.expectedInk;
    }

    // And back: the pairing link again.
    RenderProbe::click (*listenSwitch, ListenModeSwitch::segmentBounds (0, listenSwitch->getWidth()).getCentre());
    EXPECT_FALSE (processor->isBrowserMode());
    const auto back = QrDecoder::decodeImage (render());
    ASSERT_EQ (back.size(), 1u);
    EXPECT_TRUE (juce::String (back[0]).startsWith ("tessivo://pair?v=1&host="));
}

TEST_F (BrowserCard, AProjectRestoredFromAnotherThreadWhileTheWindowPollsShowsOnTheCard)
{
    juce::MemoryBlock browser, app;
    processor->setBrowserMode (true);
    processor->getStateInformation (browser);
    processor->setBrowserMode (false);
    processor->getStateInformation (app);

    // Some hosts restore state on a thread of their own while the window polls on its thread.
    std::atomic<bool> done { false };
    std::thread host ([&] {
        for (int i = 0; i < 40; ++i)
        {
            const auto& state = i % 2 == 0 ? browser : app;
            processor->setStateInformation (state.getData(), (int) state.getSize());
        }

        processor->setStateInformation (browser.getData(), (int) browser.getSize());
        done = true;
    });

    while (! done)
        render();

    host.join();
    const auto found = QrDecoder::decodeImage (render());
    ASSERT_EQ (found.size(), 1u);
    EXPECT_TRUE (juce::String (found[0]).startsWith ("http://192.168.137.5:" + juce::String (WebAddress::defaultPort) + "/?k=")) << found[0];
    EXPECT_EQ (listenSwitch->getMode(), ListenModeSwitch::Mode::browser);
}

TEST_F (BrowserCard, StartAndStopMeanTheSameForBrowsers)
{
    auto& start = *RenderProbe::findChild<CherryButton> (*editor, [] (CherryButton& b) { return b.getName() == "Start"; });

    // Without a phone, Start does nothing in the app's mode.
    RenderProbe::click (start, { 10, 10 });
    render();
    EXPECT_EQ (start.getButtonText(), "Start");

    processor->setBrowserMode (true);
    render();
    EXPECT_EQ (start.getButtonText(), "Stop");   // browsers get the mix as soon as they listen

    RenderProbe::click (start, { 10, 10 });
    EXPECT_FALSE (processor->isBrowserAudioOn());
    render();
    EXPECT_EQ (start.getButtonText(), "Start");

    RenderProbe::click (start, { 10, 10 });
    EXPECT_TRUE (processor->isBrowserAudioOn());
}
