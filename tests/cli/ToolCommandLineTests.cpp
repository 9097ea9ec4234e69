// Every program's command line, run as a real process: an option reads the same whether its
// value comes after "=" or as the next argument, and an unknown option, a stray argument or a
// value of the wrong kind stops the program with its usage and exit code 2 before it does
// anything. Where a value can be seen at work (the port a datagram reaches, the time a run
// takes), it is checked there, in both forms.
//
// Runs in a private network namespace (scripts/private-network.sh): the host's plug-in binds its
// fixed ports, and the flood sends from 127.0.0.2.

#include <gtest/gtest.h>

#include "support/ToolProcess.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace
{
    const juce::String hostPath (TESSIVO_HOST_PATH), phonePath (TESSIVO_PHONE_PATH), listenPath (TESSIVO_LISTEN_PATH),
        bridgePath (TESSIVO_BRIDGE_PATH), relayPath (TESSIVO_RELAY_PATH), probePath (TESSIVO_PROBE_PATH),
        floodPath (TESSIVO_FLOOD_PATH), snapshotsPath (TESSIVO_SNAPSHOTS_PATH), bundlePath (TESSIVO_BUNDLE_PATH);

    /** The same command line with every "--name=value" written "--name value". */
    juce::StringArray separated (const juce::StringArray& command)
    {
        juce::StringArray out;

        for (const auto& word : command)
        {
            if (word.startsWith ("--") && word.containsChar ('='))
            {
                out.add (word.upToFirstOccurrenceOf ("=", false, false));
                out.add (word.fromFirstOccurrenceOf ("=", false, false));
            }
            else
            {
                out.add (word);
            }
        }

        return out;
    }

    struct Finished
    {
        int exitCode;
        juce::String output;
    };

    /** Runs the command to its end; a program still running after timeoutMs is killed (-1). */
    Finished runToEnd (const juce::StringArray& command, int timeoutMs)
    {
        ToolProcess tool (command);
        const auto exitCode = tool.waitForExit (timeoutMs);
        return { exitCode, tool.getOutput() };
    }

    struct Refusal
    {
        juce::StringArray command;
        const char* reason;   // what the program says before its usage
    };

    /** Each command is refused with its reason, the usage, exit code 2, and nothing done. */
    void expectRefused (const std::vector<Refusal>& refusals)
    {
        for (const auto& r : refusals)
        {
            const auto result = runToEnd (r.command, 30000);
            const auto shown = r.command.joinIntoString (" ");
            EXPECT_EQ (result.exitCode, 2) << shown << "\n"
                                           << result.output;
            EXPECT_TRUE (result.output.contains (r.reason)) << shown << "\n"
                                                            << result.output;
            EXPECT_TRUE (result.output.contains ("usage")) << shown << "\n"
                                                           << result.output;
        }
    }

    /** A UDP socket on loopback that the test reads. */
    struct Listener
    {
        Listener() { socket.bindToPort (0, "127.0.0.1"); }

        int port() const { return socket.getBoundPort(); }

        /** How many datagrams arrive within ms. */
        int countFor (int ms)
        {
            int count = 0;
            uint8_t buffer[2048];
            const auto end = juce::Time::getMillisecondCounterHiRes() + ms;

            while (juce::Time::getMillisecondCounterHiRes() < end)
                if (socket.waitUntilReady (true, 20) > 0 && socket.read (buffer, (int) sizeof (buffer), false) > 0)
                    ++count;

            return count;
        }

        bool receivesWithin (int ms)
        {
            uint8_t buffer[2048];
            const auto end = juce::Time::getMillisecondCounterHiRes() + ms;

            while (juce::Time::getMillisecondCounterHiRes() < end)
                if (socket.waitUntilReady (true, 20) > 0 && socket.read (buffer, (int) sizeof (buffer), false) > 0)
                    return true;

            return false;
        }

        juce::DatagramSocket socket { false };
    };

    /** A UDP port on all interfaces held without address reuse, so that nobody else can bind it. */
    struct HeldPort
    {
        HeldPort()
        {
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl (INADDR_ANY);
            socklen_t size = sizeof (a);

            if (fd >= 0 && bind (fd, (sockaddr*) &a, sizeof (a)) == 0 && getsockname (fd, (sockaddr*) &a, &size) == 0)
                port = ntohs (a.sin_port);
        }

        ~HeldPort() { close (fd); }

        int fd = socket (AF_INET, SOCK_DGRAM, 0);
        int port = 0;
    };

    /** A loopback UDP port that was free a moment ago. */
    int freePort()
    {
        Listener l;
        return l.port();
    }

    /** Runs the command in both forms; check is given each run's process and the form's name. */
    template <typename Check>
    void forBothForms (const juce::StringArray& command, Check&& check)
    {
        for (const auto& [form, words] : { std::pair { "--name=value", command }, std::pair { "--name value", separated (command) } })
        {
            SCOPED_TRACE (juce::String (form) + ": " + words.joinIntoString (" "));
            check (words);
        }
    }
}

