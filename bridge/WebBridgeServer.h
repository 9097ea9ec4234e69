#pragma once

#include "WebBridge.h"

#include "ConnectionCount.h"
#include "ListenerQueue.h"
#include "LiveStreamServer.h"
#include "Mp3Encoder.h"
#include "PeerBudget.h"
#include "protocol/TokenBucket.h"
#include "WebAudioEncoder.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <optional>
#include <set>
#include <string_view>

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

/** What the web thread keeps: the acceptor and its pace, the pool of sockets and of listeners,
    the budgets, the live stream, the latest state. Its accept loop and its broadcasts are
    WebBridge's (WebBridge.cpp); the connection kinds it takes in are RequestConnection and
    ListenerSocket.

    Everything here lives on the network thread, except what the constructor and the destructor
    touch once that thread has stopped.
*/
struct WebBridge::Server
{
    Server (const Options&, const std::string& key, const std::string& page, std::shared_ptr<Stats>);
    ~Server();

    void accept();
    void take (tcp::socket, const tcp::endpoint& from);
    void broadcast (const ListenerQueue::Message& message);
    void broadcastAudio (const ListenerQueue::Message& mix, QualityMode pageQuality);
    int allListeners() const { return (int) listeners.size() + live->getListeners(); }
    void noteLive();
    void followFormat (const std::string& audioMessage);

    /** Whether the page may offer the live MP3 stream: LAME is there and takes the mix's format
        (not known until the first audio: then only whether LAME is there). */
    bool offersLive() const { return Mp3Encoder::isAvailable() && liveFormatEncodable; }

    /** What every socket of the bridge shares: its name in answers, time as the timers take
        it, and the close that leaves nothing behind. */
    static constexpr const char* serverName = "Tessivo bridge";
    static std::string_view view (beast::string_view s) { return { s.data(), s.size() }; }
    static std::chrono::steady_clock::duration seconds (double s);

    /** Closes with a reset: nothing more is read or sent, and no closing state stays behind. */
    static void shed (tcp::socket&);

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
    std::set<std::shared_ptr<ListenerSocket>> listeners;
    std::unique_ptr<LiveStreamServer> live;
    WebAudioEncoder pageEncoder;   // the mix in the page's form, once for all
    std::vector<WebAudioEncoder::Message> pageMessages;

    // The mix's format as the last audio message had it, and whether LAME encodes it.
    uint32_t formatRate = 0;
    int formatChannels = 0;
    bool liveFormatEncodable = true;
};
