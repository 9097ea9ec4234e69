// tessivo-relay: a UDP relay on loopback that impairs what it forwards, for tests and
// benchmarks on a machine whose kernel has no netem. A client sends to the relay's port; the
// relay forwards to the target from a port of its own and sends the target's answers back to
// the client. Both directions get the same impairment, each from its own seeded random stream.

#include "cli/CommandLine.h"
#include "cli/EndOfInput.h"
#include "testkit/Impairment.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <queue>
#include <string>
#include <vector>

namespace
{
    std::atomic<bool> interrupted { false };
    void onSignal (int)   { interrupted = true; }

    const char* usage = R"(usage: tessivo-relay --listen=PORT --to=HOST:PORT [options]
  --delay=MS            mean one-way delay (0)
  --jitter=MS           delay spread: uniform within delay ± jitter (0)
  --loss=PERCENT        datagrams dropped (0)
  --reorder=PERCENT     datagrams held back behind later ones (0)
  --reorder-delay=MS    how long they are held back on top of their delay (10)
  --duplicate=PERCENT   datagrams sent twice (0)
  --seed=N              random seed (1); the other direction uses N + 1
  --from-port=PORT      send to the target from this port (default: any), for peers that
                        answer to a fixed port rather than to the sender's
  --seconds=S           stop after S seconds (default: until SIGINT/SIGTERM)
  --until-input-ends    also stop when the standard input ends (the program that started
                        this one closed it, or went away)
Addresses are IPv4 on this machine (127.0.0.1 and the like). Options take their value after
"=" or as the next argument.
)";

    int usageError (const std::string& problem)
    {
        std::cerr << "tessivo-relay: " << problem << "\n" << usage;
        return 2;
    }

    /** The port of "HOST:PORT" or "PORT" (0 for any), or -1 when it is none. */
    int portOf (const std::string& text)
    {
        char* end = nullptr;
        const auto port = std::strtol (text.c_str(), &end, 10);
        return ! text.empty() && *end == 0 && port >= 0 && port <= 65535 ? (int) port : -1;
    }

    double nowMs()
    {
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    struct Pending
    {
        double dueMs;
        bool towardsTarget;
        std::vector<uint8_t> bytes;

        bool operator> (const Pending& other) const   { return dueMs > other.dueMs; }
    };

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
}

