#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Choosing the local IPv4 address that the phone is told to send to.

    The scoring and the choice are plain functions of texts, so they can be checked against any
    list of candidates; only selectLocalAddress asks the machine for its adapters.
*/
namespace AddressSelection
{
    /** Score of one address text by its prefix: hotspot ranges first, then private networks. */
    int scoreAddress (const juce::String& address);

    /** True when both texts are four dotted fields and the first three are equal as text. */
    bool isSameSubnet (const juce::String& address, const juce::String& hint);

    struct Choice
    {
        juce::String selected;
        juce::String logLine;
    };

    /** Picks the best of the candidates (list order breaks ties) with the phone's address as a
        hint; when none is usable, the fallback is asked for the address to advertise.
    */
    Choice choose (const juce::StringArray& candidates,
                   const juce::String& phoneSubnetHint,
                   const std::function<juce::String()>& fallback);

    /** The machine's IPv4 addresses as texts, in the framework's order. */
    juce::StringArray getLocalCandidates();

    /** Chooses among the machine's own addresses and writes the candidate line to the log when
        the choice differs from previousHost. Takes no lock: callers pass copies.
    */
    juce::String selectLocalAddress (const juce::String& phoneSubnetHint, const juce::String& previousHost);
}
