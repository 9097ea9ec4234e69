// The update document's judging, fed arbitrary bytes as the body of an answer: nothing may
// crash, hang or read out of bounds, and every judgement must keep the rules the editor relies on.
#include "update/UpdateDocument.h"

#include <algorithm>
#include <cstdlib>

namespace
{
    void require (bool condition)
    {
        if (! condition)
            std::abort();
    }

    bool isSafeAddress (const juce::String& url)
    {
        return chooseUrl (url, {}) == url;
    }

    void checkJudgement (const UpdateInfo& info, const juce::String& dismissed)
    {
        if (! info.valid)
        {
            require (! info.updateAvailable);
            require (info.latestVersion.isEmpty() && info.downloadUrl.isEmpty()
                     && info.releaseNotesUrl.isEmpty() && info.message.isEmpty());
            return;
        }

        const auto latest = parseVersion (info.latestVersion);
        require (latest.has_value());
        require (info.latestVersion == info.latestVersion.trim());
        require (info.message.isNotEmpty());
        require (isSafeAddress (info.downloadUrl) || info.downloadUrl == productWebsiteUrl);
        require (isSafeAddress (info.releaseNotesUrl) || info.releaseNotesUrl == info.downloadUrl);

        if (info.updateAvailable)
            require (isNewer (*latest, Version { 2, 0, 0 }) && info.latestVersion != dismissed.trim());
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Decoded as the checker decodes an answer's body, through a stream.
    juce::MemoryInputStream answer (data, std::min (size, (size_t) (1 << 20)), false);
    const auto body = answer.readEntireStreamAsString();

    const auto judged = evaluateDocument (body, "2.0.0", {});
    checkJudgement (judged, {});

    if (judged.valid)
    {
        // Dismissing the announced version hides it and changes nothing else.
        const auto dismissed = evaluateDocument (body, "2.0.0", judged.latestVersion);
        checkJudgement (dismissed, judged.latestVersion);
        require (dismissed.valid && ! dismissed.updateAvailable);
        require (dismissed.downloadUrl == judged.downloadUrl);

        // A message given as an object reads as "Object 0x" and the object's address, which
        // differs from one parse to the next.
        if (! juce::JSON::parse (body)["message"].isObject())
            require (dismissed.message == judged.message);
    }

    // The same text as a version and as an address.
    if (const auto version = parseVersion (body))
        require (version->major >= 0 && version->minor >= 0 && version->patch >= 0);

    const auto url = chooseUrl (body, "fallback");
    require (url == "fallback" || url == body.trim());

    return 0;
}