int main (int argc, char** argv)
{
    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);

    using K = CommandLine::Kind;
    CommandLine line ({ { "--listen", K::integer }, { "--to", K::text }, { "--delay", K::number }, { "--jitter", K::number },
                        { "--loss", K::number }, { "--reorder", K::number }, { "--reorder-delay", K::number },
                        { "--duplicate", K::number }, { "--seed", K::integer }, { "--from-port", K::integer },
                        { "--seconds", K::number }, { "--until-input-ends", K::flag } });

    if (const auto problem = line.parse (argc, argv); ! problem.empty())
        return usageError (problem);

    if (! line.has ("--listen") || ! line.has ("--to"))
        return usageError ("needs --listen and --to");

    Impairment::Settings s;
    s.delayMs = line.number ("--delay", 0.0);
    s.jitterMs = line.number ("--jitter", 0.0);
    s.lossPercent = line.number ("--loss", 0.0);
    s.reorderPercent = line.number ("--reorder", 0.0);
    s.reorderDelayMs = line.number ("--reorder-delay", 10.0);
    s.duplicatePercent = line.number ("--duplicate", 0.0);
    s.seed = (uint64_t) line.integer ("--seed", 1);

    const auto to = line.text ("--to");
    const auto colon = to.rfind (':');
    const auto listenPort = portOf (line.text ("--listen"));
    const auto fromPort = portOf (line.text ("--from-port", "0"));
    const auto targetPort = colon != std::string::npos ? portOf (to.substr (colon + 1)) : -1;
    const auto seconds = line.number ("--seconds", 0.0);

    for (const auto value : { s.delayMs, s.jitterMs, s.lossPercent, s.reorderPercent, s.reorderDelayMs, s.duplicatePercent, seconds })
        if (value < 0.0)
            return usageError ("times and percentages are never negative");

    if (listenPort < 0 || fromPort < 0)
        return usageError ("a port is a number from 0 to 65535");

    sockaddr_in target {};
    target.sin_family = AF_INET;
    target.sin_port = htons ((uint16_t) std::max (0, targetPort));

    if (targetPort <= 0 || inet_pton (AF_INET, to.substr (0, colon).c_str(), &target.sin_addr) != 1)
        return usageError ("--to wants an IPv4 address and a port, not \"" + to + "\"");

    const auto listening = udpSocket ((uint16_t) listenPort);
    const auto upstream = udpSocket ((uint16_t) fromPort);

    if (listening < 0 || upstream < 0)
    {
        std::cerr << "tessivo-relay: cannot bind port " << (listening < 0 ? listenPort : fromPort) << std::endl;
        return 1;
    }

    if (line.has ("--until-input-ends"))
        EndOfInput::watch (interrupted);

    // The port it got, which is the one asked for unless that was 0.
    sockaddr_in bound {};
    socklen_t boundSize = sizeof (bound);
    getsockname (listening, (sockaddr*) &bound, &boundSize);

    auto forward = s;
    auto backward = s;
    backward.seed = s.seed + 1;
    Impairment towardsTarget (forward), towardsClient (backward);

    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending;
    sockaddr_in client {};
    bool haveClient = false;
    std::vector<uint8_t> buffer (65536);
    const auto started = nowMs();

    std::cout << "relay: listening on 127.0.0.1:" << ntohs (bound.sin_port) << " to " << to << std::endl;

    while (! interrupted && (seconds <= 0.0 || nowMs() - started < seconds * 1000.0))
    {
        // Send what is due, then sleep until the next one is, or a datagram comes.
        auto now = nowMs();

        while (! pending.empty() && pending.top().dueMs <= now)
        {
            const auto& p = pending.top();

            if (p.towardsTarget)
                sendto (upstream, p.bytes.data(), p.bytes.size(), 0, (const sockaddr*) &target, sizeof (target));
            else if (haveClient)
                sendto (listening, p.bytes.data(), p.bytes.size(), 0, (const sockaddr*) &client, sizeof (client));

            pending.pop();
        }

        const auto waitMs = pending.empty() ? 50.0 : std::min (50.0, pending.top().dueMs - now);
        const timespec timeout { 0, (long) (std::max (0.0, waitMs) * 1.0e6) };
        pollfd fds[2] = { { listening, POLLIN, 0 }, { upstream, POLLIN, 0 } };

        if (ppoll (fds, 2, &timeout, nullptr) <= 0)
            continue;

        for (int i = 0; i < 2; ++i)
        {
            if ((fds[i].revents & POLLIN) == 0)
                continue;

            sockaddr_in from {};
            socklen_t fromSize = sizeof (from);
            const auto n = recvfrom (fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT, (sockaddr*) &from, &fromSize);

            if (n <= 0)
                continue;

            const auto towards = i == 0;

            if (towards)
            {
                client = from;
                haveClient = true;
            }

            double due[2];
            now = nowMs();
            const auto copies = (towards ? towardsTarget : towardsClient).schedule (now, due);

            for (int c = 0; c < copies; ++c)
                pending.push ({ due[c], towards, std::vector<uint8_t> (buffer.begin(), buffer.begin() + n) });
        }
    }

    for (const auto* d : { &towardsTarget, &towardsClient })
    {
        const auto& c = d->getCounts();
        std::cout << "relay " << (d == &towardsTarget ? "to target" : "to client") << ": in=" << c.in << " dropped=" << c.dropped
                  << " reordered=" << c.reordered << " duplicated=" << c.duplicated << std::endl;
    }

    close (listening);
    close (upstream);
    return 0;
}
