#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** What the host feeds through the plug-in: the numbered ramp (every sample names its frame),
    tone bursts (one a second, for measuring latency by their onsets), steady tones (for a lossy
    codec, TestSignal::tones), noise, or a WAV file.
*/
class SignalSource
{
public:
    static std::unique_ptr<SignalSource> create (const juce::String& description, double sampleRate, juce::String& error);

    /** Fills the block with the frames that follow the previous call. */
    void fill (juce::AudioBuffer<float>& block);

    /** The frame numbers (since the start) at which a burst begins within the next numFrames. */
    juce::Array<juce::int64> onsetsWithin (juce::int64 firstFrame, int numFrames) const;

private:
    enum class Kind
    {
        ramp,
        bursts,
        tones,
        noise,
        wav
    };

    SignalSource (Kind k, double rate) : kind (k), sampleRate (rate) {}

    Kind kind;
    double sampleRate;
    juce::int64 position = 0;
    juce::Random random { 12345 };
    juce::AudioBuffer<float> file;
};
