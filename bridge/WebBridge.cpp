#include "WebBridge.h"

#include "ConnectionCount.h"
#include "ListenerQueue.h"
#include "LiveStreamServer.h"
#include "Mp3Encoder.h"
#include "PeerBudget.h"
#include "TokenBucket.h"
#include "WebAccess.h"
#include "WebAudioEncoder.h"
#include "WebAudioMessage.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cmath>
#include <optional>
#include <random>
#include <set>

#if defined (__linux__)
 #include <netinet/in.h>
 #include <netinet/tcp.h>
 #include <sys/prctl.h>
#endif

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace
{
    constexpr const char* serverName = "Tessivo bridge";

    double monotonicMs()
    {
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    std::string_view view (beast::string_view s)   { return { s.data(), s.size() }; }

    std::chrono::steady_clock::duration seconds (double s)
    {
        return std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (s));
    }

    PeerBudget::Address bytesOf (const net::ip::address& address)
    {
        return address.is_v4() ? net::ip::make_address_v6 (net::ip::v4_mapped, address.to_v4()).to_bytes()
                               : address.to_v6().to_bytes();
    }

    /** Closes with a reset: nothing more is read or sent, and no closing state stays behind. */
    void shed (tcp::socket& socket)
    {
        beast::error_code ignored;
        socket.set_option (net::socket_base::linger (true, 0), ignored);
        socket.close (ignored);
    }

    /** Where the system can, a connection is handed over only once its first bytes came: one
        that a stranger opens and closes without a word never reaches us at all. One that stays
        silent is handed over after about the time given, and closed as any other.
    */
    void handOverOnlyWithData (tcp::acceptor& acceptor, double seconds)
    {
       #if defined (__linux__)
        const int wait = std::max (1, (int) std::ceil (seconds));
        setsockopt (acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &wait, sizeof (wait));
       #else
        (void) acceptor;
        (void) seconds;
       #endif
    }

    uint64_t randomBits()
    {
        std::random_device source;
        return ((uint64_t) source() << 32) ^ (uint64_t) source();
    }

    void nameThisThread()
    {
       #if defined (__linux__)
        // The kernel keeps 15 characters of it: enough to tell the thread apart in top and perf.
        prctl (PR_SET_NAME, "TessivoWebThread", 0, 0, 0);
       #endif
    }

    /** No other socket may take the port while we hold it: on Windows, where a socket that asks
        for address reuse could otherwise bind it beside us, by holding it exclusively; elsewhere
        reuse only lets a restart bind past connections still closing.
    */
    void holdPortAlone (tcp::acceptor& acceptor, beast::error_code& error)
    {
       #if defined (_WIN32)
        using exclusive = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
        acceptor.set_option (exclusive (true), error);
       #else
        acceptor.set_option (net::socket_base::reuse_address (true), error);
       #endif
    }
}

//==============================================================================
// Everything here lives on the network thread, except what the constructor and the destructor
// touch once that thread has stopped.
struct WebBridge::Server
{
    Server (const Options& o, const std::string& k, const std::string& p, std::shared_ptr<Stats> s)
        : options (o), key (k), page (p), stats (std::move (s)),
          acceptPace (o.acceptsPerSecond, o.acceptBurst),
          connections ({ o.maxConnections, o.maxConnectionsPerPeer, o.maxConnectionsWithoutKey }),
          budget (randomBits())
    {
        acceptor.emplace (*io);
        live = std::make_unique<LiveStreamServer> (options.maxQueuedLiveSeconds);
    }

    ~Server()
    {
        // Sessions still waiting on the loop go with it; they need the rest of us until then.
        live.reset();
        listeners.clear();
        acceptRetry.reset();
        acceptor.reset();
        io.reset();
    }

    void accept();
    void take (tcp::socket, const tcp::endpoint& from);
    void broadcast (const ListenerQueue::Message& message);
    void broadcastAudio (const ListenerQueue::Message& mix, QualityMode pageQuality);
    int allListeners() const   { return (int) listeners.size() + live->getListeners(); }
    void noteLive();
    void followFormat (const std::string& audioMessage);

