#include "WavRecording.h"

std::string WavRecording::open (const juce::File& destination)
{
    file = destination;

    if (file.isDirectory())
        return "cannot write " + file.getFullPathName().toStdString() + ": it is a folder";

    file.deleteFile();
    stream = file.createOutputStream();

    if (stream == nullptr || stream->failedToOpen())
        return "cannot write " + file.getFullPathName().toStdString() + ": "
            + (stream != nullptr ? stream->getStatus().getErrorMessage().toStdString() : std::string ("no such folder"));

    return {};
}

void WavRecording::write (const float* samples, int frames, int channels, uint32_t rate)
{
    if (writer == nullptr && stream != nullptr)
    {
        writer.reset (juce::WavAudioFormat().createWriterFor (stream.release(), rate, (unsigned int) channels, 32, {}, 0));
        writerChannels = channels;
    }

    if (writer == nullptr || channels != writerChannels)
        return;

    planar.setSize (channels, frames, false, false, true);

    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            planar.setSample (c, f, samples[f * channels + c]);

    writer->writeFromAudioSampleBuffer (planar, 0, frames);
}

void WavRecording::close()
{
    writer.reset();
    stream.reset();
}