//==============================================================================
TEST (HostCommandLine, RefusesWhatItCannotRead)
{
    const auto& b = bundlePath;
    expectRefused ({
        { { hostPath }, "no command" },
        { { hostPath, "play", b }, "unknown command play" },
        { { hostPath, "run" }, "run needs the bundle" },
        { { hostPath, "run", "/nowhere/Tessivo.vst3" }, "no bundle at /nowhere/Tessivo.vst3" },
        { { hostPath, "run", b, "--bogus" }, "unknown option --bogus" },
        { { hostPath, "run", b, "--seconds", "ten" }, "--seconds needs a number, not \"ten\"" },
        { { hostPath, "run", b, "--seconds" }, "--seconds needs a value" },
        { { hostPath, "run", b, "--block=5.5" }, "--block needs a whole number" },
        { { hostPath, "run", b, "--realtime=yes" }, "--realtime takes no value" },
        { { hostPath, "run", b, "10" }, "unexpected argument \"10\"" },
        { { hostPath, "run", b, "--seconds=0" }, "bad options" },
        { { hostPath, "run", b, "--channels", "3" }, "bad options" },
        { { hostPath, "run", b, "--click-quality=Low" }, "go with --browser-mode" },
        { { hostPath, "run", b, "--browser-mode", "--click-quality=High" }, "go with --browser-mode" },
        { { hostPath, "run", b, "--browser-mode", "--click-mode=Surround" }, "go with --browser-mode" },
        { { hostPath, "inspect", b, "--cycles=3" }, "unknown option --cycles" },
        { { hostPath, "inspect", b, b }, "unexpected argument" },
        { { hostPath, "validate", b, "--cycles", "many" }, "--cycles needs a whole number" },
        { { hostPath, "validate", b, "--browser-mode", "--no-window" }, "--browser-mode needs the window" },
        { { hostPath, "bind-probe", "--port", "http" }, "--port needs a whole number" },
        { { hostPath, "bind-probe", "--port=70000" }, "bad options" },
        { { hostPath, "bind-probe", "5000" }, "unexpected argument \"5000\"" },
        { { hostPath, "scan-screen", "--timeout", "soon" }, "--timeout needs a number" },
    });
}

TEST (HostCommandLine, ASignalFileThatIsNotThereIsSaidSo)
{
    const auto result = runToEnd ({ hostPath, "run", bundlePath, "--signal=wav:/nowhere/mix.wav" }, 30000);
    EXPECT_EQ (result.exitCode, 1) << result.output;
    EXPECT_TRUE (result.output.contains ("cannot read the WAV file /nowhere/mix.wav")) << result.output;
}