    /** Whether the page may offer the live MP3 stream: LAME is there and takes the mix's format
        (not known until the first audio: then only whether LAME is there). */
    bool offersLive() const    { return Mp3Encoder::isAvailable() && liveFormatEncodable; }
    std::string liveMessage() const   { return std::string ("{\"type\":\"live\",\"live\":") + (offersLive() ? "true" : "false") + "}"; }

    const Options options;
    const std::string key, page;
    const std::shared_ptr<Stats> stats;
    std::string contentSecurityPolicy, latestState;

    std::unique_ptr<net::io_context> io { std::make_unique<net::io_context> (1) };
    std::optional<tcp::acceptor> acceptor;
    std::optional<net::steady_timer> acceptRetry;
    tcp::endpoint acceptedFrom;
    TokenBucket acceptPace;
    ConnectionCount connections;
    PeerBudget budget;
    std::set<std::shared_ptr<Listener>> listeners;
    std::unique_ptr<LiveStreamServer> live;
    WebAudioEncoder pageEncoder;                          // the mix in the page's form, once for all
    std::vector<WebAudioEncoder::Message> pageMessages;

    // The mix's format as the last audio message had it, and whether LAME encodes it.
    uint32_t formatRate = 0;
    int formatChannels = 0;
    bool liveFormatEncodable = true;
};

//==============================================================================
/** One listener's WebSocket: its queue, its writes, and the pings it sends to keep its clock. */
class WebBridge::Listener : public std::enable_shared_from_this<Listener>
{
public:
    Listener (Server& s, tcp::socket socket, ConnectionCount::Slot heldSlot)
        : server (s), slot (std::move (heldSlot)), ws (std::move (socket)), queue (s.options.maxQueuedAudioSeconds),
          messages (s.options.listenerMessagesPerSecond, s.options.listenerMessageBurst)
    {
    }

    void accept (const http::request<http::empty_body>& request)
    {
        beast::get_lowest_layer (ws).expires_never();

        websocket::stream_base::timeout timeout;
        timeout.handshake_timeout = 5s;
        timeout.idle_timeout = 10s;       // a phone that went to sleep is let go
        timeout.keep_alive_pings = true;
        ws.set_option (timeout);
        ws.set_option (websocket::stream_base::decorator ([] (websocket::response_type& r) { r.set (http::field::server, serverName); }));
        ws.read_message_max (256);

        // Pings and pongs of the protocol itself come in past the reads: they count as messages
        // too, or a stranger with the key could have them answered without end.
        ws.control_callback ([this] (websocket::frame_type, beast::string_view)
        {
            if (! messages.take (monotonicMs()))
                tooChatty();
        });

        // A small send buffer keeps a stalled phone's backlog in our queue, where it is bounded,
        // rather than in the kernel's, where it would only add delay.
        beast::error_code ignored;
        auto& socket = beast::get_lowest_layer (ws).socket();
        socket.set_option (net::socket_base::send_buffer_size (64 * 1024), ignored);
        socket.set_option (tcp::no_delay (true), ignored);

        ws.async_accept (request, beast::bind_front_handler (&Listener::onAccept, shared_from_this()));
    }

    void send (ListenerQueue::Message message)
    {
        if (! joined || left)
            return;

        const auto droppedBefore = queue.getDroppedMessages();
        queue.push (std::move (message));
        server.stats->droppedMessages += queue.getDroppedMessages() - droppedBefore;

        if (! queue.isFrontInFlight())
            write();
    }

    void sendText (std::string text)
    {
        send ({ std::make_shared<const std::string> (std::move (text)), false, 0.0 });
    }

private:
    void onAccept (beast::error_code error)
    {
        if (error)
            return leave();

        joined = true;
        const auto count = ++server.stats->listeners;
        ++server.stats->listenersJoined;

        if (count > server.stats->mostListeners)
            server.stats->mostListeners = count;

        sendText ("{\"type\":\"hello\",\"version\":1,\"ms\":" + std::to_string (monotonicMs())
                  + ",\"live\":" + (server.offersLive() ? "true" : "false") + "}");

        if (! server.latestState.empty())
            sendText (server.latestState);

        read();
    }

    void read()
    {
        ws.async_read (incoming, beast::bind_front_handler (&Listener::onRead, shared_from_this()));
    }

