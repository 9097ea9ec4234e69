// Tessivo's Debian package, installed for real on this machine with dpkg: the bundle lands in
// /usr/lib/vst3 and loads in the headless host from there, the declared dependencies cover every
// library the module links, dpkg -r leaves nothing behind, and a newer package upgrades an older.
//
// Run by scripts/package-test.sh as root, holding its lock, inside a private network namespace.
// From the environment:
//   TESSIVO_DEB         tessivo_<version>_<arch>.deb
//   TESSIVO_DEB_OLDER   the same bundle's package under a lower version

#include <gtest/gtest.h>

#include "support/ToolProcess.h"
#include "support/PluginIdentity.h"
#include "support/RunCommand.h"

#include <map>
#include <set>

namespace
{
    const juce::String hostPath (TESSIVO_HOST_PATH);
    const juce::String version (TESSIVO_VERSION), olderVersion (TESSIVO_OLDER_VERSION);
    const juce::File installedBundle ("/usr/lib/vst3/Tessivo.vst3");

    juce::String packageFile (const char* name)
    {
        const auto value = juce::SystemStats::getEnvironmentVariable (name, {});

        if (value.isEmpty())
            ADD_FAILURE() << name << " is not set: run this through scripts/package-test.sh";

        return value;
    }

    /** dpkg, waiting while apt or another dpkg holds its lock: other work shares this machine. */
    CommandResult dpkg (const juce::StringArray& args)
    {
        juce::StringArray command { "dpkg" };
        command.addArray (args);

        for (int attempt = 0;; ++attempt)
        {
            const auto result = runCommand (command, 300000);

            if (result.exitCode == 0 || ! result.output.contains ("lock") || attempt == 150)
                return result;

            juce::Thread::sleep (2000);
        }
    }

    /** "install ok installed <version>", or empty when dpkg knows no package tessivo. */
    juce::String installedState()
    {
        const auto result = runCommand ({ "dpkg-query", "-W", "-f=${Status} ${Version}", "tessivo" });
        return result.exitCode == 0 ? result.output.trim() : juce::String();
    }

    juce::String field (const juce::String& deb, const juce::String& name)
    {
        return runCommand ({ "dpkg-deb", "--field", deb, name }).output.trim();
    }

    /** The package names a Depends field accepts, alternatives and version bounds aside. */
    std::set<juce::String> dependencyNames (const juce::String& depends)
    {
        std::set<juce::String> names;

        for (const auto& clause : juce::StringArray::fromTokens (depends, ",", ""))
            for (const auto& alternative : juce::StringArray::fromTokens (clause, "|", ""))
                names.insert (alternative.trim().upToFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf ("(", false, false).upToFirstOccurrenceOf (":", false, false));

        return names;
    }

    /** The installed packages that hold each of these libraries, by file name (one search:
        dpkg reads every package's file list for it).
    */
    std::map<juce::String, std::set<juce::String>> packagesHolding (const juce::StringArray& libraries)
    {
        juce::StringArray command { "dpkg", "--search" };

        for (const auto& library : libraries)
            command.add ("*/" + library);

        std::map<juce::String, std::set<juce::String>> holders;

        // "libc6:amd64: /lib/x86_64-linux-gnu/libc.so.6"
        for (const auto& line : juce::StringArray::fromLines (runCommand (command).output))
        {
            if (! line.contains (": /"))
                continue;

            const auto library = line.fromLastOccurrenceOf ("/", false, false).trim();

            for (const auto& p : juce::StringArray::fromTokens (line.upToFirstOccurrenceOf (": /", false, false), ",", ""))
                holders[library].insert (p.trim().upToFirstOccurrenceOf (":", false, false));
        }

        return holders;
    }

    /** The paths a package holds, as dpkg -L prints them once it is installed. */
    juce::StringArray pathsIn (const juce::String& deb)
    {
        juce::StringArray paths;

        // "drwxr-xr-x root/root         0 2024-01-01 00:00 ./usr/lib/vst3/"
        for (const auto& line : juce::StringArray::fromLines (runCommand ({ "dpkg-deb", "--contents", deb }).output))
        {
            auto path = line.fromFirstOccurrenceOf (" ./", false, false).trimCharactersAtEnd ("/");

            if (line.contains (" ./"))
                paths.add ("/" + path);
        }

        paths.removeString ("/");
        return paths;
    }

    ::testing::AssertionResult inspectsInstalledBundle()
    {
        ToolProcess host ({ hostPath, "inspect", installedBundle.getFullPathName() });

        if (host.waitForExit (60000) != 0)
            return ::testing::AssertionFailure() << "inspection failed:\n"
                                                 << host.getOutput();

        return showsTessivoInspection (host.getOutput(), { "compatibility: json=[] processorsConstructed=1" });
    }

    /** Removes the package and checks that every path it brought is gone again. */
    void expectRemovedWithoutTrace (const juce::StringArray& paths, const std::set<juce::String>& existedBefore)
    {
        const auto removal = dpkg ({ "-r", "tessivo" });
        ASSERT_EQ (removal.exitCode, 0) << removal.output;
        EXPECT_EQ (installedState(), "");

        for (const auto& path : paths)
        {
            if (existedBefore.count (path) == 0)
            {
                EXPECT_FALSE (juce::File (path).exists()) << path << " left behind";
            }
        }

        EXPECT_FALSE (installedBundle.exists());
    }

    std::set<juce::String> existingAmong (const juce::StringArray& paths)
    {
        std::set<juce::String> existing;

        for (const auto& path : paths)
            if (juce::File (path).exists())
                existing.insert (path);

        return existing;
    }
}

