// The Windows build of Tessivo.vst3 in the Windows build of the headless host, run by Wine, with
// the Linux reference phone on the other side of real UDP. The Windows host only shows the
// plug-in's window; the Linux host reads the QR code off the X screen that Wine draws on.
//
// Run by scripts/windows-test.sh inside tests/windows/wine-run.sh: a private network namespace
// with a test address on loopback, a private X server and a private Wine prefix. The Windows
// artefacts come from the environment:
//   TESSIVO_WINDOWS_HOST     tessivo-host.exe
//   TESSIVO_WINDOWS_BUNDLE   the Windows Tessivo.vst3 bundle
//   TESSIVO_OBJDUMP          the MinGW objdump, for the module's export and import tables

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include "support/ToolProcess.h"
#include "testkit/IcecastServer.h"
#include "testkit/RampThroughMp3.h"
#include "testkit/StreamListeners.h"
#include "testkit/TestSignal.h"
#include "protocol/PairingLink.h"
#include "phonelink/PhoneClient.h"
#include "phonelink/StreamRecorder.h"
#include "support/PluginIdentity.h"
#include "support/StreamChecks.h"

#include <set>

using namespace StreamChecks;

namespace
{
    const juce::String wine ("/usr/lib/wine/wine64");
    const juce::String linuxHost (TESSIVO_HOST_PATH);

    juce::String fromEnvironment (const char* name)
    {
        const auto value = juce::SystemStats::getEnvironmentVariable (name, {});

        if (value.isEmpty())
            ADD_FAILURE() << name << " is not set: run this through scripts/windows-test.sh";

        return value;
    }

    juce::String windowsHost() { return fromEnvironment ("TESSIVO_WINDOWS_HOST"); }
    juce::File windowsBundle() { return juce::File (fromEnvironment ("TESSIVO_WINDOWS_BUNDLE")); }
    juce::File winePrefix() { return juce::File (fromEnvironment ("WINEPREFIX")); }

    juce::File moduleBinary()
    {
        return windowsBundle().getChildFile ("Contents/x86_64-win/Tessivo.vst3");
    }

    /** A Unix path as Windows programs under Wine see it (drive Z: is the root). */
    juce::String windowsPath (const juce::File& f)
    {
        return "Z:" + f.getFullPathName().replaceCharacter ('/', '\\');
    }

    juce::StringArray hostCommand (const juce::StringArray& args)
    {
        juce::StringArray command { wine, windowsHost() };
        command.addArray (args);
        return command;
    }

    /** What the screen shows, read by the Linux host as a phone's camera would. */
    juce::String scanScreen (int timeoutSeconds)
    {
        ToolProcess scan ({ linuxHost, "scan-screen", "--timeout=" + juce::String (timeoutSeconds) });
        const auto link = scan.waitForLine ("pairing link:", (timeoutSeconds + 10) * 1000);
        scan.waitForExit (5000);
        return link;
    }

    juce::String runTool (const juce::StringArray& command)
    {
        juce::ChildProcess p;

        if (! p.start (command, juce::ChildProcess::wantStdOut))
            return {};

        auto out = p.readAllProcessOutput();
        p.waitForProcessToFinish (30000);
        return out;
    }

    /** Waits until the tool has written text somewhere in its output. */
    bool waitForOutput (ToolProcess& tool, const juce::String& text, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! tool.getOutput().contains (text))
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return false;

            juce::Thread::sleep (50);
        }

        return true;
    }

    /** The update checker's settings files in the Wine users' roaming application data folders
        (the user is named after the account that runs Wine). Not a recursive search: Wine links
        the users' document folders to the Unix home folder.
    */
    juce::Array<juce::File> settingsFiles()
    {
        juce::Array<juce::File> found;

        for (const auto& user : winePrefix().getChildFile ("drive_c/users").findChildFiles (juce::File::findDirectories, false))
        {
            const auto f = user.getChildFile ("AppData/Roaming/Tessivo/TessivoPlugin.settings");

            if (f.existsAsFile())
                found.add (f);
        }

        return found;
    }
}

