// tessivo-listen on a real audio server: a private JACK dummy server per test, the
// plug-in in the headless host feeding the numbered ramp at a clock 200 ppm fast, a Wi-Fi-like
// link through the impairment relay, and every sample that reaches the "speaker" captured and
// traced back to its input frame. Bounds are loose: the exact figures are the benchmark's.

#include <gtest/gtest.h>

#include "support/ToolProcess.h"
#include "protocol/PairingLink.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
    const juce::String hostPath (TESSIVO_HOST_PATH), listenPath (TESSIVO_LISTEN_PATH), probePath (TESSIVO_PROBE_PATH),
        relayPath (TESSIVO_RELAY_PATH), bundlePath (TESSIVO_BUNDLE_PATH);

    /** A JACK dummy server of our own, under a name no one else uses; its clients find it
        through JACK_DEFAULT_SERVER.
    */
    struct JackServer
    {
        JackServer()
        {
            static int count = 0;
            name = "tessivo-test-" + juce::String (getpid()) + "-" + juce::String (++count);
            setenv ("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);
            setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);
            setenv ("JACK_NO_START_SERVER", "1", 1);

            // Real-time when allowed (as root): a dummy server keeps its clock only as well as its
            // thread is scheduled, and the machine running the tests is busy.
            const char* argv[] = { "jackd", "-n", name.toRawUTF8(), geteuid() == 0 ? "-R" : "-r", "-d", "dummy", "-r", "48000", "-p", "240", nullptr };
            posix_spawn_file_actions_t quiet;   // its chatter goes to a log of its own
            posix_spawn_file_actions_init (&quiet);
            posix_spawn_file_actions_addopen (&quiet, 1, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            posix_spawn_file_actions_adddup2 (&quiet, 1, 2);

            if (posix_spawnp (&pid, "jackd", &quiet, nullptr, const_cast<char**> (argv), environ) != 0)
                pid = -1;

            posix_spawn_file_actions_destroy (&quiet);

            for (int i = 0; i < 100 && pid > 0 && ! ready(); ++i)
                juce::Thread::sleep (100);
        }

        ~JackServer()
        {
            stop (SIGTERM);
            log.deleteFile();
        }

        bool ready() const
        {
            juce::ChildProcess lsp;
            return lsp.start ("jack_lsp") && lsp.readAllProcessOutput().contains ("system:playback_1");
        }

        void stop (int signal)
        {
            if (pid > 0)
            {
                kill (pid, signal);
                waitpid (pid, nullptr, 0);
                pid = -1;
            }
        }

        juce::String name;
        juce::File log { juce::File::createTempFile ("jackd.log") };
        pid_t pid = -1;
    };

    /** The plug-in in the headless host, running until the test ends it. */
    struct Host
    {
        explicit Host (const juce::File& blockLog)
            : process ({ hostPath, "run", bundlePath, "--realtime", "--scan-qr", "--signal=ramp", "--block=240",
                         "--drift-ppm=200", "--clock-from-jack=" + juce::String (getenv ("JACK_DEFAULT_SERVER")),
                         "--block-log=" + blockLog.getFullPathName(), "--until-input-ends" })
        {
            target = PairingLink::parse (process.waitForLine ("pairing link:", 60000).toStdString());
        }

        ToolProcess process;
        std::optional<PairingLink::Target> target;
    };

    juce::StringArray phoneThroughRelay (const PairingLink::Target& t, int relayPort, double seconds)
    {
        return { listenPath, "--host=127.0.0.1", "--port=" + juce::String (relayPort), "--code=" + t.token,
                 "--session=" + juce::String (t.session), "--protocol=2", "--seconds=" + juce::String (seconds), "--quiet" };
    }

    /** What the player and the probe said of a run over the Wi-Fi-like link. */
    struct WifiRun
    {
        juce::String output, summary, details, ramp;
        int exitCode = -1, captureExit = -1;
    };

    WifiRun playOverWifi (const juce::StringArray& playerOptions, double seconds)
    {
        const auto folder = juce::File::createTempFile ("tessivo-playback");
        folder.createDirectory();
        const auto blocks = folder.getChildFile ("blocks.log");
        WifiRun run;

        JackServer jack;

        if (! jack.ready())
        {
            run.output = jack.log.loadFileAsString();
            return run;
        }

        // The host, the relay and the capture run until the player has played its seconds, however
        // long they took to start; the capture holds up to two minutes.
        Host host (blocks);

        if (! host.target.has_value())
        {
            run.output = host.process.getOutput();
            return run;
        }

        ToolProcess relay ({ relayPath, "--listen=41000", "--to=" + juce::String (host.target->host) + ":" + juce::String (host.target->port),
                             "--delay=5", "--jitter=4", "--loss=1", "--reorder=0.5", "--seed=5", "--until-input-ends" });
        ToolProcess capture ({ probePath, "capture", "--connect=tessivo-listen:out_1", "--seconds=120",
                               "--source-log=" + blocks.getFullPathName() });
        auto arguments = phoneThroughRelay (*host.target, 41000, seconds);
        arguments.addArray (playerOptions);
        ToolProcess phone (arguments);

        run.exitCode = phone.waitForExit (120000);
        run.captureExit = capture.stop();
        run.output = phone.getOutput() + capture.getOutput();
        run.summary = phone.waitForLine ("playback:", 0);
        run.details = phone.waitForLine ("playback details:", 0);
        run.ramp = capture.waitForLine ("ramp:", 0);
        folder.deleteRecursively();
        return run;
    }

    double field (const juce::String& line, const juce::String& name)
    {
        return line.fromFirstOccurrenceOf (name + "=", false, false).upToFirstOccurrenceOf (" ", false, false).getDoubleValue();
    }
}

