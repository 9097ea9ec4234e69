#pragma once

#include <juce_core/juce_core.h>

#include "pairing/PairingCredentials.h"

#include <optional>

/** Where and how a phone pairs: what the pairing link (or the window) tells it. */
struct PairingTarget
{
    juce::String host;
    int port = PairingCredentials::port;
    int session = 0;
    juce::String token;

    /** Reads "tessivo://pair?v=1&host=H&port=P&session=S&token=T"; nothing when any part is
        missing or malformed. The reason goes to error when given.
    */
    static std::optional<PairingTarget> fromLink (const juce::String& link, juce::String* error = nullptr);
};
