#include "UdpRelay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace
{
    double nowMs()
    {
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    /** A UDP socket bound on loopback, or -1. */
    int udpSocket (uint16_t port)
    {
        const auto fd = socket (AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        a.sin_port = htons (port);

        const int size = 4 << 20;
        setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof (size));
        setsockopt (fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof (size));

        if (fd < 0 || bind (fd, (sockaddr*) &a, sizeof (a)) != 0)
            return -1;

        return fd;
    }

    Impairment::Settings seededOnceMore (Impairment::Settings s)
    {
        ++s.seed;
        return s;
    }
}

UdpRelay::UdpRelay (const Options& o)
    : options (o), toTarget (o.impairment), toClient (seededOnceMore (o.impairment))
{
    target.sin_family = AF_INET;
    target.sin_port = htons ((uint16_t) std::max (0, options.targetPort));
    inet_pton (AF_INET, options.targetAddress.c_str(), &target.sin_addr);
}

UdpRelay::~UdpRelay()
{
    for (const auto fd : { listening, upstream })
        if (fd >= 0)
            close (fd);
}

bool UdpRelay::isIPv4Address (const std::string& text)
{
    in_addr address {};
    return inet_pton (AF_INET, text.c_str(), &address) == 1;
}

bool UdpRelay::open (int& failedPort)
{
    listening = udpSocket ((uint16_t) options.listenPort);
    upstream = udpSocket ((uint16_t) options.fromPort);
    failedPort = listening < 0 ? options.listenPort : options.fromPort;
    return listening >= 0 && upstream >= 0;
}

int UdpRelay::getListeningPort() const
{
    sockaddr_in bound {};
    socklen_t boundSize = sizeof (bound);
    getsockname (listening, (sockaddr*) &bound, &boundSize);
    return ntohs (bound.sin_port);
}

void UdpRelay::run (const std::atomic<bool>& stop, double seconds)
{
    const auto started = nowMs();

    while (! stop && (seconds <= 0.0 || nowMs() - started < seconds * 1000.0))
    {
        // Send what is due, then sleep until the next one is, or a datagram comes.
        const auto now = nowMs();
        sendDue (now);

        const auto waitMs = pending.empty() ? longestWaitMs : std::min (longestWaitMs, pending.top().dueMs - now);
        const timespec timeout { 0, (long) (std::max (0.0, waitMs) * 1.0e6) };
        pollfd fds[2] = { { listening, POLLIN, 0 }, { upstream, POLLIN, 0 } };

        if (ppoll (fds, 2, &timeout, nullptr) <= 0)
            continue;

        for (int i = 0; i < 2; ++i)
            if ((fds[i].revents & POLLIN) != 0)
                receive (fds[i].fd, i == 0);
    }
}

void UdpRelay::sendDue (double now)
{
    while (! pending.empty() && pending.top().dueMs <= now)
    {
        const auto& p = pending.top();

        if (p.towardsTarget)
            sendto (upstream, p.bytes.data(), p.bytes.size(), 0, (const sockaddr*) &target, sizeof (target));
        else if (haveClient)
            sendto (listening, p.bytes.data(), p.bytes.size(), 0, (const sockaddr*) &client, sizeof (client));

        pending.pop();
    }
}

void UdpRelay::receive (int fd, bool fromClient)
{
    sockaddr_in from {};
    socklen_t fromSize = sizeof (from);
    const auto n = recvfrom (fd, buffer.data(), buffer.size(), MSG_DONTWAIT, (sockaddr*) &from, &fromSize);

    if (n <= 0)
        return;

    if (fromClient)
    {
        client = from;
        haveClient = true;
    }

    double due[2];
    const auto copies = (fromClient ? toTarget : toClient).schedule (nowMs(), due);

    for (int c = 0; c < copies; ++c)
        pending.push ({ due[c], fromClient, std::vector<uint8_t> (buffer.begin(), buffer.begin() + n) });
}