TEST (HostCommandLine, BindProbeBindsThePortItIsGiven)
{
    // A port someone holds is refused, in both forms; on port 0 (what a misread port was) the
    // probe would have bound.
    const HeldPort held;
    ASSERT_GT (held.port, 0);

    forBothForms ({ hostPath, "bind-probe", "--port=" + juce::String (held.port), "--no-reuse" }, [] (const juce::StringArray& command) {
        const auto result = runToEnd (command, 30000);
        EXPECT_EQ (result.exitCode, 1) << result.output;
        EXPECT_TRUE (result.output.contains ("bind-probe: refused")) << result.output;
    });

    forBothForms ({ hostPath, "bind-probe", "--port=" + juce::String (freePort()) }, [] (const juce::StringArray& command) {
        const auto result = runToEnd (command, 30000);
        EXPECT_EQ (result.exitCode, 0) << result.output;
        EXPECT_TRUE (result.output.contains ("bind-probe: bound")) << result.output;
    });
}

TEST (HostCommandLine, RunTakesItsOptionsInBothForms)
{
    forBothForms ({ hostPath, "run", bundlePath, "--seconds=0.5", "--rate=44100", "--block=256", "--channels=1", "--signal=noise" },
                  [] (const juce::StringArray& command) {
        const auto result = runToEnd (command, 120000);
        EXPECT_EQ (result.exitCode, 0) << result.output;
        EXPECT_TRUE (result.output.contains ("running: 0.5 s at 44100 Hz, 1 ch, blocks of 256, as fast as possible")) << result.output;
        EXPECT_TRUE (result.output.contains ("(22050 frames), bit-exact: yes")) << result.output;
    });
}

TEST (HostCommandLine, WithoutATimeARunLastsUntilItIsStopped)
{
    // By a signal, or with --until-input-ends by the end of its input (its owner closed it or
    // went away), and never before.
    const struct
    {
        const char* how;
        const char* option;
        std::function<int (ToolProcess&)> end;
    } ways[] = {
        { "SIGTERM", "--realtime", [] (ToolProcess& p) { return p.stop (SIGTERM, 30000); } },
        { "SIGINT", "--realtime", [] (ToolProcess& p) { return p.stop (SIGINT, 30000); } },
        { "the input's end", "--until-input-ends", [] (ToolProcess& p) { p.closeInput(); return p.waitForExit (30000); } },
    };

    for (const auto& way : ways)
    {
        ToolProcess host ({ hostPath, "run", bundlePath, "--realtime", way.option, "--signal=noise" });
        ASSERT_TRUE (host.waitForLine ("running: until stopped", 60000).isNotEmpty()) << way.how << "\n"
                                                                                      << host.getOutput();

        juce::Thread::sleep (1500);
        ASSERT_TRUE (host.isRunning()) << way.how << "\n"
                                       << host.getOutput();

        EXPECT_EQ (way.end (host), 0) << way.how << "\n"
                                      << host.getOutput();
        EXPECT_TRUE (host.getOutput().contains ("bit-exact: yes")) << way.how << "\n"
                                                                   << host.getOutput();
    }
}

//==============================================================================
TEST (RelayCommandLine, RefusesWhatItCannotRead)
{
    expectRefused ({
        { { relayPath }, "needs --listen and --to" },
        { { relayPath, "--listen", "41000" }, "needs --listen and --to" },
        { { relayPath, "--listen", "any", "--to", "127.0.0.1:9" }, "--listen needs a whole number" },
        { { relayPath, "--listen=70000", "--to=127.0.0.1:9" }, "a port is a number from 0 to 65535" },
        { { relayPath, "--listen=41000", "--to=127.0.0.1" }, "--to wants an IPv4 address and a port" },
        { { relayPath, "--listen=41000", "--to=localhost:9" }, "--to wants an IPv4 address and a port" },
        { { relayPath, "--listen=41000", "--to=127.0.0.1:9", "--loss", "some" }, "--loss needs a number" },
        { { relayPath, "--listen=41000", "--to=127.0.0.1:9", "--delay=-5" }, "never negative" },
        { { relayPath, "--listen=41000", "--to=127.0.0.1:9", "--bogus" }, "unknown option --bogus" },
        { { relayPath, "--listen=41000", "--to=127.0.0.1:9", "stray" }, "unexpected argument \"stray\"" },
    });
}