//==============================================================================
TEST (DebianPackage, CarriesTheProjectVersionTheBundleOnlyAndDependsOnEveryLibraryTheModuleLinks)
{
    const auto deb = packageFile ("TESSIVO_DEB");

    EXPECT_EQ (field (deb, "Package"), "tessivo");
    EXPECT_EQ (field (deb, "Version"), version);
    EXPECT_EQ (field (deb, "Architecture"), runCommand ({ "dpkg", "--print-architecture" }).output.trim());
    EXPECT_EQ (field (deb, "Section"), "sound");

    const auto paths = pathsIn (deb);
    ASSERT_TRUE (paths.contains ("/usr/lib/vst3/Tessivo.vst3/Contents/x86_64-linux/Tessivo.so")) << paths.joinIntoString ("\n");

    for (const auto& path : paths)
        EXPECT_TRUE (path == "/usr" || path == "/usr/lib" || path == "/usr/lib/vst3" || path.startsWith (installedBundle.getFullPathName()))
            << path;

    for (const auto& line : juce::StringArray::fromLines (runCommand ({ "dpkg-deb", "--contents", deb }).output.trim()))
        EXPECT_TRUE (line.contains (" root/root ")) << "not root's: " << line;

    // The module as packaged: stripped, and every library it needs is in a declared package.
    const auto extracted = juce::File::createTempFile ("tessivo-deb");
    ASSERT_EQ (runCommand ({ "dpkg-deb", "--extract", deb, extracted.getFullPathName() }).exitCode, 0);
    const auto module = extracted.getChildFile ("usr/lib/vst3/Tessivo.vst3/Contents/x86_64-linux/Tessivo.so");

    EXPECT_FALSE (runCommand ({ "readelf", "-S", module.getFullPathName() }).output.contains (".symtab")) << "not stripped";

    const auto depends = dependencyNames (field (deb, "Depends"));
    juce::StringArray needed;

    for (const auto& line : juce::StringArray::fromLines (runCommand ({ "objdump", "-p", module.getFullPathName() }).output))
        if (line.trim().startsWith ("NEEDED"))
            needed.add (line.fromFirstOccurrenceOf ("NEEDED", false, false).trim());

    extracted.deleteRecursively();
    ASSERT_TRUE (needed.contains ("libc.so.6")) << needed.joinIntoString (" ");

    auto holding = packagesHolding (needed);

    for (const auto& library : needed)
    {
        const auto& holders = holding[library];
        ASSERT_FALSE (holders.empty()) << "no package holds " << library;

        EXPECT_TRUE (std::any_of (holders.begin(), holders.end(), [&] (const auto& p) { return depends.count (p) > 0; }))
            << library << " (" << *holders.begin() << ") is not among the dependencies: " << field (deb, "Depends");
    }

    // Opened by the framework when the window opens, so no linker sees them.
    EXPECT_EQ (depends.count ("libx11-6"), 1u);
    EXPECT_EQ (depends.count ("libxext6"), 1u);

    // Opened by the module for the live MP3 stream, which it offers only where it is there.
    EXPECT_EQ (dependencyNames (field (deb, "Recommends")).count ("libmp3lame0"), 1u) << field (deb, "Recommends");
    EXPECT_EQ (dependencyNames (field (deb, "Recommends")).count ("libsecret-1-0"), 1u) << field (deb, "Recommends");
}

TEST (DebianPackage, InstallsIntoTheSystemVst3FolderLoadsThereAndRemovesWithoutTrace)
{
    const auto deb = packageFile ("TESSIVO_DEB");
    ASSERT_EQ (installedState(), "") << "tessivo is installed already";

    const auto paths = pathsIn (deb);
    const auto existedBefore = existingAmong (paths);

    const auto install = dpkg ({ "--install", deb });
    ASSERT_EQ (install.exitCode, 0) << install.output;
    EXPECT_EQ (installedState(), "install ok installed " + version);

    // dpkg's own list of what it installed is the package's, and all of it is on disk.
    auto listed = juce::StringArray::fromLines (dpkg ({ "-L", "tessivo" }).output.trim());
    listed.removeString ("/.");
    listed.sort (false);
    auto expected = paths;
    expected.sort (false);
    EXPECT_EQ (listed.joinIntoString ("\n"), expected.joinIntoString ("\n"));

    for (const auto& path : paths)
        EXPECT_TRUE (juce::File (path).exists()) << path;

    EXPECT_TRUE (inspectsInstalledBundle());

    expectRemovedWithoutTrace (paths, existedBefore);
}

TEST (DebianPackage, InstallingOverAnOlderPackageUpgradesIt)
{
    const auto deb = packageFile ("TESSIVO_DEB"), older = packageFile ("TESSIVO_DEB_OLDER");
    ASSERT_EQ (installedState(), "") << "tessivo is installed already";

    const auto paths = pathsIn (deb);
    const auto existedBefore = existingAmong (paths);

    const auto first = dpkg ({ "--install", older });
    ASSERT_EQ (first.exitCode, 0) << first.output;
    EXPECT_EQ (installedState(), "install ok installed " + olderVersion);

    const auto upgrade = dpkg ({ "--install", deb });
    ASSERT_EQ (upgrade.exitCode, 0) << upgrade.output;
    EXPECT_TRUE (upgrade.output.contains ("Unpacking tessivo (" + version + ") over (" + olderVersion + ")")) << upgrade.output;
    EXPECT_EQ (installedState(), "install ok installed " + version);

    EXPECT_TRUE (inspectsInstalledBundle());

    expectRemovedWithoutTrace (paths, existedBefore);
}
