// Placeholder until the update checker lands: it never checks and always reads Idle.
#include "PluginUpdateChecker.h"

const char* const productWebsiteUrl = "https://tessivo.app";
const char* const productWebsiteHost = "tessivo.app";

std::optional<Version> parseVersion (const juce::String&)   { return std::nullopt; }
bool isNewer (const Version&, const Version&)               { return false; }
juce::String chooseUrl (const juce::String&, const juce::String& fallback) { return fallback; }

UpdateInfo evaluateDocument (const juce::String&, const juce::String&, const juce::String&, const juce::String&)
{
    return {};
}

PluginUpdateChecker::PluginUpdateChecker (const juce::String& version, const juce::String& url)
    : juce::Thread ("TessivoPluginUpdateChecker"), currentVersion (version), websiteUrl (url)
{
}

PluginUpdateChecker::~PluginUpdateChecker()
{
    signalThreadShouldExit();
    stopThread (3000);
}

void PluginUpdateChecker::checkIfDue (juce::int64) {}
void PluginUpdateChecker::checkNow (juce::int64) {}
void PluginUpdateChecker::dismissCurrentUpdate() {}
void PluginUpdateChecker::startCheck (juce::int64) {}
void PluginUpdateChecker::run() {}

UpdateStatus PluginUpdateChecker::getStatus() const
{
    const juce::ScopedLock sl (statusLock);
    UpdateStatus s;
    s.state = state;
    return s;
}
