#include "Mp3LiveStream.h"

#include "WebAudioMessage.h"

std::string Mp3LiveStream::take (const std::string& message)
{
    const auto header = WebAudioMessage::read (message);
    std::string out;

    // The mix as it came (layout 1): the page's other forms never reach the live stream.
    if (! header.has_value() || header->layout != WebAudioMessage::Layout::float32)
        return out;

    if (encoder == nullptr || encoder->getSampleRate() != (int) header->sampleRate || encoder->getChannels() != header->channels)
    {
        encoder = Mp3Encoder::create ((int) header->sampleRate, header->channels, kbps);

        if (encoder == nullptr)
            return out;
    }

    samples.resize ((size_t) (header->frames * header->channels));
    WebAudioMessage::readFloats (message, *header, samples.data());

    encoder->encode (samples.data(), header->frames, out);
    return out;
}
