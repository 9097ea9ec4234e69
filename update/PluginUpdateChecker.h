#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <optional>

/** The product website: the update document lives at its path "/plugin-version.json", and
    "Open Website" leads here when the document names no download address.
*/
extern const char* const productWebsiteUrl;

/** The host name shown in the default announcement sentence. */
extern const char* const productWebsiteHost;

enum class UpdateState : int
{
    Idle            = 0,
    Checking        = 1,
    UpdateAvailable = 2,
    NoUpdate        = 3,
    Failed          = 4
};

/** What the editor reads: one consistent snapshot of the published state. */
struct UpdateStatus
{
    UpdateState state = UpdateState::Idle;
    juce::String latestVersion, downloadUrl, releaseNotesUrl, message;
    juce::int64 lastUpdateCheckTimestamp = 0;
};

/** The judgement of one update document. */
struct UpdateInfo
{
    bool valid = false;
    bool updateAvailable = false;
    juce::String latestVersion, downloadUrl, releaseNotesUrl, message;
};

struct Version
{
    int major = 0, minor = 0, patch = 0;
};

/** One to three dot-separated decimal numbers; missing trailing fields read as 0. */
std::optional<Version> parseVersion (const juce::String& text);

/** True when a is newer than b. */
bool isNewer (const Version& a, const Version& b);

/** The trimmed candidate when it is an http or https address (scheme in any case), else fallback. */
juce::String chooseUrl (const juce::String& candidate, const juce::String& fallback);

/** Judges an update document against the running and the dismissed version. */
UpdateInfo evaluateDocument (const juce::String& body, const juce::String& currentVersion,
                             const juce::String& dismissedVersion, const juce::String& websiteUrl = productWebsiteUrl);

//==============================================================================
/** Checks the product website for a newer version on a thread of its own, at most once a day
    unless asked, and publishes the result for the editor to poll.
*/
class PluginUpdateChecker final : public juce::Thread
{
public:
    /** websiteUrl is the origin the document is fetched from; only tests pass another one. */
    explicit PluginUpdateChecker (const juce::String& currentVersion,
                                  const juce::String& websiteUrl = productWebsiteUrl);
    ~PluginUpdateChecker() override;

    void checkIfDue (juce::int64 nowMs);
    void checkNow (juce::int64 nowMs);
    void dismissCurrentUpdate();
    UpdateStatus getStatus() const;

    void run() override;

private:
    void startCheck (juce::int64 nowMs);

    const juce::String currentVersion;
    const juce::String websiteUrl;
    std::unique_ptr<juce::PropertiesFile> settingsFile;

    juce::CriticalSection statusLock;
    UpdateState state = UpdateState::Idle;
    juce::String latestVersion, downloadUrl, releaseNotesUrl, message;
    juce::int64 lastUpdateCheckTimestamp = 0;
    juce::String dismissedUpdateVersion;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginUpdateChecker)
};
