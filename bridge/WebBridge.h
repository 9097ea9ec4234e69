#pragma once

#include "WebAddress.h"

#include "protocol/Protocol.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

/** Serves the stream to phone browsers on the local network: the page (one HTTP GET) and the
    audio over a WebSocket, both behind an access key that the link carries. One network thread
    runs everything; the rest of the program hands it messages, which never wait for a listener.

    Each listener has its own bounded queue (ListenerQueue): a slow phone drops its own audio and
    slows nobody else. Only peers on the local network are served, at most maxListeners of them
    at once, never more than maxConnections sockets in all nor maxConnectionsPerPeer from one
    address, so that one device holding sockets open cannot lock the others out.

    Strangers (anyone without the key) get little, however many addresses they come from: every
    accept comes at the bridge's pace (acceptsPerSecond), each address's connections are taken in
    and its refusals answered at a pace of its own, refusals in all too (PeerBudget; beyond, a
    connection is reset at accept, a refusal closed unanswered). The key
    is looked for in the request line as soon as that has come, within keyLineSeconds; sockets
    that have not shown it are held to maxConnectionsWithoutKey and give way to new ones, and a
    socket that has shown it is never displaced (ConnectionCount). A listener may send what the
    page sends, a ping every 2 s, with room to spare; beyond listenerMessagesPerSecond it is let go.
*/
class WebBridge
{
public:
    struct Options
    {
        std::string address;                  // a local-network address of this machine to serve on
        int port = WebAddress::defaultPort;   // 0: any free port
        int maxListeners = 8;
        int maxConnections = 32;                  // listeners, pages being fetched and strangers
        int maxConnectionsPerPeer = 4;            // a page, its stream and a reload's worth
        int maxConnectionsWithoutKey = 16;        // of them, sockets that have not shown the key yet
        double acceptsPerSecond = 5000.0;         // every accept, taken in or reset (the rest wait in the
        double acceptBurst = 50.0;                // system's queue), a burst's worth taken at a time
        double keyLineSeconds = 1.0;              // from the accept to the request line, with the key
        double requestSeconds = 5.0;              // from the accept to the end of the request's head
        double answerSeconds = 10.0;              // to take the answer
        size_t maxRequestHeadBytes = 4096;        // the request line and header fields, through the blank line
        double maxQueuedAudioSeconds = 0.2;       // per listener, before its oldest audio is dropped
        double maxQueuedLiveSeconds = 3.0;        // per listener of the live MP3 stream, likewise: its burst and more
        double listenerMessagesPerSecond = 1.0;   // what a listener may send (control frames too)
        double listenerMessageBurst = 4.0;
    };

    WebBridge (Options options, std::string key, std::string page);
    ~WebBridge();

    /** Binds and starts serving; an error text when it cannot. The port is held for this bridge
        alone (on Windows too, where sockets may otherwise share a port).
    */
    std::string start();

    /** Closes every connection and ends the network thread: returns once it has. */
    void stop();

    bool isRunning() const noexcept { return thread.joinable(); }

    int getPort() const noexcept { return boundPort; }

    /** The link a phone opens: "http://address:port/?k=key". */
    std::string getUrl() const;

    /** Any thread, while running. An audio message of the mix (WebAudioMessage, layout 1), sent
        to every listener in the form pageQuality asks for (WebAudioEncoder) and to the live
        stream as it is; never waits for one.
    */
    void publishAudio (std::string message, double audioSeconds, QualityMode pageQuality = QualityMode::Lossless);

    /** Any thread, while running. The plug-in's state as JSON, sent to every listener and to
        each that joins.
    */
    void publishState (std::string json);

    struct Stats
    {
        std::atomic<int> listeners { 0 }, mostListeners { 0 };
        std::atomic<long long> pagesServed { 0 }, listenersJoined { 0 }, refusedRequests { 0 },
            refusedPeers { 0 }, droppedMessages { 0 }, sentMessages { 0 };
        // Strangers: connections reset at accept (beyond an address's share, or everybody's),
        // refusals closed unanswered likewise, sockets without the key displaced by newer ones,
        // listeners let go for sending more than a page does.
        std::atomic<long long> shedConnections { 0 }, unansweredRefusals { 0 }, displacedConnections { 0 },
            chattyListeners { 0 };
        // The live MP3 stream (LiveStreamServer): its listeners, whether it encodes, its bytes.
        std::atomic<int> liveListeners { 0 };
        std::atomic<bool> liveEncoding { false };
        std::atomic<long long> liveJoined { 0 }, liveSentBytes { 0 }, liveDroppedChunks { 0 };
    };

    const Stats& getStats() const noexcept { return *stats; }

    /** Listeners joined now. */
    int getListenerCount() const noexcept;

    /** The clock the bridge's messages carry (steady, in ms), which the page measures its own
        against: what hands the bridge audio stamps it with this. */
    static double monotonicMs();

private:
    struct Server;
    class RequestConnection;
    class ListenerSocket;

    std::shared_ptr<Server> running() const;

    const Options options;
    const std::string key, page;
    std::shared_ptr<Stats> stats;
    std::shared_ptr<Server> server;
    mutable std::mutex serverLock;   // held only to copy or swap the pointer: publishing never waits on stop
    std::thread thread;
    int boundPort = 0;
};
