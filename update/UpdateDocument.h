#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** The product website: the update document lives at its path "/plugin-version.json", and
    "Open Website" leads here when the document names no download address.
*/
extern const char* const productWebsiteUrl;

/** The host name shown in the default announcement sentence. */
extern const char* const productWebsiteHost;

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

/** One to three dot-separated decimal numbers; missing trailing fields read as 0. A field
    beyond the range of a 32-bit signed integer makes the text invalid.
*/
std::optional<Version> parseVersion (const juce::String& text);

/** True when a is newer than b. */
bool isNewer (const Version& a, const Version& b);

/** The trimmed candidate when it is an http or https address (scheme in any case) made only
    of the characters a URL may carry, else fallback.

    The browser is started through a shell on some systems, so an address carrying quotes,
    spaces, back-slashes or '$' never leaves here.
*/
juce::String chooseUrl (const juce::String& candidate, const juce::String& fallback);

/** "Tessivo <version> is available. Visit <host> to download." */
juce::String makeDefaultUpdateMessage (const juce::String& version);

/** The deepest nesting of arrays and objects a document may have. */
constexpr int maxDocumentNesting = 64;

/** True when the text is one JSON value (RFC 8259), nested at most maxDocumentNesting deep,
    whose numbers have at most 18 integer digits and at most 6 significant exponent digits.
    Two things juce::JSON::parse takes harmlessly pass too: values in single quotes, and any
    text after a top-level object or array, which that parser never reads.

    juce::JSON::parse recurses once per level, accumulates integers and exponents without
    overflow checks and may read past the end of a text that ends in a minus sign; inside
    this subset it does none of these.
*/
bool isReadableJson (const juce::String& text);

/** Judges an update document against the running and the dismissed version. */
UpdateInfo evaluateDocument (const juce::String& body, const juce::String& currentVersion,
                             const juce::String& dismissedVersion, const juce::String& websiteUrl = productWebsiteUrl);
