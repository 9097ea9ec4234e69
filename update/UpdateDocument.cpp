#include "UpdateDocument.h"

#include <limits>
#include <vector>

const char* const productWebsiteUrl = "https://tessivo.app";
const char* const productWebsiteHost = "tessivo.app";

namespace
{
    // Takes ASCII digits only, so a sign, a letter or an inner space gives nullopt. Leading zeros
    // are accepted: "007" reads as 7.
    std::optional<int> parseVersionField (const juce::String& field)
    {
        if (field.isEmpty())
            return std::nullopt;

        juce::int64 value = 0;

        for (auto p = field.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            if (c < '0' || c > '9')
                return std::nullopt;

            value = value * 10 + (c - '0');

            // Testing after each digit keeps value at or below 2147483647 before the next
            // multiplication, so the 64-bit arithmetic cannot overflow. "2147483648" is refused at
            // its last digit.
            if (value > std::numeric_limits<int>::max())
                return std::nullopt;
        }

        return (int) value;
    }

    bool isUrlCharacter (juce::juce_wchar c)
    {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            return true;

        // RFC 3986 unreserved, reserved and '%', less '$', which a shell expands inside quotes.
        return juce::String ("-._~:/?#[]@!&'()*+,;=%").containsChar (c);
    }

    // Letters outside ASCII fail and have to arrive percent-encoded. Empty text passes, which is
    // harmless to chooseUrl because it asks for a scheme first.
    bool isUrlText (const juce::String& text)
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            if (! isUrlCharacter (p.getAndAdvance()))
                return false;

        return true;
    }

    //==============================================================================
    /** A JSON reader that only says yes or no, iteratively, so no input can make it recurse. */
    class JsonShapeCheck
    {
    public:
        // p points into the string's own storage, so the string must outlive the checker.
        explicit JsonShapeCheck (const juce::String& text) : p (text.getCharPointer()) {}

        bool check()
        {
            enum class Expect
            {
                value,
                valueOrClose,
                key,
                keyOrClose,
                afterValue
            };
            std::vector<char> open;
            auto expect = Expect::value;

            skipWhitespace();
            const auto topLevelIsContainer = *p == '{' || *p == '[';

            for (;;)
            {
                skipWhitespace();
                const auto c = *p;

                switch (expect)
                {
                    case Expect::valueOrClose:
                        if (c == ']')
                        {
                            ++p;
                            open.pop_back();
                            expect = Expect::afterValue;
                            break;
                        }

                        [[fallthrough]];

                    case Expect::value:
                        if (c == '{' || c == '[')
                        {
                            if ((int) open.size() >= maxDocumentNesting)
                                return false;

                            ++p;
                            open.push_back ((char) c);
                            expect = c == '{' ? Expect::keyOrClose : Expect::valueOrClose;
                            break;
                        }

                        if (! readScalar())
                            return false;

                        expect = Expect::afterValue;
                        break;

                    case Expect::keyOrClose:
                        if (c == '}')
                        {
                            ++p;
                            open.pop_back();
                            expect = Expect::afterValue;
                            break;
                        }

                        [[fallthrough]];

                    case Expect::key:
                        // Names only in double quotes, as the framework's parser wants them.
                        if (c != '"')
                            return false;

                        ++p;

                        if (! readStringBody ('"'))
                            return false;

                        skipWhitespace();

                        if (*p != ':')
                            return false;

                        ++p;
                        expect = Expect::value;
                        break;

                    case Expect::afterValue:
                        // The framework's parser reads one object or array and stops at its end:
                        // whatever follows it is never read.
                        if (open.empty())
                            return topLevelIsContainer || c == 0;

                        if (c == ',')
                        {
                            ++p;
                            expect = open.back() == '{' ? Expect::key : Expect::value;
                        }
                        else if ((c == '}' && open.back() == '{') || (c == ']' && open.back() == '['))
                        {
                            ++p;
                            open.pop_back();
                        }
                        else
                        {
                            return false;
                        }

                        break;
                }
            }
        }

    private:
        static bool isDigit (juce::juce_wchar c) { return c >= '0' && c <= '9'; }

        void skipWhitespace()
        {
            while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
                ++p;
        }

        bool readLiteral (const char* word)
        {
            // Matching on a copy leaves p in place after a failure, so readScalar can try the next
            // word. Only the prefix is compared: "truex" succeeds here and is then refused by
            // check at the 'x'.
            auto q = p;

            for (; *word != 0; ++word, ++q)
                if (*q != (juce::juce_wchar) *word)
                    return false;

            p = q;
            return true;
        }

        bool readScalar()
        {
            const auto c = *p;

            // The framework's parser also reads values in single quotes, the same way.
            if (c == '"' || c == '\'')
            {
                ++p;
                return readStringBody (c);
            }

            if (c == '-' || isDigit (c))
                return readNumber();

            return readLiteral ("true") || readLiteral ("false") || readLiteral ("null");
        }

        /** The rest of a string after its opening quote. Besides the standard escapes, a
            single-quoted string may escape its own quote.
        */
        bool readStringBody (juce::juce_wchar quote)
        {
            for (;;)
            {
                // This also steps over the terminating zero, so every path that sees a zero must
                // return at once instead of reading further.
                const auto c = p.getAndAdvance();

                if (c == quote)
                    return true;

                if (c < 0x20)
                    return false;   // the end of the text or a raw control character

                if (c == '\\')
                {
                    const auto escaped = p.getAndAdvance();

                    if (escaped == 'u')
                    {
                        // Zero is not a hex digit, so a text that ends inside the escape stops the
                        // loop at the terminator.
                        for (int i = 0; i < 4; ++i)
                            if (juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance()) < 0)
                                return false;
                    }
                    else if (escaped == 0 || ! (escaped == quote || juce::String ("\"\\/bfnrt").containsChar (escaped)))
                    {
                        return false;
                    }
                }
            }
        }

        int readDigits()
        {
            int count = 0;

            while (isDigit (*p))
            {
                ++p;
                ++count;
            }

            return count;
        }

        bool readNumber()
        {
            if (*p == '-')
                ++p;

            // A leading zero stands alone as the integer part. In "01" the 1 is left unread, and
            // check refuses it as neither a comma nor a closing bracket.
            if (*p == '0')
            {
                ++p;
            }
            else
            {
                // Eighteen digits reach at most 999999999999999999, which fits a signed 64-bit
                // integer, whereas some 19-digit numbers do not.
                const auto integerDigits = readDigits();

                if (integerDigits == 0 || integerDigits > 18)
                    return false;
            }

            if (*p == '.')
            {
                ++p;

                // At least one digit must follow the point, so "1." fails. The number of fraction
                // digits is not limited.
                if (readDigits() == 0)
                    return false;
            }

            if (*p == 'e' || *p == 'E')
            {
                ++p;

                if (*p == '+' || *p == '-')
                    ++p;

                // digits counts every exponent digit, significant only those from the first
                // non-zero one on. "1e0000005" has seven digits but one significant and passes,
                // "1e1000000" has seven significant and fails, and "1e" fails for having none.
                int digits = 0, significant = 0;

                for (; isDigit (*p); ++p, ++digits)
                    if (significant > 0 || *p != '0')
                        ++significant;

                if (digits == 0 || significant > 6)
                    return false;
            }

            return true;
        }

        juce::String::CharPointerType p;
    };

    /** The value's text, trimmed; empty when the key is absent, void or undefined. */
    juce::String readText (const juce::DynamicObject& object, const juce::Identifier& key)
    {
        // A JSON null arrives as a void var and so reads like a missing key. Numbers are converted
        // to text: 2 gives "2".
        const auto& value = object.getProperty (key);

        if (value.isVoid() || value.isUndefined())
            return {};

        return value.toString().trim();
    }
}

