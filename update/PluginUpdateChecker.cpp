#include "PluginUpdateChecker.h"

PluginUpdateChecker::PluginUpdateChecker (const juce::String& version, const juce::String& websiteUrl)
    : juce::Thread ("TessivoPluginUpdateChecker"),
      currentVersion (version),
      documentUrl (websiteUrl.trimCharactersAtEnd ("/") + "/plugin-version.json")
{
    lastUpdateCheckTimestamp = settingsStore.readLastUpdateCheckTimestamp();
    dismissedUpdateVersion = settingsStore.readDismissedUpdateVersion();
}

PluginUpdateChecker::~PluginUpdateChecker()
{
    signalThreadShouldExit();

    {
        const juce::ScopedLock sl (requestLock);

        if (activeRequest != nullptr)
            activeRequest->cancel();
    }

    stopThread (3000);
}

bool startThreadWhenFree (juce::Thread& thread, int waitMs)
{
    // A run that has published may not have returned yet, and juce::Thread refuses to start
    // until it has: wait for that, so the new run is never lost.
    if (thread.startThread())
        return true;

    return thread.waitForThreadToExit (waitMs) && thread.startThread();
}

//==============================================================================
void PluginUpdateChecker::checkIfDue (juce::int64 nowMs)
{
    {
        const juce::ScopedLock sl (statusLock);

        if (checkRunning)
            return;

        const auto due = lastUpdateCheckTimestamp <= 0
            || (nowMs >= lastUpdateCheckTimestamp && nowMs - lastUpdateCheckTimestamp >= checkIntervalMs);
        if (! due)
            return;
    }

    startCheck (nowMs);
}

void PluginUpdateChecker::checkNow (juce::int64 nowMs)
{
    {
        const juce::ScopedLock sl (statusLock);

        if (checkRunning)
            return;
    }

    startCheck (nowMs);
}

void PluginUpdateChecker::dismissCurrentUpdate()
{
    juce::String dismissed;

    {
        const juce::ScopedLock sl (statusLock);
        state = UpdateState::NoUpdate;
        dismissed = latestVersion.trim();

        if (dismissed.isEmpty())
            return;

        dismissedUpdateVersion = dismissed;
    }

    settingsStore.writeDismissedUpdateVersion (dismissed);
}

UpdateStatus PluginUpdateChecker::getStatus() const
{
    const juce::ScopedLock sl (statusLock);

    UpdateStatus status;
    status.state = state;
    status.latestVersion = latestVersion;
    status.downloadUrl = downloadUrl;
    status.releaseNotesUrl = releaseNotesUrl;
    status.message = message;
    status.lastUpdateCheckTimestamp = lastUpdateCheckTimestamp;
    return status;
}

//==============================================================================
void PluginUpdateChecker::startCheck (juce::int64 nowMs)
{
    {
        const juce::ScopedLock sl (statusLock);
        state = UpdateState::Checking;
        latestVersion = {};
        downloadUrl = {};
        releaseNotesUrl = {};
        message = {};
        lastUpdateCheckTimestamp = nowMs;
        checkRunning = true;
    }

    settingsStore.writeLastUpdateCheckTimestamp (nowMs);

    if (! startThreadWhenFree (*this, 2000))
        publish (std::nullopt);
}

void PluginUpdateChecker::run()
{
    std::optional<UpdateInfo> info;

    if (! threadShouldExit())
    {
        if (const auto body = fetchDocument())
        {
            juce::String dismissed;

            {
                const juce::ScopedLock sl (statusLock);
                dismissed = dismissedUpdateVersion;
            }

            info = evaluateDocument (*body, currentVersion, dismissed);
        }
    }

    publish (info);
}

std::optional<juce::String> PluginUpdateChecker::fetchDocument()
{
    // The stream juce::URL::createInputStream would open (a GET with the time-out and the
    // redirect limit), held where the destructor can cancel it: a slow server must not outlast
    // the editor.
    juce::WebInputStream stream (juce::URL (documentUrl), false);
    stream.withConnectionTimeout (connectionTimeoutMs);
    stream.withNumRedirectsToFollow (maxRedirects);

    {
        const juce::ScopedLock sl (requestLock);
        activeRequest = &stream;
    }

    std::optional<juce::String> body;

    if (! threadShouldExit() && stream.connect (nullptr) && ! stream.isError())
    {
        const auto statusCode = stream.getStatusCode();

        // Reading stops one byte past the limit, and the source's announced length can't make
        // the buffer grow beyond it either.
        juce::SubregionStream limited (&stream, 0, maxDocumentBytes + 1, false);
        auto text = limited.readEntireStreamAsString();

        const auto complete = ! stream.isError() && limited.getPosition() <= maxDocumentBytes;
        const auto success = statusCode == 0 || (statusCode >= 200 && statusCode <= 299);

        if (complete && success && ! threadShouldExit())
            body = std::move (text);
    }

    {
        const juce::ScopedLock sl (requestLock);
        activeRequest = nullptr;
    }

    return body;
}

void PluginUpdateChecker::publish (const std::optional<UpdateInfo>& info)
{
    const juce::ScopedLock sl (statusLock);
    checkRunning = false;

    if (threadShouldExit())
        return;

    if (! info.has_value() || ! info->valid)
    {
        state = UpdateState::Failed;
        return;
    }

    latestVersion = info->latestVersion;
    downloadUrl = info->downloadUrl;
    releaseNotesUrl = info->releaseNotesUrl;
    message = info->message;
    state = info->updateAvailable ? UpdateState::UpdateAvailable : UpdateState::NoUpdate;
}