TEST (Playback, WifiLikeLinkAt200PpmPlaysSmoothlyThroughJack)
{
    constexpr double minimumDriftPpm = 40.0, maximumDriftPpm = 1000.0;   // the host is set 200 ppm fast

    const auto run = playOverWifi ({}, 22.0);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    ASSERT_EQ (run.captureExit, 0) << run.output;
    // The player opens its device once: a patchbay's or a recorder's connection stays.
    EXPECT_FALSE (run.output.contains ("made anew")) << run.output;

    // The summary line, exactly in the form scripts read.
    const auto& summary = run.summary;
    EXPECT_TRUE (juce::String ("playback: " + summary).matchesWildcard ("playback: seconds=* underruns=* concealed_packets=* latency_ms_p50=* "
                                                                        "latency_ms_p99=* drift_ppm=* buffer_ms=*",
                                                                        false))
        << summary;
    EXPECT_EQ (summary.upToFirstOccurrenceOf (" ", false, false), summary.upToFirstOccurrenceOf (" ", false, false).trim());

    const auto packets = 22.0 * 48000.0 / 256.0;
    const auto& ramp = run.ramp;
    EXPECT_GT (field (summary, "concealed_packets"), 0.0) << summary;   // the relay drops 1%
    EXPECT_GT (field (ramp, "seconds"), 15.0) << ramp;                  // the ramp reached the speaker

    // A sanitizer's build runs host, plug-in and player several times slower, and stalls at
    // random: there only what happens is checked, not how well it was timed.
#if ! TESSIVO_SANITIZED
    EXPECT_LE (field (summary, "underruns"), 3.0) << summary;
    EXPECT_LT (field (summary, "concealed_packets"), packets * 0.06) << summary;
    // The host runs 200 ppm fast by the dummy server's clock. On a busy machine that server's
    // stalls move the loop's estimate by a hundred ppm or so over 22 s, so the band is wide; a
    // sign error (near -200) or a follower that does not follow (near 0) still falls outside it.
    EXPECT_GT (field (summary, "drift_ppm"), minimumDriftPpm) << summary;
    EXPECT_LT (field (summary, "drift_ppm"), maximumDriftPpm) << summary;
    EXPECT_LT (field (summary, "latency_ms_p99"), 400.0) << summary;

    // What reached the speaker: the ramp, broken only where packets were hidden.
    EXPECT_LT (field (ramp, "glitches"), packets * 0.08) << ramp;
    EXPECT_GT (field (ramp, "latency_ms_p50"), 5.0) << ramp;
    EXPECT_LT (field (ramp, "latency_ms_p50"), 300.0) << ramp;
#else
    juce::ignoreUnused (packets);
#endif

    std::cout << summary << "\n"
              << ramp << std::endl;
}

TEST (Playback, ThePlugInGoingAwayEndsThePlayerWithAClearMessage)
{
    const auto folder = juce::File::createTempFile ("tessivo-playback");
    folder.createDirectory();

    JackServer jack;
    ASSERT_TRUE (jack.ready()) << jack.log.loadFileAsString();
    auto host = std::make_unique<Host> (folder.getChildFile ("blocks.log"));
    ASSERT_TRUE (host->target.has_value()) << host->process.getOutput();

    juce::StringArray command { listenPath, "--host=" + juce::String (host->target->host), "--port=" + juce::String (host->target->port),
                                "--code=" + juce::String (host->target->token), "--session=" + juce::String (host->target->session),
                                "--protocol=2", "--quiet" };
    ToolProcess phone (command);
    ASSERT_TRUE (phone.waitForLine ("device:", 60000).isNotEmpty()) << phone.getOutput();
    juce::Thread::sleep (2000);
    host.reset();   // the host (and the plug-in in it) is gone

    EXPECT_EQ (phone.waitForExit (60000), 6) << phone.getOutput();
    EXPECT_TRUE (phone.getOutput().contains ("playback: seconds=")) << phone.getOutput();
    folder.deleteRecursively();
}

