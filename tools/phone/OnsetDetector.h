#pragma once

#include <juce_core/juce_core.h>

/** Burst onsets as the phone hears them: a non-silent frame after onsetSilenceSeconds of
    silence, with the arrival time of its packet; and their latency against the host's log of
    when it fed each burst.
*/
class OnsetDetector
{
public:
    void add (const float* samples, int frames, int channels, uint32_t rate, double arrivalMs);

    /** Latency of each heard onset against the host's log of when it fed them. */
    juce::Array<double> latenciesAgainst (const juce::File& hostLog) const;

    static constexpr double onsetSilenceSeconds = 0.1;   // silence before a burst that makes it an onset
    static constexpr double onsetMatchMs = 1000.0;       // the longest a fed onset can take to be heard

private:
    int silentFrames = 0;
    juce::Array<double> arrivals;
};
