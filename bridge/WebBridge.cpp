#include "WebBridge.h"

#include "WebBridgeServer.h"

#include "ListenerSocket.h"
#include "RequestConnection.h"
#include "WebAccess.h"
#include "WebAddress.h"
#include "WebAudioMessage.h"
#include "WebTextMessage.h"

#include <cmath>
#include <random>

#if defined(__linux__)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#endif

using namespace std::chrono_literals;

namespace
{
    PeerBudget::Address bytesOf (const net::ip::address& address)
    {
        return address.is_v4() ? net::ip::make_address_v6 (net::ip::v4_mapped, address.to_v4()).to_bytes()
                               : address.to_v6().to_bytes();
    }

    /** Where the system can, a connection is handed over only once its first bytes came: one
        that a stranger opens and closes without a word never reaches us at all. One that stays
        silent is handed over after about the time given, and closed as any other.
    */
    void handOverOnlyWithData (tcp::acceptor& acceptor, double seconds)
    {
#if defined(__linux__)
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
#if defined(__linux__)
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
#if defined(_WIN32)
        using exclusive = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
        acceptor.set_option (exclusive (true), error);
#else
        acceptor.set_option (net::socket_base::reuse_address (true), error);
#endif
    }
}

//==============================================================================
WebBridge::Server::Server (const Options& o, const std::string& k, const std::string& p, std::shared_ptr<Stats> s)
    : options (o), key (k), page (p), stats (std::move (s)),
      acceptPace (o.acceptsPerSecond, o.acceptBurst),
      connections ({ o.maxConnections, o.maxConnectionsPerPeer, o.maxConnectionsWithoutKey }),
      budget (randomBits())
{
    acceptor.emplace (*io);
    live = std::make_unique<LiveStreamServer> (options.maxQueuedLiveSeconds);
}

WebBridge::Server::~Server()
{
    // Sessions still waiting on the loop go with it; they need the rest of us until then.
    live.reset();
    listeners.clear();
    acceptRetry.reset();
    acceptor.reset();
    io.reset();
}

std::chrono::steady_clock::duration WebBridge::Server::seconds (double s)
{
    return std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (s));
}

void WebBridge::Server::shed (tcp::socket& socket)
{
    beast::error_code ignored;
    socket.set_option (net::socket_base::linger (true, 0), ignored);
    socket.close (ignored);
}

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
    acceptor->async_accept (acceptedFrom, [this] (beast::error_code error, tcp::socket socket) {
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

    std::make_shared<RequestConnection> (*this, std::move (socket), std::move (slot), address)->start();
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
        listener->sendText (WebTextMessage::live (offersLive()));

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
    const auto origin = WebAddress::hostAndPort (options.address, boundPort);
    fresh->contentSecurityPolicy = "default-src 'none'; script-src 'unsafe-inline' 'wasm-unsafe-eval'; style-src 'unsafe-inline'; img-src data:; media-src 'self' data:; "
                                   "connect-src ws://"
        + origin + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    fresh->accept();

    {
        const std::scoped_lock sl (serverLock);
        server = fresh;
    }

    thread = std::thread ([s = std::move (fresh)] {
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
    return "http://" + WebAddress::hostAndPort (options.address, boundPort) + "/?k=" + key;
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
        net::post (*s->io, [raw = s.get(), json = std::move (json)] {
            raw->latestState = json;
            raw->broadcast ({ std::make_shared<const std::string> (json), false, 0.0 });
        });
    }
}

int WebBridge::getListenerCount() const noexcept
{
    return stats->listeners.load();
}

double WebBridge::monotonicMs()
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
}