//==============================================================================
TEST (WindowsModule, IsA64BitDllExportingExactlyTheThreeEntryPointsAndImportingOnlySystemDlls)
{
    const auto binary = moduleBinary();
    ASSERT_TRUE (binary.existsAsFile()) << binary.getFullPathName();

    const auto dump = runTool ({ fromEnvironment ("TESSIVO_OBJDUMP"), "-p", binary.getFullPathName() });
    ASSERT_TRUE (dump.contains ("file format pei-x86-64")) << dump.substring (0, 400);
    EXPECT_TRUE (dump.contains ("(PE32+)"));

    const auto lines = juce::StringArray::fromLines (dump);
    juce::StringArray exports, imports;

    for (int i = lines.indexOf ("[Ordinal/Name Pointer] Table") + 1; i > 0 && i < lines.size() && lines[i].trim().isNotEmpty(); ++i)
        exports.add (lines[i].fromFirstOccurrenceOf ("]", false, false).trim());

    for (const auto& line : lines)
        if (line.trim().startsWith ("DLL Name:"))
            imports.add (line.fromFirstOccurrenceOf ("DLL Name:", false, false).trim());

    exports.sort (false);
    EXPECT_EQ (exports.joinIntoString (" "), "ExitDll GetPluginFactory InitDll");

    // Every DLL it needs is one that Windows itself has: Wine's fresh system folder holds them
    // all, and none of the compiler's runtime DLLs (libstdc++, libgcc, winpthread).
    ASSERT_FALSE (imports.isEmpty());
    const auto system32 = winePrefix().getChildFile ("drive_c/windows/system32");
    std::set<juce::String> systemDlls;

    for (const auto& f : system32.findChildFiles (juce::File::findFiles, false, "*.dll"))
        systemDlls.insert (f.getFileName().toLowerCase());

    for (const auto& dll : imports)
    {
        EXPECT_FALSE (dll.startsWithIgnoreCase ("lib")) << dll;
        EXPECT_EQ (systemDlls.count (dll.toLowerCase()), 1u) << dll << " is not a Windows system DLL";
    }
}

TEST (WindowsHost, InspectShowsTheIdentityTheVersionResourceLayoutsAndBitExactAudio)
{
    ToolProcess host (hostCommand ({ "inspect", windowsPath (windowsBundle()) }));
    ASSERT_EQ (host.waitForExit (120000), 0) << host.getOutput();

    EXPECT_TRUE (showsTessivoInspection (host.getOutput(), { "module exit: ExitDll returned true" }));
}

//==============================================================================
// One Windows host for the whole suite: starting Wine and reading the screen take seconds. It
// feeds a ramp at real-time pace until the suite closes its input, and keeps the plug-in's window
// open for longer than the 7 s after which the editor asks for the daily update check.
class WineStreaming : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        for (const auto& f : settingsFiles())
            f.deleteFile();

        host = std::make_unique<ToolProcess> (hostCommand ({ "run", windowsPath (windowsBundle()), "--realtime",
                                                             "--signal=ramp", "--until-input-ends", "--show-editor=9" }));
        editorOpen = host->waitForLine ("editor:", 90000) == "open";

        if (editorOpen)
        {
            link = scanScreen (30);
            target = PairingLink::parse (link.toStdString());
        }
    }

    static void TearDownTestSuite()
    {
        if (host != nullptr)
        {
            host->closeInput();
            EXPECT_EQ (host->waitForExit (60000), 0) << host->getOutput();
        }

        host.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE (editorOpen) << host->getOutput();
        ASSERT_TRUE (target.has_value()) << "no pairing link read off the screen: " << link << "\n"
                                         << host->getOutput();
    }

    static std::unique_ptr<ToolProcess> host;
    static bool editorOpen;
    static juce::String link;
    static std::optional<PairingLink::Target> target;
};

std::unique_ptr<ToolProcess> WineStreaming::host;
bool WineStreaming::editorOpen = false;
juce::String WineStreaming::link;
std::optional<PairingLink::Target> WineStreaming::target;

TEST_F (WineStreaming, ThePairingLinkAdvertisesTheTestNetworksAddress)
{
    EXPECT_EQ (target->host, "192.168.137.5");
    EXPECT_EQ (target->port, 49320);
    EXPECT_EQ (target->token.length(), 8u);
}

TEST_F (WineStreaming, ThePhoneReceivesProtocol1And2BitExact)
{
    struct Case
    {
        int protocol, quality, frames;
    };

    for (const auto c : { Case { 1, 1, 128 }, Case { 2, 1, 256 }, Case { 2, 0, 128 } })
    {
        SCOPED_TRACE ("protocol " + std::to_string (c.protocol) + " quality " + std::to_string (c.quality));

        ASSERT_NO_FATAL_FAILURE (streamsBitExact (*target, 2, c.protocol, c.quality, c.frames));

        juce::Thread::sleep (50);
        EXPECT_EQ (stateOf (*target)->state, "Waiting");
    }
}

