#include "UpdateSettingsStore.h"

#include <cmath>

namespace
{
    const char* const timestampKey = "lastUpdateCheckTimestamp";
    const char* const dismissedKey = "dismissedUpdateVersion";
}

UpdateSettingsStore::UpdateSettingsStore()
    : UpdateSettingsStore (getDefaultFile())
{
}

UpdateSettingsStore::UpdateSettingsStore (const juce::File& file)
    : properties (file, getOptions())
{
}

juce::PropertiesFile::Options UpdateSettingsStore::getOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "TessivoPlugin";
    options.filenameSuffix = "settings";
    options.folderName = "Tessivo";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    // Zero makes PropertiesFile save on each change instead of waiting for a timer.
    options.millisecondsBeforeSaving = 0;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

juce::File UpdateSettingsStore::getDefaultFile()
{
    const auto options = getOptions();

#if JUCE_LINUX || JUCE_BSD
    // The framework would use a visible ~/Tessivo; Linux users keep settings under the XDG folder.
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto base = configHome.startsWithChar ('/')
        ? juce::File (configHome)
        : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");

    return base.getChildFile (options.folderName)
        .getChildFile (options.applicationName + "." + options.filenameSuffix);
#else
    return options.getDefaultFile();
#endif
}

juce::int64 UpdateSettingsStore::readLastUpdateCheckTimestamp() const
{
    const auto stored = properties.getDoubleValue (timestampKey, 0.0);

    // A hand-edited "1e300" or "nan" reads as never checked rather than as an undefined conversion.
    constexpr auto limit = 9.2e18;

    // The limit lies just under the largest 64-bit value, about 9.22e18, so the cast below is
    // defined. NaN needs the isfinite test, because both comparisons are false for it.
    if (! std::isfinite (stored) || stored <= -limit || stored >= limit)
        return 0;

    return (juce::int64) stored;
}

juce::String UpdateSettingsStore::readDismissedUpdateVersion() const
{
    return properties.getValue (dismissedKey, {}).trim();
}

void UpdateSettingsStore::writeLastUpdateCheckTimestamp (juce::int64 timestampMs)
{
    // A double holds whole numbers exactly up to 2^53, about 9.0e15. Present-day millisecond times
    // are near 1.7e12, so nothing is lost in storage.
    properties.setValue (timestampKey, (double) timestampMs);
    properties.saveIfNeeded();
}

void UpdateSettingsStore::writeDismissedUpdateVersion (const juce::String& version)
{
    properties.setValue (dismissedKey, version);
    properties.saveIfNeeded();
}
