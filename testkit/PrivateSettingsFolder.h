#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

/** For its lifetime, points HOME and XDG_CONFIG_HOME at folders of its own under a fresh
    temporary folder, so no update checker reads or writes the user's real settings, keeps the
    user's desktop keyring out of reach (a session bus that is not there), and keeps every proxy
    away so a loopback request can't leave the machine. The environment is restored and the
    folder deleted afterwards.
*/
class PrivateSettingsFolder
{
public:
    PrivateSettingsFolder()
        : root (makeUniqueFolder())
    {
        ready = root != juce::File() && root.getChildFile ("home").createDirectory() && root.getChildFile ("config").createDirectory();

        set ("HOME", root.getChildFile ("home").getFullPathName());
        set ("XDG_CONFIG_HOME", root.getChildFile ("config").getFullPathName());

        for (const auto* name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
            set (name, std::nullopt);

        set ("no_proxy", "*");
        set ("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        set ("XDG_RUNTIME_DIR", root.getFullPathName());
    }

    ~PrivateSettingsFolder()
    {
        for (const auto& [name, value] : saved)
        {
            if (value.has_value())
                setenv (name.c_str(), value->c_str(), 1);
            else
                unsetenv (name.c_str());
        }

        root.deleteRecursively();
    }

    /** False when the folders could not be made. */
    bool isReady() const noexcept { return ready; }

    /** Holds home/ and config/. */
    const juce::File& getRoot() const noexcept { return root; }

    /** Where the update checker keeps its settings on Linux. */
    juce::File getSettingsFile() const { return root.getChildFile ("config/Tessivo/TessivoPlugin.settings"); }

private:
    /** Made atomically with a name of its own: tests run side by side in several processes, and
        a name that is merely free now may be taken (and deleted) by another one a moment later. */
    static juce::File makeUniqueFolder()
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("tessivo-settings-XXXXXX")
                           .getFullPathName()
                           .toStdString();

        return mkdtemp (pattern.data()) != nullptr ? juce::File (pattern) : juce::File();
    }

    void set (const std::string& name, const std::optional<juce::String>& value)
    {
        if (saved.count (name) == 0)
        {
            const auto* old = std::getenv (name.c_str());
            saved[name] = old != nullptr ? std::optional<std::string> (old) : std::nullopt;
        }

        if (value.has_value())
            setenv (name.c_str(), value->toRawUTF8(), 1);
        else
            unsetenv (name.c_str());
    }

    juce::File root;
    bool ready = false;
    std::map<std::string, std::optional<std::string>> saved;

    JUCE_DECLARE_NON_COPYABLE (PrivateSettingsFolder)
};