TEST_F (WineStreaming, SilenceDropsToReadyAndDisconnectReturnsToWaiting)
{
    PhoneClient phone;
    StreamRecorder receiver;
    ASSERT_TRUE (pairs (phone, receiver, *target));
    phone.startStream();
    const auto lastMessage = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (dropsToReadyAfterSilence (phone, receiver, *target, lastMessage));
    EXPECT_GT (receiver.getStats().packets, 0);

    phone.startStream();
    receiveFor (phone, receiver, 500);
    EXPECT_EQ (stateOf (*target)->state, "Streaming");

    phone.disconnect();
    juce::Thread::sleep (50);
    EXPECT_EQ (stateOf (*target)->state, "Waiting");

    const auto afterDisconnect = receiver.getStats().packets;
    receiveFor (phone, receiver, 300);
    EXPECT_LE (receiver.getStats().packets, afterDisconnect + 8);   // at most what was already in flight
}

TEST_F (WineStreaming, TheUpdateCheckWritesItsSettingsInTheRoamingApplicationDataFolder)
{
    // The window stays open past the check's 7 s delay; in this network the request fails at once.
    ASSERT_TRUE (waitForOutput (*host, "editor: closed", 30000)) << host->getOutput();

    const auto files = settingsFiles();
    ASSERT_EQ (files.size(), 1) << "no " << winePrefix().getChildFile ("drive_c/users").getFullPathName()
                                << "/<user>/AppData/Roaming/Tessivo/TessivoPlugin.settings";

    const auto xml = juce::parseXML (files[0]);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PROPERTIES");

    const auto* value = xml->getChildByName ("VALUE");
    ASSERT_NE (value, nullptr);
    EXPECT_EQ (value->getStringAttribute ("name"), "lastUpdateCheckTimestamp");

    const auto stamp = value->getStringAttribute ("val").getDoubleValue();
    EXPECT_NEAR (stamp, (double) juce::Time::currentTimeMillis(), 120000.0);
}

//==============================================================================
TEST (WinePortInUse, ASecondInstanceInTheSameHostShowsPortInUseAndTheFirstKeepsThePort)
{
    ToolProcess host (hostCommand ({ "run", windowsPath (windowsBundle()), "--realtime", "--signal=noise",
                                     "--until-input-ends", "--second-instance", "--show-editor=10" }));
    ASSERT_EQ (host.waitForLine ("editor:", 90000), "open") << host.getOutput();
    EXPECT_EQ (host.waitForLine ("second instance:", 0), "loaded");

    // The second instance's window: its bind failed, and its link says so.
    const auto link = scanScreen (30);
    EXPECT_TRUE (link.startsWith ("tessivo://pair?v=1&host=Port in use!&port=49320&session=")) << link;

    // The first instance still answers on the port.
    PhoneClient observer;
    observer.setTarget ("127.0.0.1", 49320);
    const auto info = observer.requestInfo (1000);
    ASSERT_TRUE (info.has_value());
    EXPECT_EQ (info->host, "192.168.137.5");
    EXPECT_EQ (info->state, "Waiting");

    host.closeInput();
    EXPECT_EQ (host.waitForExit (60000), 0) << host.getOutput();
}

TEST (WinePortInUse, AnotherProgramAskingForAddressReuseCannotTakeThePort)
{
    // On Windows a program that asks for address reuse may bind a port that another holds
    // without asking for it, and take its datagrams, unless that one holds it for exclusive use.
    // Wine (8) refuses such a program even then, so under Wine this check shows only that no
    // program asking for reuse gets Tessivo's port; what Wine does is printed for the record.
    {
        ToolProcess first (hostCommand ({ "bind-probe", "--no-reuse", "--until-input-ends" }));
        ASSERT_EQ (first.waitForLine ("bind-probe:", 60000), "bound") << first.getOutput();
        ToolProcess second (hostCommand ({ "bind-probe" }));
        std::cout << "Wine: a program asking for reuse, beside one that holds the port without exclusive use: "
                  << second.waitForLine ("bind-probe:", 60000) << std::endl;
        second.waitForExit (30000);
        first.closeInput();
        first.waitForExit (30000);
    }

    ToolProcess host (hostCommand ({ "run", windowsPath (windowsBundle()), "--realtime", "--signal=noise", "--until-input-ends" }));
    ASSERT_TRUE (host.waitForLine ("advertised:", 90000).startsWith ("host=")) << host.getOutput();

    ToolProcess probe (hostCommand ({ "bind-probe" }));
    EXPECT_EQ (probe.waitForLine ("bind-probe:", 60000), "refused") << probe.getOutput();
    probe.waitForExit (30000);

    // The plug-in still has its port, and answers on it.
    PhoneClient observer;
    observer.setTarget ("127.0.0.1", 49320);
    EXPECT_TRUE (observer.requestInfo (1000).has_value());

    host.closeInput();
    EXPECT_EQ (host.waitForExit (60000), 0) << host.getOutput();
}

