/*
 * Turns the text of a pairing link into a checked target. Each test returns through fail(), which
 * stores the reason when the caller wants it, and the target is handed back only after host, port,
 * session and token have all passed.
 */
#include "PairingTarget.h"

std::optional<PairingTarget> PairingTarget::fromLink (const juce::String& link, juce::String* error)
{
    const auto fail = [error] (const juce::String& why) -> std::optional<PairingTarget>
    {
        if (error != nullptr)
            *error = why;

        return std::nullopt;
    };

    const juce::String prefix ("tessivo://pair?");

    if (! link.startsWith (prefix))
        return fail ("not a Tessivo pairing link (it must begin with " + prefix + ")");

    juce::StringPairArray fields;

    // A field given twice keeps its last value, and an absent one reads as empty, which the tests
    // below refuse.
    for (const auto& pair : juce::StringArray::fromTokens (link.substring (prefix.length()), "&", ""))
        fields.set (pair.upToFirstOccurrenceOf ("=", false, false), pair.fromFirstOccurrenceOf ("=", false, false));

    if (fields["v"] != "1")
        return fail ("unsupported pairing link version \"" + fields["v"] + "\"");

    PairingTarget target;
    target.host = fields["host"];
    target.token = fields["token"];

    const auto port = fields["port"];
    const auto session = fields["session"];

    if (target.host.isEmpty() || target.host == "Port in use!")
        return fail ("the link names no usable host (\"" + target.host + "\"): is another Tessivo holding the port?");

    if (! port.containsOnly ("0123456789") || port.isEmpty() || port.getIntValue() < 1 || port.getIntValue() > 65535)
        return fail ("bad port \"" + port + "\"");

    // The length limit comes before the conversion, so the number cannot overflow: 65534 passes,
    // 65535 and 100000 do not.
    if (! session.containsOnly ("0123456789") || session.isEmpty() || session.length() > 5 || session.getIntValue() > 65534)
        return fail ("bad session number \"" + session + "\"");

    if (target.token.length() != 8 || ! target.token.containsOnly ("0123456789abcdef"))
        return fail ("bad code \"" + target.token + "\" (eight digits 0-9, a-f)");

    target.port = port.getIntValue();
    target.session = session.getIntValue();
    return target;
}
