#pragma once

#include <functional>
#include <optional>
#include <string>

/** A stranger's flood against a plug-in's web side (browser mode): many TCP connections at once
    from many source addresses, on one io_context run by a few threads.

    - wrongKey: requests for the page with a key that is not the link's, each on a new connection,
      the answer read to its end, as fast as the plug-in takes them.
    - churn: connections opened and closed at once (a reset), sending nothing.
    - pings: with the link's key, the page's WebSocket, then "ping N" text messages written as
      fast as the socket takes them, nothing ever read back; opened again when closed.
    - slowloris: each sender holds its sockets open with a request that never ends, one header
      byte every slowByteMs; a socket the plug-in closes is opened again at once.
*/
class WebFlood
{
public:
    enum class Kind
    {
        wrongKey,
        churn,
        pings,
        slowloris
    };

    /** "web-wrong-key", "web-churn", "web-pings", "web-slowloris". */
    static std::optional<Kind> kindNamed (const std::string& name);

    /** What a browser link ("http://host:port/?k=key") points at. */
    struct Target
    {
        std::string host;
        int port = 0;
        std::string key;

        static std::optional<Target> fromLink (const std::string& link);
    };

    struct Options
    {
        Kind kind = Kind::wrongKey;
        int senders = 1;
        int socketsPerSender = 4;   // each sender's connections at once
        double seconds = 5.0;
        double slowByteMs = 2000.0;   // slowloris
        int threads = 2;
        std::function<std::string (int)> senderAddress;   // the local address of sender i
    };

    struct Result
    {
        double seconds = 0.0;
        long long connections = 0;        // connects that succeeded
        long long answered = 0;           // requests that got an HTTP status line back
        long long closedUnanswered = 0;   // requests or sockets the plug-in closed without one
        long long pings = 0;              // pings written
        double heldMean = 0.0;            // slowloris: its sockets open, on average over the flood
        int heldMost = 0;
    };

    /** Floods for the given time; false in error when a sender's address can't be bound. */
    static Result run (const Target&, const Options&, std::string& error);
};
