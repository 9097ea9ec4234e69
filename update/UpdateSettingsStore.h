#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

/** The update checker's per-user settings file: when the last check started and which
    announced version the user dismissed. Every plug-in instance on the computer shares it.

    Every change is written at once. A file that cannot be read gives the defaults and one that
    cannot be written leaves the values in memory; neither is reported.
*/
class UpdateSettingsStore final
{
public:
    /** Opens the per-user file (see getDefaultFile). */
    UpdateSettingsStore();

    /** Opens the given file with the same options. */
    explicit UpdateSettingsStore (const juce::File& file);

    static juce::PropertiesFile::Options getOptions();

    /** Where the framework puts the options' file (roaming AppData\Tessivo on Windows); on Linux
        $XDG_CONFIG_HOME/Tessivo, or ~/.config/Tessivo when that is unset or not absolute.
    */
    static juce::File getDefaultFile();

    /** Milliseconds since 1970 at which the last check started; 0 when never, or not a number. */
    juce::int64 readLastUpdateCheckTimestamp() const;

    /** The dismissed version, trimmed; empty when none. */
    juce::String readDismissedUpdateVersion() const;

    void writeLastUpdateCheckTimestamp (juce::int64 timestampMs);
    void writeDismissedUpdateVersion (const juce::String& version);

private:
    juce::PropertiesFile properties;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateSettingsStore)
};