    void onRead (beast::error_code error, size_t)
    {
        if (error)
            return leave();

        // A page pings every 2 s; one that sends far more is not a page.
        if (! messages.take (monotonicMs()))
            return tooChatty();

        // The page only ever sends "ping N" as text; anything else ends the conversation.
        const auto text = beast::buffers_to_string (incoming.data());
        incoming.consume (incoming.size());
        const auto ping = ws.got_text() ? WebAccess::parsePing (text) : std::nullopt;

        if (! ping.has_value())
            return leave();

        // One answer waits at a time: a page that pings without reading grows nothing of ours.
        if (pendingPong == nullptr)
        {
            pendingPong = std::make_shared<const std::string> ("{\"type\":\"pong\",\"id\":" + std::to_string (*ping)
                                                               + ",\"ms\":" + std::to_string (monotonicMs()) + "}");
            send ({ pendingPong, false, 0.0 });
        }

        read();
    }

    void write()
    {
        queue.markFrontInFlight();
        const auto& message = queue.front();
        ws.binary (message.binary);
        ws.async_write (net::buffer (*message.data), beast::bind_front_handler (&Listener::onWrite, shared_from_this()));
    }

    void onWrite (beast::error_code error, size_t)
    {
        if (error)
            return leave();

        if (queue.front().data == pendingPong)
            pendingPong.reset();

        queue.pop();
        ++server.stats->sentMessages;

        if (! queue.empty())
            write();
    }

    void tooChatty()
    {
        if (left)
            return;

        ++server.stats->chattyListeners;
        beast::error_code ignored;
        beast::get_lowest_layer (ws).socket().set_option (net::socket_base::linger (true, 0), ignored);
        leave();
    }

    void leave()
    {
        if (left)
            return;

        left = true;

        if (joined)
            --server.stats->listeners;

        beast::error_code ignored;
        beast::get_lowest_layer (ws).socket().close (ignored);
        server.listeners.erase (shared_from_this());
    }

    Server& server;
    ConnectionCount::Slot slot;   // the socket counts against its peer's while it lives
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer incoming;
    ListenerQueue queue;
    TokenBucket messages;
    std::shared_ptr<const std::string> pendingPong;
    bool joined = false, left = false;
};

//==============================================================================
/** One HTTP request: the page, a refusal, or the start of a listener.

    The request is read by hand as far as its head: the key in its first line decides at once
    whether the rest is worth waiting for, and the head's size is known exactly, whatever pieces
    it comes in. Beast then reads the head itself.
*/
class WebBridge::Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection (Server& s, tcp::socket socket, ConnectionCount::Slot heldSlot, const PeerBudget::Address& from)
        : server (s), slot (std::move (heldSlot)), address (from), stream (std::move (socket)),
          received (s.options.maxRequestHeadBytes)
    {
    }

    void start()
    {
        slot.whenDisplaced ([weak = weak_from_this()]
        {
            if (const auto self = weak.lock())
                self->displaced();
        });

        acceptedAt = std::chrono::steady_clock::now();
        stream.expires_at (acceptedAt + seconds (server.options.keyLineSeconds));
        read();
    }

