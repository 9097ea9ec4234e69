// Tessivo's Windows installer run silently under Wine, as a user's machine would run it: the bundle
// lands in the common VST3 folder, the Windows host loads it from there, the system's list of
// programs shows it, the silent uninstaller takes it all away, and a second run upgrades in place
// unless a host has the plug-in loaded.
//
// Run by scripts/package-test.sh inside tests/windows/wine-run.sh, in a private Wine prefix made
// fresh for the run. From the environment:
//   TESSIVO_INSTALLER         Tessivo-<version>-win64-setup.exe
//   TESSIVO_INSTALLER_OLDER   the same bundle's installer under a lower version
//   TESSIVO_WINDOWS_BUNDLE    the bundle they were made from
//   TESSIVO_WINDOWS_HOST      tessivo-host.exe

#include <gtest/gtest.h>

#include "support/PluginIdentity.h"
#include "support/RunCommand.h"

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    const juce::String wine ("/usr/lib/wine/wine64"), wineserver ("/usr/lib/wine/wineserver");
    const juce::String version (TESSIVO_VERSION), olderVersion (TESSIVO_OLDER_VERSION);
    const juce::String uninstallKey ("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessivo");
    const juce::String installedBundlePath ("C:\\Program Files\\Common Files\\VST3\\Tessivo.vst3");

    juce::String fromEnvironment (const char* name)
    {
        const auto value = juce::SystemStats::getEnvironmentVariable (name, {});

        if (value.isEmpty())
            ADD_FAILURE() << name << " is not set: run this through scripts/package-test.sh";

        return value;
    }

    juce::File driveC() { return juce::File (fromEnvironment ("WINEPREFIX")).getChildFile ("drive_c"); }
    juce::File installedBundle() { return driveC().getChildFile ("Program Files/Common Files/VST3/Tessivo.vst3"); }
    juce::File uninstallerFolder() { return driveC().getChildFile ("Program Files/Tessivo"); }

    /** A Windows program under Wine, printing into a file rather than a pipe: what Wine starts on
        the side (its services, the desktop) inherits the program's output and lives as long as
        the Wine server, so a pipe would never end. Its input is a named pipe that this side
        holds open until closeInput(), for a program that runs until its input ends.
    */
    class WineProgram
    {
    public:
        explicit WineProgram (const juce::StringArray& args)
        {
            inputFolder.createDirectory();
            const auto fifo = inputFolder.getChildFile ("input").getFullPathName();

            // Opened for reading and writing, it never waits for the other end.
            if (mkfifo (fifo.toRawUTF8(), 0600) == 0)
                input = open (fifo.toRawUTF8(), O_RDWR | O_CLOEXEC);

            juce::StringArray command { "sh", "-c", "out=$1; in=$2; shift 2; exec \"$@\" > \"$out\" 2>&1 < \"$in\"", "wine-program",
                                        log.getFile().getFullPathName(), fifo, wine };
            command.addArray (args);
            started = input >= 0 && process.start (command, 0);
        }

        ~WineProgram()
        {
            closeInput();
            inputFolder.deleteRecursively();
        }

        void closeInput()
        {
            if (input >= 0)
                close (input);

            input = -1;
        }

        /** The exit code once the program ends (killing it after timeoutMs: then -1). */
        int waitForExit (int timeoutMs)
        {
            if (! started)
                return -1;

            if (! process.waitForProcessToFinish (timeoutMs))
            {
                process.kill();
                return -1;
            }

            return (int) process.getExitCode();
        }

        bool waitForOutput (const juce::String& text, int timeoutMs)
        {
            const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

            while (! getOutput().contains (text))
            {
                if (! process.isRunning() || juce::Time::getMillisecondCounterHiRes() > deadline)
                    return getOutput().contains (text);

                juce::Thread::sleep (50);
            }

            return true;
        }

        juce::String getOutput() const { return log.getFile().loadFileAsString(); }

    private:
        juce::TemporaryFile log;
        juce::File inputFolder { juce::File::createTempFile ("wine-input") };
        int input = -1;
        juce::ChildProcess process;
        bool started = false;
    };

    CommandResult runWine (const juce::StringArray& args)
    {
        WineProgram program (args);
        const auto exitCode = program.waitForExit (120000);
        return { exitCode, program.getOutput() };
    }

    /** Runs an installer (it returns when done) with its arguments; its exit code. */
    int runSetup (const juce::StringArray& command)
    {
        return runWine (command).exitCode;
    }

    /** The values under Tessivo's uninstall key in one view of the registry ("/reg:64" or
        "/reg:32"); empty when there is no such key.
    */
    std::map<juce::String, juce::String> uninstallEntry (const juce::String& view)
    {
        const auto result = runWine ({ "reg", "query", uninstallKey, view });
        std::map<juce::String, juce::String> values;

        if (result.exitCode != 0)
            return values;

        // "    Name    REG_SZ    Value"
        for (const auto& line : juce::StringArray::fromLines (result.output))
        {
            if (! line.startsWith ("    "))
                continue;

            const auto rest = line.trimStart();
            const auto name = rest.upToFirstOccurrenceOf ("    ", false, false);
            const auto typeAndValue = rest.fromFirstOccurrenceOf ("    ", false, false);
            values[name] = typeAndValue.fromFirstOccurrenceOf ("    ", false, false).trimEnd();
        }

        return values;
    }

    /** The names in the system's list of programs, as Wine's own control panel lists them. */
    juce::StringArray listedPrograms()
    {
        juce::StringArray names;

        for (const auto& line : juce::StringArray::fromLines (runWine ({ "uninstaller", "--list" }).output))
            if (line.contains ("|||"))
                names.add (line.fromFirstOccurrenceOf ("|||", false, false).trim());

        return names;
    }

    /** Every file under a folder by its relative path. */
    std::map<juce::String, juce::File> filesUnder (const juce::File& folder)
    {
        std::map<juce::String, juce::File> files;

        for (const auto& f : folder.findChildFiles (juce::File::findFiles, true))
            files[f.getRelativePathFrom (folder)] = f;

        return files;
    }

    ::testing::AssertionResult holdsExactlyTheBuiltBundle (const juce::File& installed)
    {
        const auto expected = filesUnder (juce::File (fromEnvironment ("TESSIVO_WINDOWS_BUNDLE")));
        const auto actual = filesUnder (installed);

        if (expected.empty())
            return ::testing::AssertionFailure() << "the built bundle is empty";

        for (const auto& [path, file] : actual)
            if (expected.count (path) == 0)
                return ::testing::AssertionFailure() << "not in the built bundle: " << path;

        for (const auto& [path, file] : expected)
            if (actual.count (path) == 0 || ! actual.at (path).hasIdenticalContentTo (file))
                return ::testing::AssertionFailure() << "missing or different: " << path;

        return ::testing::AssertionSuccess();
    }

    /** What a user sees once a given version is installed: the bundle, the uninstaller, one
        entry in the 64-bit view of the registry (the one Windows lists programs from).
    */
    void expectInstalled (const juce::String& expectedVersion)
    {
        SCOPED_TRACE ("installed " + expectedVersion);

        EXPECT_TRUE (holdsExactlyTheBuiltBundle (installedBundle()));
        // LAME, which the plug-in loads from beside its module for the live MP3 stream.
        EXPECT_TRUE (installedBundle().getChildFile ("Contents/x86_64-win/libmp3lame-0.dll").existsAsFile());
        EXPECT_TRUE (uninstallerFolder().getChildFile ("Uninstall.exe").existsAsFile());
        EXPECT_EQ (uninstallerFolder().findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);

        auto entry = uninstallEntry ("/reg:64");
        EXPECT_EQ (entry["DisplayName"], "Tessivo");
        EXPECT_EQ (entry["DisplayVersion"], expectedVersion);
        EXPECT_EQ (entry["Publisher"], "Tessivo");
        EXPECT_EQ (entry["InstallLocation"], installedBundlePath);
        EXPECT_EQ (entry["UninstallString"], "\"C:\\Program Files\\Tessivo\\Uninstall.exe\"");
        EXPECT_EQ (entry["QuietUninstallString"], "\"C:\\Program Files\\Tessivo\\Uninstall.exe\" /S");
        EXPECT_TRUE (entry["EstimatedSize"].startsWith ("0x")) << entry["EstimatedSize"];
        EXPECT_TRUE (uninstallEntry ("/reg:32").empty()) << "written to the 32-bit view of the registry";

        const auto programs = listedPrograms();
        EXPECT_EQ (std::count (programs.begin(), programs.end(), juce::String ("Tessivo")), 1) << programs.joinIntoString ("|");
    }

    ::testing::AssertionResult nothingInstalled()
    {
        if (installedBundle().exists())
            return ::testing::AssertionFailure() << "the bundle is in the VST3 folder";

        if (uninstallerFolder().exists())
            return ::testing::AssertionFailure() << uninstallerFolder().getFullPathName() << " is there";

        if (! uninstallEntry ("/reg:64").empty())
            return ::testing::AssertionFailure() << "the uninstall key is there";

        if (listedPrograms().contains ("Tessivo"))
            return ::testing::AssertionFailure() << "the list of programs shows Tessivo";

        return ::testing::AssertionSuccess();
    }

    /** Uninstalls the way the system's list of programs does it silently. An NSIS uninstaller
        carries on in a copy of itself after the one started has returned: it is done once its
        last step, removing the entry, is.
    */
    ::testing::AssertionResult uninstallsQuietly()
    {
        const auto command = uninstallEntry ("/reg:64")["QuietUninstallString"];
        const auto program = command.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
        const auto arguments = command.fromLastOccurrenceOf ("\"", false, false).trim();

        if (program.isEmpty())
            return ::testing::AssertionFailure() << "no QuietUninstallString";

        if (const auto exitCode = runSetup ({ program, arguments }); exitCode != 0)
            return ::testing::AssertionFailure() << "the uninstaller exited with " << exitCode;

        for (int i = 0; i < 120; ++i)
        {
            if (uninstallEntry ("/reg:64").empty())
                return ::testing::AssertionSuccess();

            juce::Thread::sleep (500);
        }

        return ::testing::AssertionFailure() << "the entry is still there after a minute";
    }
}

