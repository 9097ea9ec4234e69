#include "Mp3LiveStream.h"

#include "WebAudioMessage.h"

#include <cstdint>
#include <cstring>

std::string Mp3LiveStream::take (const std::string& message)
{
    const auto header = WebAudioMessage::read (message);
    std::string out;

    if (! header.has_value())
        return out;

    if (encoder == nullptr || encoder->getSampleRate() != (int) header->sampleRate || encoder->getChannels() != header->channels)
    {
        encoder = Mp3Encoder::create ((int) header->sampleRate, header->channels, kbps);

        if (encoder == nullptr)
            return out;
    }

    samples.resize ((size_t) (header->frames * header->channels));
    const auto* bytes = reinterpret_cast<const uint8_t*> (message.data()) + WebAudioMessage::headerSize;

    for (size_t i = 0; i < samples.size(); ++i, bytes += 4)
    {
        const auto bits = (uint32_t) bytes[0] | (uint32_t) bytes[1] << 8 | (uint32_t) bytes[2] << 16 | (uint32_t) bytes[3] << 24;
        std::memcpy (&samples[i], &bits, sizeof (float));
    }

    encoder->encode (samples.data(), header->frames, out);
    return out;
}
