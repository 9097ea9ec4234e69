#include "PairingCredentials.h"

#include "SecureRandom.h"

#include "protocol/PairingLink.h"

namespace
{
    template <typename Value>
    Value randomBits()
    {
        Value v {};

        // No supported system lacks a secure source; should one fail, the credentials must
        // still not be predictable (all zeros would pair anyone).
        if (! SecureRandom::fill (&v, sizeof (v)))
            juce::Random::getSystemRandom().fillBitsRandomly (&v, sizeof (v));

        return v;
    }
}

namespace PairingCredentials
{

    Credentials Credentials::draw()
    {
        Credentials c;

        for (;;)
        {
            if (const auto session = sessionIdFromBits (randomBits<uint16_t>()))
            {
                c.sessionId = *session;
                break;
            }
        }

        c.token = tokenFromBits (randomBits<uint32_t>());
        return c;
    }

    std::optional<uint16_t> sessionIdFromBits (uint16_t bits)
    {
        if (bits > Protocol::maxSessionId)
            return std::nullopt;

        return bits;
    }

    juce::String tokenFromBits (uint32_t bits)
    {
        return juce::String::toHexString ((juce::int64) bits).paddedLeft ('0', Protocol::tokenDigits);
    }

    juce::String makePairingLink (const juce::String& host, uint16_t sessionId, const juce::String& token)
    {
        return juce::String (PairingLink::make (host.toStdString(), Protocol::pluginPort, sessionId, token.toStdString()));
    }

}   // namespace PairingCredentials
