#include "SignalSource.h"
#include "testkit/TestSignal.h"

std::unique_ptr<SignalSource> SignalSource::create (const juce::String& description, double sampleRate, juce::String& error)
{
    if (description == "ramp")
        return std::unique_ptr<SignalSource> (new SignalSource (Kind::ramp, sampleRate));
    if (description == "bursts")
        return std::unique_ptr<SignalSource> (new SignalSource (Kind::bursts, sampleRate));
    if (description == "tones")
        return std::unique_ptr<SignalSource> (new SignalSource (Kind::tones, sampleRate));
    if (description == "noise")
        return std::unique_ptr<SignalSource> (new SignalSource (Kind::noise, sampleRate));

    if (description.startsWith ("wav:"))
    {
        const juce::File path (juce::File::getCurrentWorkingDirectory().getChildFile (description.fromFirstOccurrenceOf ("wav:", false, false)));
        juce::WavAudioFormat wav;
        auto stream = path.createInputStream();   // nothing for a file that is not there: the reader needs one
        std::unique_ptr<juce::AudioFormatReader> reader (stream != nullptr ? wav.createReaderFor (stream.release(), true) : nullptr);

        if (reader == nullptr || reader->lengthInSamples <= 0)
        {
            error = "cannot read the WAV file " + path.getFullPathName();
            return {};
        }

        std::unique_ptr<SignalSource> source (new SignalSource (Kind::wav, sampleRate));
        source->file.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&source->file, 0, (int) reader->lengthInSamples, 0, true, true);
        return source;
    }

    error = "unknown signal \"" + description + "\" (ramp, bursts, tones, noise or wav:FILE)";
    return {};
}

void SignalSource::fill (juce::AudioBuffer<float>& block)
{
    const auto channels = block.getNumChannels();
    const auto frames = block.getNumSamples();

    for (int f = 0; f < frames; ++f)
    {
        const auto frame = position + f;

        for (int c = 0; c < channels; ++c)
        {
            float value = 0.0f;

            switch (kind)
            {
                case Kind::ramp:
                    value = TestSignal::ramp ((uint64_t) frame, c);
                    break;

                case Kind::bursts:
                {
                    // 300 ms of 440 Hz at the start of every second, silence between; the half-
                    // sample phase offset makes the very first sample of a burst non-zero.
                    const auto second = (juce::int64) sampleRate;
                    const auto within = frame % second;

                    if (within < second * 3 / 10)
                        value = 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * ((double) within + 0.5) / sampleRate);

                    break;
                }

                case Kind::tones:
                    value = TestSignal::tones ((uint64_t) frame, c, sampleRate);
                    break;

                case Kind::noise:
                    value = random.nextFloat() * 0.5f - 0.25f;
                    break;

                case Kind::wav:
                    value = file.getSample (c % file.getNumChannels(), (int) (frame % file.getNumSamples()));
                    break;
            }

            block.setSample (c, f, value);
        }
    }

    position += frames;
}

juce::Array<juce::int64> SignalSource::onsetsWithin (juce::int64 firstFrame, int numFrames) const
{
    juce::Array<juce::int64> onsets;

    if (kind != Kind::bursts)
        return onsets;

    const auto second = (juce::int64) sampleRate;

    for (auto next = ((firstFrame + second - 1) / second) * second; next < firstFrame + numFrames; next += second)
        onsets.add (next);

    return onsets;
}