TEST (RelayCommandLine, ListensOnThePortItIsGivenAndForwardsToTheTarget)
{
    Listener target;
    const auto port = freePort();

    forBothForms ({ relayPath, "--listen=" + juce::String (port), "--to=127.0.0.1:" + juce::String (target.port()), "--delay=1",
                    "--until-input-ends" },
                  [&] (const juce::StringArray& command) {
        ToolProcess relay (command);
        EXPECT_EQ (relay.waitForLine ("relay: listening on", 10000), "127.0.0.1:" + juce::String (port) + " to 127.0.0.1:" + juce::String (target.port())) << relay.getOutput();

        juce::DatagramSocket client (false);
        client.bindToPort (0, "127.0.0.1");
        const uint8_t hello[] = { 1, 2, 3 };
        client.write ("127.0.0.1", port, hello, (int) sizeof (hello));
        EXPECT_TRUE (target.receivesWithin (5000)) << relay.getOutput();

        relay.closeInput();
        EXPECT_EQ (relay.waitForExit (10000), 0) << relay.getOutput();
        EXPECT_TRUE (relay.getOutput().contains ("relay to target: in=1 ")) << relay.getOutput();
    });
}

//==============================================================================
TEST (ProbeCommandLine, RefusesWhatItCannotRead)
{
    expectRefused ({
        { { probePath }, "no command" },
        { { probePath, "record" }, "unknown command record" },
        { { probePath, "capture", "--seconds=5" }, "capture needs --connect" },
        { { probePath, "capture", "--connect=a:b", "--seconds", "long" }, "--seconds needs a number" },
        { { probePath, "capture", "--connect=a:b", "--seconds=0" }, "more than 0" },
        { { probePath, "play", "--out=x" }, "unknown option --out" },
        { { probePath, "play", "extra" }, "unexpected argument \"extra\"" },
        { { probePath, "analyze", "--in=x" }, "analyze needs --source-log" },
        { { probePath, "analyze", "--source-log=x" }, "analyze needs --in" },
        { { probePath, "analyze", "--in=x", "--source-log=y", "--source-rate=fast" }, "--source-rate needs a number" },
    });
}

TEST (ProbeCommandLine, AnalyzeReadsTheFilesItIsGiven)
{
    // An empty capture (rate, no blocks, no samples) and an empty source log: analysed, nothing found.
    const juce::TemporaryFile capture, sourceLog;
    {
        juce::FileOutputStream out (capture.getFile());
        const double rate = 48000.0;
        const uint64_t none = 0;
        out.write (&rate, sizeof (rate));
        out.write (&none, sizeof (none));
        out.write (&none, sizeof (none));
    }
    sourceLog.getFile().create();

    forBothForms ({ probePath, "analyze", "--in=" + capture.getFile().getFullPathName(),
                    "--source-log=" + sourceLog.getFile().getFullPathName(), "--source-rate=48000" },
                  [] (const juce::StringArray& command) {
        const auto result = runToEnd (command, 30000);
        EXPECT_EQ (result.exitCode, 0) << result.output;
        EXPECT_TRUE (result.output.contains ("ramp: seconds=0 glitches=0")) << result.output;
    });
}

//==============================================================================
TEST (FloodCommandLine, RefusesWhatItCannotRead)
{
    expectRefused ({
        { { floodPath }, "bad options" },
        { { floodPath, "--kind=spam" }, "bad options" },
        { { floodPath, "--kind", "hello", "--seconds", "short" }, "--seconds needs a number" },
        { { floodPath, "--kind=hello", "--senders=0" }, "bad options" },
        { { floodPath, "--kind=hello", "--senders=4001" }, "bad options" },
        { { floodPath, "--kind=hello", "--repeat=0" }, "bad options" },
        { { floodPath, "--kind=hello", "--phone-link=http://example.invalid/" }, "wrong pairing link" },
        { { floodPath, "--kind=hello", "--port=0" }, "bad options" },
        { { floodPath, "--kind=hello", "--bogus" }, "unknown option --bogus" },
        { { floodPath, "--kind=hello", "hello" }, "unexpected argument \"hello\"" },
    });
}

