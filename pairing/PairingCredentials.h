#pragma once

#include <juce_core/juce_core.h>

#include "protocol/Protocol.h"

#include <cstdint>
#include <optional>

/** The pairing credentials and the link that carries them to the phone. */
namespace PairingCredentials
{
    /** What a phone must know to pair: drawn once per plug-in instance, never changed. */
    struct Credentials
    {
        uint16_t sessionId = 0;   // 0 to Protocol::maxSessionId
        juce::String token;       // Protocol::tokenDigits lower-case hexadecimal digits

        /** Fresh credentials from the operating system's secure random source. */
        static Credentials draw();
    };

    /** The session number that 16 random bits give, or nothing for 65535, which is never used
        (drawing again keeps every number up to Protocol::maxSessionId equally likely).
    */
    std::optional<uint16_t> sessionIdFromBits (uint16_t bits);

    /** The token that 32 random bits give: eight lower-case hexadecimal digits, the most
        significant leftmost.
    */
    juce::String tokenFromBits (uint32_t bits);

    /** "tessivo://pair?v=1&host=...&port=49320&session=...&token=...", nothing escaped. */
    juce::String makePairingLink (const juce::String& host, uint16_t sessionId, const juce::String& token);
}
