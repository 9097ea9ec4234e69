#include <gtest/gtest.h>

#include "update/UpdateDocument.h"

namespace
{
    // The address expected wherever a document gives no usable download address of its own.
    const juce::String website (productWebsiteUrl);

    // The sentence is written out here a second time, so a change of wording in
    // makeDefaultUpdateMessage fails until this copy is changed too. The version goes in as the
    // text it is given: "2" gives "Tessivo 2 is available", not "2.0.0".
    juce::String defaultMessage (const char* version)
    {
        return juce::String ("Tessivo ") + version + " is available. Visit tessivo.app to download.";
    }

    juce::String nested (int depth)
    {
        // The outer object is the first level.
        return R"({"latestVersion":"2.1","x":)" + juce::String::repeatedString ("[", depth - 1)
            + juce::String::repeatedString ("]", depth - 1) + "}";
    }
}

//==============================================================================
TEST (UpdateDocument, WebsiteConstantsAgree)
{
    // The prefix is compared with its case, so the constant has to be written in small letters.
    EXPECT_TRUE (website.startsWith ("https://"));
    // The host is kept as a constant of its own beside the full address. Taking the domain out of
    // the address shows that the two still name the same place when one of them is edited.
    EXPECT_EQ (juce::URL (website).getDomain(), juce::String (productWebsiteHost));
    EXPECT_EQ (makeDefaultUpdateMessage ("2.1.0"), defaultMessage ("2.1.0"));
}

TEST (UpdateDocument, VersionTexts)
{
    struct Case
    {
        const char* text;
        bool valid;
        int major, minor, patch;
    };

    const Case cases[] = {
        { "2", true, 2, 0, 0 },
        { "2.0", true, 2, 0, 0 },
        { "2.1.3", true, 2, 1, 3 },
        { "  2.1  ", true, 2, 1, 0 },
        { "2. 1 .3", true, 2, 1, 3 },   // each field is trimmed too
        { "007.08", true, 7, 8, 0 },
        { "2147483647", true, 2147483647, 0, 0 },
        { "0.0.0", true, 0, 0, 0 },
        { "", false, 0, 0, 0 },
        { "   ", false, 0, 0, 0 },
        { "v2.1", false, 0, 0, 0 },
        { "2.1.0.1", false, 0, 0, 0 },
        { "2..1", false, 0, 0, 0 },
        { "2.1.", false, 0, 0, 0 },
        { ".2", false, 0, 0, 0 },
        { "-1.0", false, 0, 0, 0 },
        { "+1.0", false, 0, 0, 0 },
        { "2.1-beta", false, 0, 0, 0 },
        { "2,1", false, 0, 0, 0 },
        { "1e3", false, 0, 0, 0 },
        { "2147483648", false, 0, 0, 0 },   // beyond a 32-bit signed field
        { "1.99999999999999999999", false, 0, 0, 0 },
        { "\xd9\xa2.\xd9\xa1", false, 0, 0, 0 },   // Arabic-Indic digits are not decimal digits here
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto version = parseVersion (juce::String::fromUTF8 (c.text));
        ASSERT_EQ (version.has_value(), c.valid);

        if (c.valid)
        {
            EXPECT_EQ (version->major, c.major);
            EXPECT_EQ (version->minor, c.minor);
            EXPECT_EQ (version->patch, c.patch);
        }
    }
}