TEST (Playback, TheAudioServerDyingEndsThePlayerWithAClearMessage)
{
    const auto folder = juce::File::createTempFile ("tessivo-playback");
    folder.createDirectory();

    JackServer jack;
    ASSERT_TRUE (jack.ready()) << jack.log.loadFileAsString();
    Host host (folder.getChildFile ("blocks.log"));
    ASSERT_TRUE (host.target.has_value()) << host.process.getOutput();

    juce::StringArray command { listenPath, "--link=tessivo://pair?v=1&host=" + juce::String (host.target->host) + "&port=" + juce::String (host.target->port) + "&session=" + juce::String (host.target->session) + "&token=" + juce::String (host.target->token),
                                "--protocol=2", "--quiet" };
    ToolProcess phone (command);
    ASSERT_TRUE (phone.waitForLine ("device:", 60000).isNotEmpty()) << phone.getOutput();
    juce::Thread::sleep (2000);
    jack.stop (SIGTERM);   // it quits; a killed server would leave its entry in JACK's registry

    const auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (phone.waitForExit (60000), 7) << phone.getOutput();
#if ! TESSIVO_SANITIZED
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 8000.0);
#else
    juce::ignoreUnused (started);
#endif
    const auto output = phone.getOutput();
    EXPECT_TRUE (output.contains ("audio server")) << output;
    EXPECT_TRUE (output.contains ("playback: seconds=")) << output;   // the figures up to then
    folder.deleteRecursively();
}

TEST (Playback, TheProbeFollowsAPortMadeAnewAndRefusesToMeasureSilence)
{
    const auto folder = juce::File::createTempFile ("tessivo-probe");
    folder.createDirectory();
    const auto first = folder.getChildFile ("first.log"), second = folder.getChildFile ("second.log");

    JackServer jack;
    ASSERT_TRUE (jack.ready()) << jack.log.loadFileAsString();

    const auto player = [] (const juce::File& log) {
        return juce::StringArray { probePath, "play", "--client=tessivo-ramp", "--block-log=" + log.getFullPathName() };
    };

    // A source whose ports go and come back under the same names, as a device opened again does.
    ToolProcess capture ({ probePath, "capture", "--connect=tessivo-ramp:out_1", "--seconds=120",
                           "--source-log=" + second.getFullPathName() });
    auto source = std::make_unique<ToolProcess> (player (first));
    ASSERT_TRUE (capture.waitForLine ("capture: connected to", 60000).isNotEmpty()) << capture.getOutput();
    EXPECT_EQ (source->stop(), 0) << source->getOutput();

    source = std::make_unique<ToolProcess> (player (second));
    ASSERT_TRUE (capture.waitForLine ("capture: connected again", 60000).isNotEmpty()) << capture.getOutput();
    juce::Thread::sleep (2000);
    EXPECT_EQ (source->stop(), 0) << source->getOutput();
    ASSERT_EQ (capture.stop(), 0) << capture.getOutput();
    EXPECT_GT (field (capture.waitForLine ("ramp:", 0), "seconds"), 1.0) << capture.getOutput();

    // A port that plays nothing while the source plays: a loud failure, not empty figures.
    const auto third = folder.getChildFile ("third.log");
    source = std::make_unique<ToolProcess> (player (third));
    ToolProcess silent ({ probePath, "capture", "--connect=system:capture_1", "--seconds=120",
                          "--source-log=" + third.getFullPathName() });
    ASSERT_TRUE (silent.waitForLine ("capture: connected to", 60000).isNotEmpty()) << silent.getOutput();
    juce::Thread::sleep (2000);
    EXPECT_EQ (silent.stop(), 5) << silent.getOutput();
    EXPECT_TRUE (silent.getOutput().contains ("captured only silence from system:capture_1 while the source played")) << silent.getOutput();
    EXPECT_EQ (source->stop(), 0) << source->getOutput();
    folder.deleteRecursively();
}

// The redundant layout through the real plug-in and player: asked for, granted, and what the relay
// drops comes from the next packets' copies instead of being concealed.
TEST (Playback, TheRedundantLayoutPlaysWhatTheLinkLostFromTheCopies)
{
    const auto run = playOverWifi ({ "--quality=low", "--redundancy=3" }, 15.0);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    ASSERT_EQ (run.captureExit, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("layout: redundant, 3 copies")) << run.output;
    EXPECT_GT (field (run.details, "recovered_in_time"), 0.0) << run.details;
    EXPECT_GT (field (run.ramp, "seconds"), 10.0) << run.ramp;

#if ! TESSIVO_SANITIZED
    // Without copies about 1.5 % of the packets (lost or held back) would be concealed.
    const auto packets = 15.0 * 48000.0 / 120.0;
    EXPECT_LT (field (run.summary, "concealed_packets"), packets * 0.003) << run.summary;
    EXPECT_LT (field (run.ramp, "glitches"), packets * 0.003) << run.ramp;
#endif

    std::cout << run.summary << "\n"
              << run.details << "\n"
              << run.ramp << std::endl;
}
