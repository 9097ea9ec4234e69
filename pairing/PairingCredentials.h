#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/** The pairing credentials and the link that carries them to the phone. */
namespace PairingCredentials
{
    /** The UDP port the plug-in listens on, and the one the link names. */
    constexpr int port = 49320;

    /** What a phone must know to pair: drawn once per plug-in instance, never changed. */
    struct Credentials
    {
        uint16_t sessionId = 0;   // 0 to 65534
        juce::String token;       // eight lower-case hexadecimal digits

        /** Fresh credentials for a new instance. */
        static Credentials draw();
    };

    /** A session number from 0 to 65534. */
    uint16_t drawSessionId (juce::Random& random);

    /** Eight lower-case hexadecimal digits, the first draw leftmost. */
    juce::String drawToken (juce::Random& random);

    /** "tessivo://pair?v=1&host=...&port=49320&session=...&token=...", nothing escaped. */
    juce::String makePairingLink (const juce::String& host, uint16_t sessionId, const juce::String& token);
}
