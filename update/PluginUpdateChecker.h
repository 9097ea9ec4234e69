#pragma once

#include "UpdateDocument.h"
#include "UpdateSettingsStore.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <optional>

enum class UpdateState : int
{
    Idle = 0,
    Checking = 1,
    UpdateAvailable = 2,
    NoUpdate = 3,
    Failed = 4
};

/** What the editor reads: one consistent snapshot of the published state. */
struct UpdateStatus
{
    UpdateState state = UpdateState::Idle;
    juce::String latestVersion, downloadUrl, releaseNotesUrl, message;
    juce::int64 lastUpdateCheckTimestamp = 0;
};

/** Starts the thread; if its previous run is still returning, waits up to waitMs for it to end
    and starts it then. False when the thread could not be started.
*/
bool startThreadWhenFree (juce::Thread& thread, int waitMs);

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

    static constexpr juce::int64 checkIntervalMs = 24 * 60 * 60 * 1000;
    static constexpr int connectionTimeoutMs = 6000;
    static constexpr int maxRedirects = 3;

    /** Larger bodies are not read to the end and count as no document. */
    static constexpr int maxDocumentBytes = 1024 * 1024;

private:
    void startCheck (juce::int64 nowMs);
    std::optional<juce::String> fetchDocument();
    void publish (const std::optional<UpdateInfo>& info);

    const juce::String currentVersion;
    const juce::String documentUrl;
    UpdateSettingsStore settingsStore;

    // The request in flight, so that the destructor can cancel it instead of waiting out its time-out.
    juce::CriticalSection requestLock;
    juce::WebInputStream* activeRequest = nullptr;

    juce::CriticalSection statusLock;
    UpdateState state = UpdateState::Idle;
    juce::String latestVersion, downloadUrl, releaseNotesUrl, message;
    juce::int64 lastUpdateCheckTimestamp = 0;
    juce::String dismissedUpdateVersion;
    bool checkRunning = false;   // started and not yet published, even if Dismiss has changed the state since

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginUpdateChecker)
};
