// The cost and the delay of sending to a streaming server, through the real plug-in in the
// headless host (set up in its window as a user does) to icecast2 and a second icecast2 relaying
// its mount, with 1, 50 and 200 light listeners on the relay. For each: the host's CPU beyond
// what it takes without sending, the bytes the plug-in uploads (as the origin counts them),
// what the relay sends out, and the delay from the plug-in's block to a listener's decoded
// sound, once with the servers' burst on connect off and once at Icecast's default.
//
//   tessivo_broadcast_bench HOST BUNDLE [--seconds=S]     (in a private network, under a display)

#include "cli/CommandLine.h"
#include "support/ToolProcess.h"
#include "testkit/IcecastServer.h"
#include "testkit/RampThroughMp3.h"
#include "testkit/StreamListeners.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace
{
    double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

    /** The process's CPU time so far, in seconds (user and system). */
    double cpuSeconds (int pid)
    {
        std::ifstream in ("/proc/" + std::to_string (pid) + "/stat");
        std::string text ((std::istreambuf_iterator<char> (in)), {});
        const auto close = text.rfind (')');

        if (close == std::string::npos)
            return 0.0;

        std::istringstream fields (text.substr (close + 2));
        std::string skip;
        double utime = 0, stime = 0;

        for (int i = 0; i < 11; ++i)
            fields >> skip;

        fields >> utime >> stime;
        return (utime + stime) / (double) sysconf (_SC_CLK_TCK);
    }

    /** Bytes the process has had acknowledged on its TCP connections to a port (the kernel's own
        count, as ss shows it): what it uploaded to the server listening there. */
    long long uploadedTo (int pid, int port)
    {
        const auto command = "ss -tinpH dst 127.0.0.1:" + std::to_string (port) + " 2>/dev/null";
        auto* pipe = popen (command.c_str(), "r");

        if (pipe == nullptr)
            return -1;

        std::string text;
        char buffer[4096];

        while (const auto n = fread (buffer, 1, sizeof (buffer), pipe))
            text.append (buffer, n);

        pclose (pipe);

        // Each connection: a line with its process, then one with its figures.
        long long total = 0;
        std::istringstream lines (text);
        std::string socketLine, infoLine;

        while (std::getline (lines, socketLine) && std::getline (lines, infoLine))
        {
            if (socketLine.find ("pid=" + std::to_string (pid) + ",") == std::string::npos)
                continue;

            const auto at = infoLine.find ("bytes_acked:");

            if (at != std::string::npos)
                total += std::atoll (infoLine.c_str() + at + 12);
        }

        return total;
    }

    void waitUntil (const std::function<bool()>& condition, double ms)
    {
        const auto deadline = nowMs() + ms;

        while (! condition() && nowMs() < deadline)
            juce::Thread::sleep (20);
    }

    struct Host
    {
        Host (const juce::String& host, const juce::String& bundle, const juce::String& url, const juce::File& passwordFile, const juce::File& blockLog)
            : process (command (host, bundle, url, passwordFile, blockLog))
        {
        }

        static juce::StringArray command (const juce::String& host, const juce::String& bundle, const juce::String& url,
                                          const juce::File& passwordFile, const juce::File& blockLog)
        {
            juce::StringArray c { host, "run", bundle, "--realtime", "--signal=ramp", "--until-input-ends",
                                  "--block-log=" + blockLog.getFullPathName() };

            if (url.isNotEmpty())
                c.addArray ({ "--server=" + url, "--server-password-file=" + passwordFile.getFullPathName() });

            return c;
        }

        ToolProcess process;
    };

    /** The host's CPU over a stretch, in % of one core. */
    double cpuOver (int pid, double seconds)
    {
        const auto c0 = cpuSeconds (pid);
        const auto t0 = nowMs();
        juce::Thread::sleep ((int) (seconds * 1000.0));
        return 100.0 * (cpuSeconds (pid) - c0) / ((nowMs() - t0) / 1000.0);
    }
}