TEST (UpdateDocument, VersionComparison)
{
    struct Case
    {
        Version a, b;
        bool newer;
    };

    const Case cases[] = {
        { { 2, 1, 0 }, { 2, 0, 0 }, true },
        { { 2, 0, 1 }, { 2, 0, 0 }, true },
        { { 3, 0, 0 }, { 2, 9, 9 }, true },
        { { 2, 10, 0 }, { 2, 9, 0 }, true },   // numbers, not texts
        { { 2, 0, 0 }, { 2, 0, 0 }, false },
        { { 1, 9, 9 }, { 2, 0, 0 }, false },
        { { 2, 0, 9 }, { 2, 1, 0 }, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isNewer (c.a, c.b), c.newer) << c.a.major << "." << c.a.minor << "." << c.a.patch;
}

TEST (UpdateDocument, UrlChoice)
{
    const juce::String fallback ("https://fallback.example");

    struct Case
    {
        const char* candidate;
        const char* chosen;
    };

    const Case cases[] = {
        { "https://example.com/get", "https://example.com/get" },
        { "http://example.com/get", "http://example.com/get" },
        { "HTTPS://EXAMPLE.COM/GET", "HTTPS://EXAMPLE.COM/GET" },
        { "Http://example.com", "Http://example.com" },
        { "  https://example.com/get \n", "https://example.com/get" },
        { "https://example.com/a?b=1&c=%20#d", "https://example.com/a?b=1&c=%20#d" },
        { "ftp://example.com/get", nullptr },
        { "example.com/get", nullptr },
        { "https:/example.com", nullptr },
        { "file:///etc/passwd", nullptr },
        { "javascript:alert(1)", nullptr },
        { "", nullptr },
        // Text that a shell would act on inside double quotes never passes.
        { "https://example.com/\"; touch /tmp/x; \"", nullptr },
        { "https://example.com/$(id)", nullptr },
        { "https://example.com/`id`", nullptr },
        { "https://example.com/a b", nullptr },
        { "https://example.com/a\\b", nullptr },
        { "https://example.com/\xc3\xa9", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.candidate);
        EXPECT_EQ (chooseUrl (juce::String::fromUTF8 (c.candidate), fallback),
                   c.chosen != nullptr ? juce::String (c.chosen) : fallback);
    }
}

//==============================================================================
TEST (UpdateDocument, Documents)
{
    struct Case
    {
        const char* name;
        const char* body;
        bool valid, available;
        const char* latest = "";
        const char* download = nullptr;   // nullptr: the product website
        const char* notes = nullptr;      // nullptr: the download address
        const char* message = nullptr;    // nullptr: the default sentence
        const char* dismissed = "";
        const char* current = "2.0.0";
    };

    const Case cases[] = {
        { "only latestVersion, newer", R"({"latestVersion":"2.1"})", true, true, "2.1" },
        { "2.0 reads as 2.0.0", R"({"latestVersion":"2.0"})", true, false, "2.0" },
        { "2 reads as 2.0.0", R"({"latestVersion":"2"})", true, false, "2" },
        { "older", R"({"latestVersion":"1.9.9"})", true, false, "1.9.9" },
        { "newer patch", R"({"latestVersion":"2.0.1"})", true, true, "2.0.1" },
        { "numbers compare as numbers", R"({"latestVersion":"2.10.0"})", true, true, "2.10.0", nullptr, nullptr, nullptr, "", "2.9.0" },
        { "trimmed", "{\"latestVersion\":\"  2.1 \\t\"}", true, true, "2.1" },

        { "enabled false publishes the texts", R"({"latestVersion":"2.1","enabled":false})", true, false, "2.1" },
        { "enabled true", R"({"latestVersion":"2.1","enabled":true})", true, true, "2.1" },
        { "enabled null counts as absent", R"({"latestVersion":"2.1","enabled":null})", true, true, "2.1" },
        { "enabled 0", R"({"latestVersion":"2.1","enabled":0})", true, false, "2.1" },
        { "enabled as the text false", R"({"latestVersion":"2.1","enabled":"false"})", true, false, "2.1" },

        { "latestVersion as the number 3", R"({"latestVersion":3})", true, true, "3" },
        { "latestVersion as the number 2.1", R"({"latestVersion":2.1})", true, true, "2.1" },
        { "latestVersion as the number 2", R"({"latestVersion":2})", true, false, "2" },
        { "latestVersion true reads as 1", R"({"latestVersion":true})", true, false, "1" },
        { "latestVersion beyond 32 bits", R"({"latestVersion":3000000000})", false, false },
        { "latestVersion as an object", R"({"latestVersion":{"v":"2.1"}})", false, false },
        { "latestVersion as an array", R"({"latestVersion":["2.1"]})", false, false },
        { "latestVersion null", R"({"latestVersion":null})", false, false },
        { "latestVersion absent", R"({"downloadUrl":"https://example.com"})", false, false },
        { "running version invalid", R"({"latestVersion":"2.1"})", false, false, "", nullptr, nullptr, nullptr, "", "dev" },

        { "capital scheme passes", R"({"latestVersion":"2.1","downloadUrl":"HTTPS://EXAMPLE.COM/get"})", true, true, "2.1", "HTTPS://EXAMPLE.COM/get" },
        { "ftp falls back", R"({"latestVersion":"2.1","downloadUrl":"ftp://example.com/get"})", true, true, "2.1" },
        { "no scheme falls back", R"({"latestVersion":"2.1","downloadUrl":"example.com/get"})", true, true, "2.1" },
        { "download as a number falls back", R"({"latestVersion":"2.1","downloadUrl":42})", true, true, "2.1" },
        { "notes absent take the download", R"({"latestVersion":"2.1","downloadUrl":"https://example.com/get"})", true, true, "2.1", "https://example.com/get" },
        { "ftp notes take the download", R"({"latestVersion":"2.1","downloadUrl":"https://example.com/get","releaseNotesUrl":"ftp://x"})", true, true, "2.1", "https://example.com/get" },
        { "notes kept", R"({"latestVersion":"2.1","releaseNotesUrl":"https://example.com/notes"})", true, true, "2.1", nullptr, "https://example.com/notes" },

        { "message trimmed", R"({"latestVersion":"2.1","message":"  Big news  "})", true, true, "2.1", nullptr, nullptr, "Big news" },
        { "empty message gives the sentence", R"({"latestVersion":"2.1","message":"   "})", true, true, "2.1" },
        { "other keys ignored", R"({"latestVersion":"2.1","minimumRecommendedVersion":"9.9","extra":[1,{"a":null}]})", true, true, "2.1" },

        { "dismissed hides it", R"({"latestVersion":"2.1"})", true, false, "2.1", nullptr, nullptr, nullptr, "2.1" },
        { "dismissed is trimmed", R"({"latestVersion":"2.1"})", true, false, "2.1", nullptr, nullptr, nullptr, " 2.1 " },
        { "dismissed 2.1 does not hide 2.1.0", R"({"latestVersion":"2.1.0"})", true, true, "2.1.0", nullptr, nullptr, nullptr, "2.1" },
        { "dismissed 2.1 does not hide 2.2", R"({"latestVersion":"2.2"})", true, true, "2.2", nullptr, nullptr, nullptr, "2.1" },

        { "empty body", "", false, false },
        { "null", "null", false, false },
        { "an array", R"([{"latestVersion":"2.1"}])", false, false },
        { "a text", R"("2.1")", false, false },
        { "a number", "2.1", false, false },
        { "html", "<html><body>Not found</body></html>", false, false },
        { "truncated", R"({"latestVersion":"2.1")", false, false },
        // The framework's parser reads the first object and never looks past it.
        { "trailing text", R"({"latestVersion":"2.1"} and more)", true, true, "2.1" },
        { "trailing second object", R"({"latestVersion":"2.1"} {"latestVersion":"9.9"})", true, true, "2.1" },
        { "trailing minus sign", R"({"latestVersion":"2.1"}-)", true, true, "2.1" },
        { "trailing open brackets", "{\"latestVersion\":\"2.1\"}\n[[[[[[[[[[[[[[[[[[[[", true, true, "2.1" },
        { "trailing text after an older version", R"({"latestVersion":"1.9"} and more)", true, false, "1.9" },
        { "huge integer before trailing text", R"({"latestVersion":"2.1","n":9999999999999999999} x)", false, false },

        // Values in single quotes read as in double quotes; names must stay in double quotes.
        { "single quotes", R"({"latestVersion":'2.1'})", true, true, "2.1" },
        { "single-quoted message", R"({"latestVersion":'2.1',"message":'Say "hi", it\'s \"out\"\n'})", true, true, "2.1", nullptr, nullptr, "Say \"hi\", it's \"out\"" },
        { "single-quoted address", R"({"latestVersion":"2.1","downloadUrl":'https://example.com/get'})", true, true, "2.1", "https://example.com/get" },
        { "single-quoted name", R"({'latestVersion':'2.1'})", false, false },
        { "single quote left open", R"({"latestVersion":'2.1})", false, false },
        { "single quote closing a double quote", R"({"latestVersion":"2.1'})", false, false },
        { "unknown escape in single quotes", R"({"latestVersion":'2.1',"message":'\x'})", false, false },
        { "empty key", R"({"":1,"latestVersion":"2.1"})", false, false },
        { "ends in a minus sign", R"({"latestVersion":"2.1","n":-)", false, false },
        { "integer of 18 digits", R"({"latestVersion":"2.1","n":123456789012345678})", true, true, "2.1" },
        { "integer of 19 digits", R"({"latestVersion":"2.1","n":9999999999999999999})", false, false },
        { "long fraction and exponent", R"({"latestVersion":"2.1","n":-0.12345678901234567890123e-999999})", true, true, "2.1" },
        { "exponent of 7 digits", R"({"latestVersion":"2.1","n":1e1234567})", false, false },
        { "escapes", R"({"latestVersion":"2.1","message":"a\"b\\c\/\b\f\n\r\t\u00e9"})", true, true, "2.1", nullptr, nullptr, "a\"b\\c/\b\f\n\r\t\xc3\xa9" },
        { "raw control character", "{\"latestVersion\":\"2.1\",\"message\":\"a\x01z\"}", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto info = evaluateDocument (juce::String::fromUTF8 (c.body), c.current, c.dismissed);

        EXPECT_EQ (info.valid, c.valid);
        EXPECT_EQ (info.updateAvailable, c.available);

        if (! c.valid)
        {
            EXPECT_TRUE (info.latestVersion.isEmpty() && info.downloadUrl.isEmpty()
                         && info.releaseNotesUrl.isEmpty() && info.message.isEmpty());
            continue;
        }

        const auto download = c.download != nullptr ? juce::String (c.download) : website;
        EXPECT_EQ (info.latestVersion, juce::String (c.latest));
        EXPECT_EQ (info.downloadUrl, download);
        EXPECT_EQ (info.releaseNotesUrl, c.notes != nullptr ? juce::String (c.notes) : download);
        EXPECT_EQ (info.message, c.message != nullptr ? juce::String::fromUTF8 (c.message) : defaultMessage (c.latest));
    }
}

// Takes bad version texts through a whole document. The JSON is written by the framework itself
// and is therefore well formed, which leaves the version as the reason for the refusal.
TEST (UpdateDocument, InvalidVersionTextsFail)
{
    for (const auto* text : { "v2.1", "2.1.0.1", "2..1", "-1.0", "", "   ", "2.1-beta", "2147483648" })
    {
        SCOPED_TRACE (text);
        // The object is reference counted. The var made from it below takes it over and frees it
        // at the end of that statement, so it must not be deleted here.
        auto* object = new juce::DynamicObject();
        object->setProperty ("latestVersion", text);
        EXPECT_FALSE (evaluateDocument (juce::JSON::toString (juce::var (object)), "2.0.0", {}).valid);
    }
}

// The limit counts the outer object as a level. A document at exactly maxDocumentNesting is read
// and gives an update, and one more level makes the same document invalid.
TEST (UpdateDocument, NestingIsLimited)
{
    EXPECT_TRUE (evaluateDocument (nested (maxDocumentNesting), "2.0.0", {}).updateAvailable);
    EXPECT_FALSE (evaluateDocument (nested (maxDocumentNesting + 1), "2.0.0", {}).valid);

    // Deep enough to exhaust any thread's stack if it were parsed by recursion.
    const auto deep = juce::String::repeatedString ("[", 200000);
    // Neither of the array texts has an object at its root and the last text is never closed, so
    // the answer false is no surprise. What matters is that the calls return at all: a stack
    // overflow would end the whole test program, not just this test.
    EXPECT_FALSE (evaluateDocument (deep, "2.0.0", {}).valid);
    EXPECT_FALSE (evaluateDocument (deep + juce::String::repeatedString ("]", 200000), "2.0.0", {}).valid);
    EXPECT_FALSE (evaluateDocument (juce::String::repeatedString (R"({"a":)", 200000), "2.0.0", {}).valid);

    // Text after the document is never parsed: it may be as deep as it likes, the document may not.
    EXPECT_TRUE (evaluateDocument (nested (maxDocumentNesting) + deep, "2.0.0", {}).updateAvailable);
    // Trailing text is ignored, but it does not excuse a document that is too deep by itself.
    EXPECT_FALSE (evaluateDocument (nested (maxDocumentNesting + 1) + " and more", "2.0.0", {}).valid);
}

TEST (UpdateDocument, ReadableJsonAgreesWithTheParserOnObjects)
{
    // Whatever the shape check lets through, the framework's parser must read as the same kind of value.
    const char* accepted[] = {
        R"({})",
        R"([])",
        R"({"a":[1,2.5,-3e2,true,false,null,"x"],"b":{"c":{}}})",
        " \t\r\n{ \"a\" : 1 } \n",
        R"({"a":"\u0041\ud83d\ude00"})",
        R"(0)",
        R"("text")",
        R"({"a":'x',"b":['it\'s','"',"'"]})",
        R"([1] [2])",
        R"({}x)",
        R"([]-)",
        R"({"a":1} {)",
    };

    for (const auto* text : accepted)
    {
        SCOPED_TRACE (text);
        EXPECT_TRUE (isReadableJson (text));
        juce::var parsed;
        const auto result = juce::JSON::parse (juce::String (text), parsed);

        if (juce::String (text).trim().startsWithChar ('{') || juce::String (text).trim().startsWithChar ('['))
        {
            EXPECT_TRUE (result.wasOk());
        }
    }

    for (const auto* text : { "{", "}", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "[01]", "[1.]", "[.5]", "[1e]", "[+1]",
                              "[-]", "[tru]", "[nul]", "[truex]", "[\"\\x\"]", "[\"\\u12G4\"]", "[\"open]", "{'a':1}",
                              "['open]", "['\\x']", "[\"\\'\"]", "0 x", "\"a\" x" })
    {
        SCOPED_TRACE (text);
        EXPECT_FALSE (isReadableJson (text));
    }
}
