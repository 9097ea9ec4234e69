#pragma once

#include "testkit/Impairment.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <queue>
#include <string>
#include <vector>

/** A UDP relay on loopback that impairs what it forwards. A client sends to the relay's port; the
    relay forwards to the target from a port of its own and sends the target's answers back to
    the client. Both directions get the same impairment, each from its own seeded random stream.
*/
class UdpRelay
{
public:
    struct Options
    {
        int listenPort = 0;          // 0: any free one
        int fromPort = 0;            // to the target from this port; 0: any
        std::string targetAddress;   // IPv4
        int targetPort = 0;
        Impairment::Settings impairment;   // the other direction's seed is one more
    };

    explicit UdpRelay (const Options&);
    ~UdpRelay();

    /** Binds both sockets; false, with the port that could not be bound, when one fails. */
    bool open (int& failedPort);

    /** The port clients send to: the one asked for, unless that was 0. */
    int getListeningPort() const;

    /** Forwards until stopped, or for that long (0: until stopped). */
    void run (const std::atomic<bool>& stop, double seconds);

    const Impairment& towardsTarget() const noexcept { return toTarget; }
    const Impairment& towardsClient() const noexcept { return toClient; }

    static bool isIPv4Address (const std::string&);

private:
    struct Pending
    {
        double dueMs;
        bool towardsTarget;
        std::vector<uint8_t> bytes;

        bool operator> (const Pending& other) const { return dueMs > other.dueMs; }
    };

    void sendDue (double nowMs);
    void receive (int socket, bool fromClient);

    const Options options;
    Impairment toTarget, toClient;
    int listening = -1, upstream = -1;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending;
    std::vector<uint8_t> buffer = std::vector<uint8_t> (65536);
    sockaddr_in target {}, client {};
    bool haveClient = false;

    static constexpr double longestWaitMs = 50.0;   // between two looks at the clock while nothing is due
};