TEST (FloodCommandLine, FloodsThePortItIsGivenForTheTimeItIsGiven)
{
    Listener target;

    forBothForms ({ floodPath, "--host=127.0.0.1", "--port=" + juce::String (target.port()), "--kind=info", "--seconds=0.3",
                    "--rate=200", "--senders=2" },
                  [&] (const juce::StringArray& command) {
        ToolProcess flood (command);
        EXPECT_GT (target.countFor (1000), 20);
        EXPECT_EQ (flood.waitForExit (30000), 0) << flood.getOutput();

        const auto line = flood.waitForLine ("flood:", 0);
        EXPECT_TRUE (line.startsWith ("kind=info senders=2 seconds=0.")) << line;
    });
}

//==============================================================================
TEST (SnapshotsCommandLine, RefusesWhatItCannotRead)
{
    expectRefused ({
        { { snapshotsPath }, "needs the folder" },
        { { snapshotsPath, "--bogus" }, "unknown option --bogus" },
        { { snapshotsPath, "--out=pictures" }, "unknown option --out" },
        { { snapshotsPath, "one", "two" }, "unexpected argument \"two\"" },
    });
}

//==============================================================================
/** The programs that pair as a phone: refusals, and a Hello sent to the port they are given. */
struct PhoneProgram
{
    const char* name;
    juce::String path;
};

class PhoneCommandLine : public ::testing::TestWithParam<PhoneProgram>
{};

TEST_P (PhoneCommandLine, RefusesWhatItCannotRead)
{
    const auto& p = GetParam().path;
    expectRefused ({
        { { p }, "give the pairing link, or the host and the code" },
        { { p, "--host=127.0.0.1", "--code=0a1b2c3d", "--port", "any" }, "--port needs a whole number" },
        { { p, "--host=127.0.0.1", "--code=0a1b2c3d", "--seconds=ten" }, "--seconds needs a number" },
        { { p, "--host=127.0.0.1", "--code=0a1b2c3d", "--seconds", "-1" }, "bad --seconds" },
        { { p, "--host=127.0.0.1", "--code=0a1b2c3d", "--quality", "best" }, "bad" },
        { { p, "--host=127.0.0.1", "--code=0a1b2c3d", "--quiet=1" }, "--quiet takes no value" },
        { { p, "--host=127.0.0.1", "--code=0a1b2c3d", "--bogus" }, "unknown option --bogus" },
        { { p, "--host=127.0.0.1", "--code=0a1b2c3d", "stray" }, "unexpected argument \"stray\"" },
    });
}

TEST_P (PhoneCommandLine, PairsWithThePortItIsGiven)
{
    Listener plugin;

    forBothForms ({ GetParam().path, "--host=127.0.0.1", "--port=" + juce::String (plugin.port()), "--code=0a1b2c3d", "--quiet" },
                  [&] (const juce::StringArray& command) {
        ToolProcess phone (command);
        EXPECT_TRUE (plugin.receivesWithin (10000)) << phone.getOutput();
    });
}

INSTANTIATE_TEST_SUITE_P (Programs, PhoneCommandLine,
                          ::testing::Values (PhoneProgram { "phone", phonePath }, PhoneProgram { "listen", listenPath },
                                             PhoneProgram { "bridge", bridgePath }),
                          [] (const auto& test) { return std::string (test.param.name); });

//==============================================================================
TEST (BridgeCommandLine, WithoutASecureRandomSourceItServesNothing)
{
    // An access key anyone could guess would let anyone on the network listen: the bridge stops
    // before it pairs, let alone serves.
    Listener plugin;
    setenv ("LD_PRELOAD", TESSIVO_NO_SECURE_RANDOM_PATH, 1);
    const auto result = runToEnd ({ bridgePath, "--host=127.0.0.1", "--port=" + juce::String (plugin.port()), "--code=0a1b2c3d", "--quiet" }, 60000);
    unsetenv ("LD_PRELOAD");

    EXPECT_EQ (result.exitCode, 2) << result.output;
    EXPECT_TRUE (result.output.contains ("no secure random source for the access key")) << result.output;
    EXPECT_FALSE (plugin.receivesWithin (200)) << "it paired first";
}
