#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/** The pairing credentials and the link that carries them to the phone. */
namespace PairingCredentials
{
    /** The UDP port the plug-in listens on, and the one the link names. */
    constexpr int port = 49320;

    /** A session number from 0 to 65534. */
    uint16_t drawSessionId (juce::Random& random);

    /** Eight lower-case hexadecimal digits, the first draw leftmost. */
    juce::String drawToken (juce::Random& random);

    /** "tessivo://pair?v=1&host=...&port=49320&session=...&token=...", nothing escaped. */
    juce::String makePairingLink (const juce::String& host, uint16_t sessionId, const juce::String& token);
}
