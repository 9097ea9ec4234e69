// tessivo-relay: a UDP relay on loopback that impairs what it forwards, for tests and
// benchmarks on a machine whose kernel has no netem. A client sends to the relay's port; the
// relay forwards to the target from a port of its own and sends the target's answers back to
// the client. Both directions get the same impairment, each from its own seeded random stream.

#include "UdpRelay.h"

#include "cli/CommandLine.h"
#include "cli/EndOfInput.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

namespace
{
    std::atomic<bool> interrupted { false };
    void onSignal (int) { interrupted = true; }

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
        std::cerr << "tessivo-relay: " << problem << "\n"
                  << usage;
        return 2;
    }

    /** The port of "HOST:PORT" or "PORT" (0 for any), or -1 when it is none. */
    int portOf (const std::string& text)
    {
        char* end = nullptr;
        const auto port = std::strtol (text.c_str(), &end, 10);
        return ! text.empty() && *end == 0 && port >= 0 && port <= 65535 ? (int) port : -1;
    }

    /** The relay's options from the command line, and how long to run; a problem when they are wrong. */
    std::string readOptions (const CommandLine& line, UdpRelay::Options& options, double& seconds)
    {
        if (! line.has ("--listen") || ! line.has ("--to"))
            return "needs --listen and --to";

        auto& s = options.impairment;
        s.delayMs = line.number ("--delay", 0.0);
        s.jitterMs = line.number ("--jitter", 0.0);
        s.lossPercent = line.number ("--loss", 0.0);
        s.reorderPercent = line.number ("--reorder", 0.0);
        s.reorderDelayMs = line.number ("--reorder-delay", 10.0);
        s.duplicatePercent = line.number ("--duplicate", 0.0);
        s.seed = (uint64_t) line.integer ("--seed", 1);

        const auto to = line.text ("--to");
        const auto colon = to.rfind (':');
        options.listenPort = portOf (line.text ("--listen"));
        options.fromPort = portOf (line.text ("--from-port", "0"));
        options.targetPort = colon != std::string::npos ? portOf (to.substr (colon + 1)) : -1;
        options.targetAddress = to.substr (0, colon);
        seconds = line.number ("--seconds", 0.0);

        for (const auto value : { s.delayMs, s.jitterMs, s.lossPercent, s.reorderPercent, s.reorderDelayMs, s.duplicatePercent, seconds })
            if (value < 0.0)
                return "times and percentages are never negative";

        if (options.listenPort < 0 || options.fromPort < 0)
            return "a port is a number from 0 to 65535";

        if (options.targetPort <= 0 || ! UdpRelay::isIPv4Address (options.targetAddress))
            return "--to wants an IPv4 address and a port, not \"" + to + "\"";

        return {};
    }
}

int main (int argc, char** argv)
{
    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);

    using K = CommandLine::Kind;
    CommandLine line ({ { "--listen", K::integer }, { "--to", K::text }, { "--delay", K::number }, { "--jitter", K::number }, { "--loss", K::number }, { "--reorder", K::number }, { "--reorder-delay", K::number }, { "--duplicate", K::number }, { "--seed", K::integer }, { "--from-port", K::integer }, { "--seconds", K::number }, { "--until-input-ends", K::flag } });

    if (const auto problem = line.parse (argc, argv); ! problem.empty())
        return usageError (problem);

    UdpRelay::Options options;
    double seconds = 0.0;

    if (const auto problem = readOptions (line, options, seconds); ! problem.empty())
        return usageError (problem);

    UdpRelay relay (options);

    if (int port = 0; ! relay.open (port))
    {
        std::cerr << "tessivo-relay: cannot bind port " << port << std::endl;
        return 1;
    }

    if (line.has ("--until-input-ends"))
        EndOfInput::watch (interrupted);

    std::cout << "relay: listening on 127.0.0.1:" << relay.getListeningPort() << " to " << line.text ("--to") << std::endl;
    relay.run (interrupted, seconds);

    for (const auto* d : { &relay.towardsTarget(), &relay.towardsClient() })
    {
        const auto& c = d->getCounts();
        std::cout << "relay " << (d == &relay.towardsTarget() ? "to target" : "to client") << ": in=" << c.in << " dropped=" << c.dropped
                  << " reordered=" << c.reordered << " duplicated=" << c.duplicated << std::endl;
    }

    return 0;
}