//==============================================================================
// Sending to a streaming server from the Windows build: Server chosen on the card, the address
// and password typed into it, over http and over https (Windows' own TLS, Schannel, trusting
// the test's certificate through the per-user setting for a server of one's own). A Linux
// listener of icecast2 decodes the ramp; the password is kept with Windows' data protection.
namespace
{
    juce::Array<juce::File> roamingFolders()
    {
        juce::Array<juce::File> found;

        for (const auto& user : winePrefix().getChildFile ("drive_c/users").findChildFiles (juce::File::findDirectories, false))
            if (user.getChildFile ("AppData/Roaming").isDirectory())
                found.add (user.getChildFile ("AppData/Roaming/Tessivo"));

        return found;
    }
}

TEST (WineSending, ThePluginSendsTheRampToAServerOverHttpAndHttpsAndKeepsThePasswordProtected)
{
    const auto folder = juce::File::createTempFile ("wine-icecast");
    folder.createDirectory();
    const auto serverPem = folder.getChildFile ("server.pem").getFullPathName().toStdString();
    const auto trusted = folder.getChildFile ("trusted.pem");
    ASSERT_TRUE (IcecastServer::makeCertificate (serverPem, trusted.getFullPathName().toStdString()));

    const juce::String password ("wine-source-secret");
    const auto passwordFile = folder.getChildFile ("password.txt");
    passwordFile.replaceWithText (password + "\n");

    for (const auto secure : { false, true })
    {
        SCOPED_TRACE (secure ? "https" : "http");
        IcecastServer::Options options;
        options.sourcePassword = password.toStdString();

        if (secure)
            options.certificateFile = serverPem;

        IcecastServer server (options);
        std::string why;
        ASSERT_TRUE (server.start (why)) << why;

        // What a user of a server of their own sets once: the certificate to trust.
        for (const auto& roaming : roamingFolders())
        {
            roaming.createDirectory();
            juce::PropertiesFile settings (roaming.getChildFile ("TessivoServer.settings"), {});
            settings.setValue ("trustCertificateFile", windowsPath (trusted));
            settings.saveIfNeeded();
        }

        // By name over https: Windows matches a certificate's names, not its addresses.
        const auto url = juce::String (secure ? "https://localhost:" : "http://127.0.0.1:") + juce::String (server.getPort()) + "/mix.mp3";
        ToolProcess host (hostCommand ({ "run", windowsPath (windowsBundle()), "--realtime", "--signal=ramp", "--until-input-ends",
                                         "--server=" + url, "--server-password-file=" + windowsPath (passwordFile) }));
        ASSERT_EQ (host.waitForLine ("server:", 120000), "started") << host.getOutput();

        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;

        while (server.listenersOn ("/mix.mp3") < 0 && juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::Thread::sleep (50);

        ASSERT_GE (server.listenersOn ("/mix.mp3"), 0) << "no stream on the server\n"
                                                       << host.getOutput() << server.log();

        StreamListeners listener (server.getPlainPort(), "/mix.mp3", 1);

        while (listener.getTotalBytes() < 24000 * 6 && juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::Thread::sleep (50);

        Mp3Decoder decoder;
        std::vector<float> decoded;
        decoder.feed (listener.body (0), decoded);
        const auto ramp = RampThroughMp3::analyse (decoded, std::max (1, decoder.getChannels()));
        std::cout << (secure ? "https" : "http") << ": windows=" << ramp.windows << " level=" << ramp.level << " breaks=" << ramp.breaks << std::endl;

        EXPECT_GE (ramp.windows, 150);
        EXPECT_NEAR (ramp.level, RampThroughMp3::codecRampGain, 0.005);
        EXPECT_EQ (ramp.breaks, 0);

        // Kept with Windows' data protection: the file does not hold the password as it is.
        int kept = 0;

        for (const auto& roaming : roamingFolders())
        {
            const auto secret = roaming.getChildFile ("TessivoServer.secret");

            if (secret.existsAsFile())
            {
                ++kept;
                EXPECT_FALSE (secret.loadFileAsString().contains (password));
                EXPECT_TRUE (secret.loadFileAsString().contains (url));
            }

            EXPECT_FALSE (roaming.getChildFile ("TessivoServer.settings").loadFileAsString().contains (password));
        }

        EXPECT_EQ (kept, 1);
        EXPECT_FALSE (host.getOutput().contains (password));
        host.closeInput();
        EXPECT_EQ (host.waitForExit (60000), 0) << host.getOutput();
    }

    folder.deleteRecursively();
}
