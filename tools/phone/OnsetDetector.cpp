#include "OnsetDetector.h"

void OnsetDetector::add (const float* samples, int frames, int channels, uint32_t rate, double arrivalMs)
{
    for (int f = 0; f < frames; ++f)
    {
        bool silent = true;

        for (int c = 0; c < channels; ++c)
            silent = silent && samples[f * channels + c] == 0.0f;

        if (! silent && silentFrames >= (int) (rate * onsetSilenceSeconds))
            arrivals.add (arrivalMs);

        silentFrames = silent ? silentFrames + 1 : 0;
    }
}

juce::Array<double> OnsetDetector::latenciesAgainst (const juce::File& hostLog) const
{
    juce::Array<double> fed, latencies;

    for (const auto& line : juce::StringArray::fromLines (hostLog.loadFileAsString()))
        if (line.startsWith ("onset "))
            fed.add (line.fromFirstOccurrenceOf ("ms=", false, false).getDoubleValue());

    for (auto arrival : arrivals)
    {
        double best = -1.0;

        for (auto t : fed)
            if (t <= arrival && arrival - t < onsetMatchMs)
                best = t;

        if (best >= 0.0)
            latencies.add (arrival - best);
    }

    return latencies;
}
