// The built bundle in the headless host, sending to a real streaming server (icecast2 on
// loopback) as a user sets it up: Server chosen on the card, the address and the password typed
// into its fields, Start clicked. A listener of the server decodes the ramp the host feeds.
// Runs in a private network namespace under a private X server (the window takes real input).

#include "broadcast/SecretStore.h"
#include "support/ToolProcess.h"
#include "testkit/IcecastServer.h"
#include "testkit/RampThroughMp3.h"
#include "testkit/StreamListeners.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace
{
    bool waitFor (const std::function<bool()>& condition, double ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double, std::milli> (ms);

        while (! condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        return true;
    }

    juce::File tempFile (const juce::String& name)
    {
        return juce::File::createTempFile (name);
    }
}

TEST (PluginSendsToAServer, AListenerAnywhereHearsTheRampUnbrokenFromThePluginInTheHost)
{
    if (! IcecastServer::isInstalled())
        GTEST_FAIL() << "icecast2 is not installed (scripts/packages-test.txt)";

    IcecastServer::Options options;
    options.burstBytes = 0;
    IcecastServer server (options);
    std::string why;
    ASSERT_TRUE (server.start (why)) << why;

    const auto passwordFile = tempFile ("password");
    passwordFile.replaceWithText (juce::String (options.sourcePassword) + "\n");
    const auto blockLog = tempFile ("blocks");
    const auto home = juce::File::createTempFile ("home");
    home.createDirectory();
    const auto url = "http://127.0.0.1:" + juce::String (server.getPort()) + "/mix.mp3";

    // The host's own settings folder and no keyring: the password goes to the private file.
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile ("config").getFullPathName().toRawUTF8(), 1);
    unsetenv ("DBUS_SESSION_BUS_ADDRESS");

    ToolProcess host ({ TESSIVO_HOST_PATH, "run", TESSIVO_BUNDLE_PATH, "--realtime", "--signal=ramp", "--until-input-ends",
                        "--server=" + url, "--server-password-file=" + passwordFile.getFullPathName(),
                        "--block-log=" + blockLog.getFullPathName() });

    const auto link = host.waitForLine ("server link:", 60000).trim();
    ASSERT_EQ (link, url) << host.getOutput();

    // The mount exists once the plug-in's stream is up.
    ASSERT_TRUE (waitFor ([&] { return server.listenersOn ("/mix.mp3") >= 0; }, 20000)) << server.log();

    StreamListeners listener (server.getPort(), "/mix.mp3", 1);
    ASSERT_TRUE (waitFor ([&] { return listener.getTotalBytes() >= 24000 * 8; }, 30000)) << listener.getTotalBytes();

    Mp3Decoder decoder;
    std::vector<float> decoded;
    decoder.feed (listener.body (0), decoded);
    if (const auto* dump = std::getenv ("TESSIVO_DUMP_MP3"))
        juce::File (dump).replaceWithData (listener.body (0).data(), listener.body (0).size());

    const auto ramp = RampThroughMp3::analyse (decoded, std::max (1, decoder.getChannels()));
    const auto delays = RampThroughMp3::delays (listener.received (0), RampAnalyzer::SourceClock::load (blockLog.getFullPathName().toStdString()));

    std::cout << "plug-in to listener: windows=" << ramp.windows << " level=" << ramp.level << " breaks=" << ramp.breaks
              << " worst_deviation_frames=" << ramp.worstDeviation
              << " delay_ms_p50=" << RampThroughMp3::percentile (delays.arrivalMs, 0.5)
              << " delay_ms_p99=" << RampThroughMp3::percentile (delays.arrivalMs, 0.99) << std::endl;

    EXPECT_EQ (decoder.getSampleRate(), 48000);
    EXPECT_GE (ramp.windows, 250);
    EXPECT_NEAR (ramp.level, RampThroughMp3::codecRampGain, 0.005) << "the mix at its own level";
    EXPECT_EQ (ramp.breaks, 0) << "no break after the start";
    EXPECT_GT (delays.arrivalMs.size(), 250u);

    // Nothing of the password in the per-user settings beside the address; the file that holds
    // it is the user's alone.
    const auto folder = SecretStore::defaultFolder();
    const auto settings = folder.getChildFile ("TessivoServer.settings").loadFileAsString();
    EXPECT_TRUE (settings.contains (url)) << settings;
    EXPECT_FALSE (settings.contains (juce::String (options.sourcePassword)));
    EXPECT_FALSE (host.getOutput().contains (juce::String (options.sourcePassword))) << "never in what the host logs";

    const auto secret = folder.getChildFile ("TessivoServer.secret");
    ASSERT_TRUE (secret.existsAsFile());
    struct stat info
    {};
    ASSERT_EQ (stat (secret.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    host.closeInput();
    EXPECT_EQ (host.waitForExit (20000), 0) << host.getOutput();
    home.deleteRecursively();
}