/** One Wine server for the whole suite: started again for every command, Wine takes seconds. */
class WindowsInstaller : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        juce::ChildProcess server;

        if (server.start (juce::StringArray { wineserver, "--persistent" }, 0))
            server.waitForProcessToFinish (30000);
    }
};

//==============================================================================
TEST_F (WindowsInstaller, InstallsSilentlyWhereHostsLookLoadsThereAndUninstallsWithoutTrace)
{
    ASSERT_TRUE (nothingInstalled());

    ASSERT_EQ (runSetup ({ fromEnvironment ("TESSIVO_INSTALLER"), "/S" }), 0);
    expectInstalled (version);

    const auto inspection = runWine ({ fromEnvironment ("TESSIVO_WINDOWS_HOST"), "inspect", installedBundlePath });
    ASSERT_EQ (inspection.exitCode, 0) << inspection.output;
    EXPECT_TRUE (showsTessivoInspection (inspection.output, { "module exit: ExitDll returned true" }));

    ASSERT_TRUE (uninstallsQuietly());
    EXPECT_TRUE (nothingInstalled());
    // The VST3 folder belongs to every plug-in: it stays.
    EXPECT_TRUE (installedBundle().getParentDirectory().isDirectory());
}

TEST_F (WindowsInstaller, ASecondRunUpgradesInPlace)
{
    ASSERT_TRUE (nothingInstalled());

    ASSERT_EQ (runSetup ({ fromEnvironment ("TESSIVO_INSTALLER_OLDER"), "/S" }), 0);
    expectInstalled (olderVersion);

    // A file that only the older version had must not outlive the upgrade.
    const auto leftOver = installedBundle().getChildFile ("Contents/x86_64-win/older.txt");
    ASSERT_TRUE (leftOver.replaceWithText ("from the older version"));

    ASSERT_EQ (runSetup ({ fromEnvironment ("TESSIVO_INSTALLER"), "/S" }), 0);
    expectInstalled (version);
    EXPECT_FALSE (leftOver.exists());

    // The same version once more: a repair, still one of everything.
    ASSERT_EQ (runSetup ({ fromEnvironment ("TESSIVO_INSTALLER"), "/S" }), 0);
    expectInstalled (version);

    ASSERT_TRUE (uninstallsQuietly());
    EXPECT_TRUE (nothingInstalled());
}