private:
    void read()
    {
        stream.async_read_some (net::buffer (received.data() + have, received.size() - have),
                                beast::bind_front_handler (&Connection::onRead, shared_from_this()));
    }

    void onRead (beast::error_code error, size_t bytes)
    {
        // The peer went, took too long, or was displaced: nothing to answer.
        if (error)
            return shedSocket();

        have += bytes;
        const std::string_view got (received.data(), have);

        if (! keyShown)
        {
            using Line = WebAccess::RequestLine;
            const auto line = WebAccess::readRequestLine (got, received.size());

            if (line.state == Line::State::incomplete)
                return read();

            if (line.state == Line::State::malformed)
                return refuse (http::status::bad_request, "Bad request.\n");

            const auto givenKey = WebAccess::keyInTarget (line.target);

            if (! givenKey.has_value() || ! WebAccess::keysMatch (*givenKey, server.key))
                return refuse (http::status::forbidden, forbiddenText);

            // From now on it is never displaced, and has the whole request's time.
            keyShown = true;
            slot.showKey();
            stream.expires_at (acceptedAt + seconds (server.options.requestSeconds));
        }

        using Head = WebAccess::RequestHead;
        const auto head = WebAccess::readRequestHead (got, received.size());

        if (head.state == Head::State::incomplete)
            return read();

        if (head.state == Head::State::tooLarge)
            return refuse (http::status::bad_request, "Bad request: its head is larger than " + std::to_string (received.size()) + " bytes.\n");

        // The head, exactly: one request per connection, and a GET carries no body.
        http::request_parser<http::empty_body> parser;
        parser.header_limit ((std::uint32_t) head.size);
        parser.body_limit (0);
        beast::error_code parseError;
        parser.put (net::buffer (received.data(), head.size), parseError);

        if (parseError || ! parser.is_done())
            return refuse (http::status::bad_request, "Bad request.\n");

        auto request = parser.release();

        switch (WebAccess::route (view (request.method_string()), view (request.target()), server.key))
        {
            case WebAccess::Route::forbidden:   return refuse (http::status::forbidden, forbiddenText);
            case WebAccess::Route::wrongMethod: return refuse (http::status::method_not_allowed, "Only GET is served here.\n");
            case WebAccess::Route::notFound:    return refuse (http::status::not_found, "Not found.\n");
            case WebAccess::Route::page:        return servePage (request);
            case WebAccess::Route::stream:      return upgrade (request);
            case WebAccess::Route::live:        return serveLive();
        }
    }

    void displaced()
    {
        ++server.stats->displacedConnections;
        shedSocket();
    }

    void serveLive()
    {
        if (! Mp3Encoder::isAvailable())
            return refuse (http::status::not_found, "No live stream here: this machine has no MP3 encoder (LAME).\n");

        if (! server.offersLive())
            return refuse (http::status::not_found, "No live stream here: the MP3 encoder does not take the mix's sample rate.\n");

        if (server.allListeners() >= server.options.maxListeners)
            return refuse (http::status::service_unavailable,
                           "Already " + std::to_string (server.options.maxListeners) + " listeners: try again when one leaves.\n");

        stream.expires_never();
        server.live->join (stream.release_socket(), std::move (slot));
        ++server.stats->liveJoined;
        server.noteLive();
    }

    void servePage (const http::request<http::empty_body>& request)
    {
        auto response = makeResponse (http::status::ok, request.version());
        response->set (http::field::content_type, "text/html; charset=utf-8");
        response->set ("Content-Security-Policy", server.contentSecurityPolicy);
        response->set ("X-Frame-Options", "DENY");
        response->body() = server.page;
        ++server.stats->pagesServed;
        send (std::move (response));
    }

    void upgrade (const http::request<http::empty_body>& request)
    {
        if (! websocket::is_upgrade (request))
            return refuse (http::status::bad_request, "A WebSocket is expected here.\n");

        if (! WebAccess::isSameOrigin (view (request[http::field::origin]), view (request[http::field::host])))
            return refuse (http::status::forbidden, "Forbidden: the stream is for the bridge's own page.\n");

        if (server.allListeners() >= server.options.maxListeners)
            return refuse (http::status::service_unavailable,
                           "Already " + std::to_string (server.options.maxListeners) + " listeners: try again when one leaves.\n");

        stream.expires_never();
        auto listener = std::make_shared<Listener> (server, stream.release_socket(), std::move (slot));
        server.listeners.insert (listener);
        listener->accept (request);
    }

    std::shared_ptr<http::response<http::string_body>> makeResponse (http::status status, unsigned version) const
    {
        auto response = std::make_shared<http::response<http::string_body>> (status, version);
        response->set (http::field::server, serverName);
        response->set (http::field::cache_control, "no-store");
        response->set ("Referrer-Policy", "no-referrer");
        response->set ("X-Content-Type-Options", "nosniff");
        response->keep_alive (false);
        return response;
    }

    /** Answered within the peer's share of answers, and everybody's; else closed unanswered. */
    void refuse (http::status status, std::string text)
    {
        if (! server.budget.takeAnswer (address, monotonicMs()))
        {
            ++server.stats->unansweredRefusals;
            return shedSocket();
        }

        ++server.stats->refusedRequests;
        auto response = makeResponse (status, 11);
        response->set (http::field::content_type, "text/plain; charset=utf-8");
        response->body() = std::move (text);
        send (std::move (response));
    }

    void send (std::shared_ptr<http::response<http::string_body>> response)
    {
        response->prepare_payload();
        stream.expires_after (seconds (server.options.answerSeconds));
        http::async_write (stream, *response, [self = shared_from_this(), response] (beast::error_code, size_t) { self->close(); });
    }

    void close()
    {
        beast::error_code ignored;
        stream.socket().shutdown (tcp::socket::shutdown_send, ignored);
        stream.close();
        slot.release();
    }

    void shedSocket()
    {
        if (stream.socket().is_open())
            shed (stream.socket());

        stream.close();
        slot.release();
    }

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