int main (int argc, char** argv)
{
    CommandLine line ({ { "--seconds", CommandLine::Kind::number } }, 2);

    if (const auto problem = line.parse (argc, argv); ! problem.empty() || line.positionals().size() != 2)
    {
        std::cerr << "usage: tessivo_broadcast_bench HOST BUNDLE [--seconds=S]\n"
                  << problem << "\n";
        return 2;
    }

    const juce::String hostPath (line.positionals()[0]), bundle (line.positionals()[1]);
    const auto seconds = line.number ("--seconds", 20.0);
    const auto work = juce::File::createTempFile ("broadcast-bench");
    work.createDirectory();
    const auto passwordFile = work.getChildFile ("password");
    const auto blockLog = work.getChildFile ("blocks.txt");
    setenv ("HOME", work.getFullPathName().toRawUTF8(), 1);
    unsetenv ("DBUS_SESSION_BUS_ADDRESS");

    // Without sending: what the host and the plug-in cost anyway.
    double baseline = 0.0;
    {
        Host idle (hostPath, bundle, {}, passwordFile, blockLog);
        idle.process.waitForLine ("running:", 60000);
        juce::Thread::sleep (2000);
        baseline = cpuOver (idle.process.getPid(), seconds);
        idle.process.closeInput();
        idle.process.waitForExit (20000);
    }

    std::printf ("Sending to a streaming server: the plug-in in tessivo-host (48 kHz stereo, blocks of 512, real time),\n"
                 "MP3 at 192 kbit/s to icecast2 on loopback, a second icecast2 relaying the mount, light listeners on the relay.\n"
                 "Host CPU without sending: %.2f %% of a core. %.0f s a row. The machine may be shared: see the command to run again.\n\n",
                 baseline, seconds);
    std::printf ("%-11s %9s %10s %12s %13s %14s %13s %13s %14s\n", "burst (B)", "listeners", "host CPU%", "sending CPU%",
                 "upload B/s", "relay out B/s", "delay p50 ms", "delay p99 ms", "player ms p50");
    std::printf ("(the upload: bytes the kernel had acknowledged on the host's connection to the origin)\n");

    for (const auto burst : { 0, 65536 })
    {
        IcecastServer::Options originOptions;
        originOptions.burstBytes = burst;
        IcecastServer origin (originOptions);
        std::string why;

        if (! origin.start (why))
        {
            std::cerr << why << "\n";
            return 1;
        }

        passwordFile.replaceWithText (juce::String (originOptions.sourcePassword) + "\n");
        const auto url = "http://127.0.0.1:" + juce::String (origin.getPort()) + "/mix.mp3";
        Host host (hostPath, bundle, url, passwordFile, blockLog);

        if (host.process.waitForLine ("server link:", 60000).trim() != url)
        {
            std::cerr << "the host did not start sending:\n"
                      << host.process.getOutput() << "\n";
            return 1;
        }

        IcecastServer::Options relayOptions;
        relayOptions.burstBytes = burst;
        relayOptions.relayFrom = "127.0.0.1:" + std::to_string (origin.getPort()) + "/mix.mp3";
        IcecastServer relay (relayOptions);

        if (! relay.start (why))
        {
            std::cerr << why << "\n";
            return 1;
        }

        waitUntil ([&] { return relay.listenersOn ("/mix.mp3") >= 0; }, 30000);

        for (const auto count : { 1, 50, 200 })
        {
            StreamListeners listeners (relay.getPort(), "/mix.mp3", count, 1);
            waitUntil ([&] { return listeners.getPlaying() == count; }, 30000);

            const auto pid = host.process.getPid();
            const auto uploaded0 = uploadedTo (pid, origin.getPort());
            const auto relayed0 = listeners.getTotalBytes();
            const auto t0 = nowMs();
            const auto cpu = cpuOver (host.process.getPid(), seconds);
            const auto elapsed = (nowMs() - t0) / 1000.0;
            const auto uploaded = (double) (uploadedTo (pid, origin.getPort()) - uploaded0) / elapsed;
            const auto relayed = (double) (listeners.getTotalBytes() - relayed0) / elapsed;

            const auto delays = RampThroughMp3::delays (listeners.received (0),
                                                        RampAnalyzer::SourceClock::load (blockLog.getFullPathName().toStdString()));

            std::printf ("%-11d %9d %10.2f %12.2f %13.0f %14.0f %13.1f %13.1f %14.1f\n", burst, listeners.getPlaying(), cpu,
                         cpu - baseline, uploaded, relayed, RampThroughMp3::percentile (delays.arrivalMs, 0.5),
                         RampThroughMp3::percentile (delays.arrivalMs, 0.99), delays.playerMs);
            std::fflush (stdout);
        }

        host.process.closeInput();
        host.process.waitForExit (20000);
    }

    std::printf ("\nburst: what each server sends a listener at once on connecting (burst-on-connect, burst-size; Icecast's default\n"
                 "is 65536). delay: from the block the host fed to the listener having it decoded (MP3's own delay included);\n"
                 "player: a player that starts on the first byte it gets and plays on at the stream's pace.\n");
    work.deleteRecursively();
    return 0;
}
