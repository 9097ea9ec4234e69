#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <string>

/** The received audio as a 32-bit float WAV file, opened before the stream starts so that a
    file that cannot be written stops the program at once.
*/
class WavRecording
{
public:
    /** A problem when the file cannot be written. */
    std::string open (const juce::File& destination);

    /** Interleaved samples; the file takes the first packet's layout, and packets of another are left out. */
    void write (const float* samples, int frames, int channels, uint32_t rate);

    void close();

private:
    juce::File file;
    std::unique_ptr<juce::FileOutputStream> stream;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::AudioBuffer<float> planar;
    int writerChannels = 0;
};