//==============================================================================
void WebBridge::Server::accept()
{
    // However fast connections come, they are taken at this pace: the rest wait in the system's
    // queue, and once the pace is reached, a whole burst's worth is waited for and then taken
    // in one go, without a wake-up each.
    if (! acceptPace.has (monotonicMs()))
    {
        const auto waitMs = acceptPace.msUntil (monotonicMs(), options.acceptBurst);
        acceptRetry.emplace (*io, std::chrono::microseconds ((long long) (waitMs * 1000.0) + 1));
        acceptRetry->async_wait ([this] (beast::error_code e) { if (! e) accept(); });
        return;
    }

    acceptPace.take (monotonicMs());
    acceptor->async_accept (acceptedFrom, [this] (beast::error_code error, tcp::socket socket)
    {
        if (error == net::error::operation_aborted || ! acceptor->is_open())
            return;

        if (error)
        {
            // Out of descriptors, say: wait a moment rather than spin.
            acceptRetry.emplace (*io, 100ms);
            acceptRetry->async_wait ([this] (beast::error_code e) { if (! e) accept(); });
            return;
        }

        take (std::move (socket), acceptedFrom);
        accept();
    });
}

void WebBridge::Server::take (tcp::socket socket, const tcp::endpoint& from)
{
    // Whatever is refused here costs an accept and a close: nothing is read, nothing answered.
    const auto now = monotonicMs();
    const auto address = bytesOf (from.address());

    if (! WebAccess::isLocalNetworkAddress (address))
    {
        ++stats->refusedPeers;
        return shed (socket);
    }

    if (! budget.takeConnection (address, now))
    {
        ++stats->shedConnections;
        return shed (socket);
    }

    auto slot = connections.admit (from.address().to_string(), now);

    if (! slot.isHeld())
    {
        ++stats->refusedPeers;
        return shed (socket);
    }

    std::make_shared<Connection> (*this, std::move (socket), std::move (slot), address)->start();
}

void WebBridge::Server::broadcast (const ListenerQueue::Message& message)
{
    for (const auto& listener : listeners)
        listener->send (message);

    if (message.binary)
    {
        followFormat (*message.data);

        if (liveFormatEncodable)
            live->publish (message.data);

        noteLive();
    }
}

void WebBridge::Server::broadcastAudio (const ListenerQueue::Message& mix, QualityMode pageQuality)
{
    if (listeners.empty())
        return broadcast (mix);

    pageMessages.clear();
    pageEncoder.encode (mix.data, pageQuality, pageMessages);

    for (const auto& form : pageMessages)
    {
        const ListenerQueue::Message message { form, true, WebAudioMessage::read (*form)->seconds() };

        for (const auto& listener : listeners)
            listener->send (message);
    }

    // The live stream and the format it follows take the mix as it came.
    followFormat (*mix.data);

    if (liveFormatEncodable)
        live->publish (mix.data);

    noteLive();
}