//==============================================================================
std::optional<Version> parseVersion (const juce::String& text)
{
    // Empty fields stay in the list ("2..1" has three), so they are refused one by one.
    const auto parts = juce::StringArray::fromTokens (text.trim(), ".", "");

    if (parts.isEmpty() || parts.size() > 3)
        return std::nullopt;

    // The zeros stand in for missing trailing fields, so "2.1" becomes 2, 1, 0 and compares equal
    // to "2.1.0".
    int fields[3] = {};

    for (int i = 0; i < parts.size(); ++i)
    {
        const auto field = parseVersionField (parts[i].trim());

        if (! field)
            return std::nullopt;

        fields[i] = *field;
    }

    return Version { fields[0], fields[1], fields[2] };
}

bool isNewer (const Version& a, const Version& b)
{
    if (a.major != b.major)
        return a.major > b.major;
    if (a.minor != b.minor)
        return a.minor > b.minor;
    return a.patch > b.patch;
}

juce::String chooseUrl (const juce::String& candidate, const juce::String& fallback)
{
    const auto trimmed = candidate.trim();

    if ((trimmed.startsWithIgnoreCase ("https://") || trimmed.startsWithIgnoreCase ("http://"))
        && isUrlText (trimmed))
        return trimmed;

    return fallback;
}

juce::String makeDefaultUpdateMessage (const juce::String& version)
{
    return "Tessivo " + version + " is available. Visit " + juce::String (productWebsiteHost) + " to download.";
}

bool isReadableJson (const juce::String& text)
{
    return JsonShapeCheck (text).check();
}

UpdateInfo evaluateDocument (const juce::String& body, const juce::String& currentVersion,
                             const juce::String& dismissedVersion, const juce::String& websiteUrl)
{
    UpdateInfo info;

    if (! isReadableJson (body))
        return info;

    const auto document = juce::JSON::parse (body);
    const auto* object = document.getDynamicObject();

    if (object == nullptr)
        return info;

    const auto& enabledValue = object->getProperty ("enabled");
    const auto enabled = enabledValue.isVoid() || enabledValue.isUndefined() || (bool) enabledValue;

    const auto latestText = readText (*object, "latestVersion");

    if (latestText.isEmpty())
        return info;

    const auto latest = parseVersion (latestText);
    const auto current = parseVersion (currentVersion);

    if (! latest || ! current)
        return info;

    info.valid = true;
    info.latestVersion = latestText;
    info.downloadUrl = chooseUrl (readText (*object, "downloadUrl"), websiteUrl);
    info.releaseNotesUrl = chooseUrl (readText (*object, "releaseNotesUrl"), info.downloadUrl);

    const auto message = readText (*object, "message");
    info.message = message.isNotEmpty() ? message : makeDefaultUpdateMessage (latestText);

    info.updateAvailable = enabled
        && latestText != dismissedVersion.trim()
        && isNewer (*latest, *current);
    return info;
}