TEST_F (WindowsInstaller, AnUpgradeWhileAHostHasThePluginLoadedStopsAndChangesNothing)
{
    ASSERT_TRUE (nothingInstalled());
    ASSERT_EQ (runSetup ({ fromEnvironment ("TESSIVO_INSTALLER_OLDER"), "/S" }), 0);

    {
        // The host keeps the plug-in loaded until the installer is done, however long it takes.
        WineProgram host ({ fromEnvironment ("TESSIVO_WINDOWS_HOST"), "run", installedBundlePath, "--realtime", "--until-input-ends" });
        ASSERT_TRUE (host.waitForOutput ("running:", 60000)) << host.getOutput();

        // Windows keeps a loaded module's file locked; the installer says so and exits with 2.
        EXPECT_EQ (runSetup ({ fromEnvironment ("TESSIVO_INSTALLER"), "/S" }), 2);
        host.closeInput();
        EXPECT_EQ (host.waitForExit (60000), 0) << host.getOutput();
    }

    expectInstalled (olderVersion);

    ASSERT_EQ (runSetup ({ fromEnvironment ("TESSIVO_INSTALLER"), "/S" }), 0);
    expectInstalled (version);

    ASSERT_TRUE (uninstallsQuietly());
    EXPECT_TRUE (nothingInstalled());
}