void WebBridge::Server::followFormat (const std::string& audioMessage)
{
    const auto header = WebAudioMessage::read (audioMessage);

    if (! header.has_value() || (header->sampleRate == formatRate && header->channels == formatChannels))
        return;

    formatRate = header->sampleRate;
    formatChannels = header->channels;
    const auto offeredBefore = offersLive();
    liveFormatEncodable = Mp3Encoder::canEncode ((int) formatRate, formatChannels);

    if (offersLive() == offeredBefore)
        return;

    // The pages show or hide their second way to listen; a stream that can no longer be
    // encoded ends, so that its player says so rather than wait.
    for (const auto& listener : listeners)
        listener->sendText (liveMessage());

    if (! liveFormatEncodable)
        live->closeAll();
}

void WebBridge::Server::noteLive()
{
    stats->liveListeners = live->getListeners();
    stats->liveEncoding = live->isEncoding();
    stats->liveSentBytes = live->getSentBytes();
    stats->liveDroppedChunks = live->getDroppedChunks();
}

//==============================================================================
WebBridge::WebBridge (Options o, std::string k, std::string p)
    : options (std::move (o)), key (std::move (k)), page (std::move (p)), stats (std::make_shared<Stats>())
{
}

WebBridge::~WebBridge()
{
    stop();
}

std::string WebBridge::start()
{
    if (! WebAccess::isLocalNetworkAddress (options.address))
        return "refusing to serve on " + options.address + ": not a local-network address";

    beast::error_code error;
    const auto address = net::ip::make_address (options.address, error);

    if (error)
        return "cannot serve on " + options.address + ": " + error.message();

    auto fresh = std::make_shared<Server> (options, key, page, stats);
    const tcp::endpoint endpoint (address, (unsigned short) options.port);
    auto& acceptor = *fresh->acceptor;

    if (acceptor.open (endpoint.protocol(), error); ! error)
        if (holdPortAlone (acceptor, error); ! error)
            if (acceptor.bind (endpoint, error); ! error)
                acceptor.listen (net::socket_base::max_listen_connections, error);

    if (! error)
        handOverOnlyWithData (acceptor, options.keyLineSeconds);

    if (error)
        return "cannot serve on " + options.address + ":" + std::to_string (options.port) + ": " + error.message();

    boundPort = acceptor.local_endpoint().port();
    const auto origin = (address.is_v6() ? "[" + options.address + "]" : options.address) + ":" + std::to_string (boundPort);
    fresh->contentSecurityPolicy = "default-src 'none'; script-src 'unsafe-inline' 'wasm-unsafe-eval'; style-src 'unsafe-inline'; img-src data:; media-src 'self' data:; "
                                   "connect-src ws://" + origin + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    fresh->accept();

    {
        const std::scoped_lock sl (serverLock);
        server = fresh;
    }

    thread = std::thread ([s = std::move (fresh)]
    {
        nameThisThread();
        s->io->run();
    });
    return {};
}

void WebBridge::stop()
{
    std::shared_ptr<Server> stopping;

    {
        const std::scoped_lock sl (serverLock);
        stopping = std::move (server);
    }

    // Every socket goes with the loop: stopped, it runs no handler again, and its sessions are
    // destroyed with it below, once the thread is out.
    if (stopping != nullptr)
        stopping->io->stop();

    if (thread.joinable())
        thread.join();
}

std::string WebBridge::getUrl() const
{
    const auto v6 = options.address.find (':') != std::string::npos;
    return "http://" + (v6 ? "[" + options.address + "]" : options.address) + ":" + std::to_string (boundPort) + "/?k=" + key;
}

std::shared_ptr<WebBridge::Server> WebBridge::running() const
{
    const std::scoped_lock sl (serverLock);
    return server;
}

void WebBridge::publishAudio (std::string message, double audioSeconds, QualityMode pageQuality)
{
    if (const auto s = running())
    {
        ListenerQueue::Message m { std::make_shared<const std::string> (std::move (message)), true, audioSeconds };
        net::post (*s->io, [raw = s.get(), m = std::move (m), pageQuality] { raw->broadcastAudio (m, pageQuality); });
    }
}

void WebBridge::publishState (std::string json)
{
    if (const auto s = running())
    {
        net::post (*s->io, [raw = s.get(), json = std::move (json)]
        {
            raw->latestState = json;
            raw->broadcast ({ std::make_shared<const std::string> (json), false, 0.0 });
        });
    }
}

int WebBridge::getListenerCount() const noexcept
{
    return stats->listeners.load();
}
