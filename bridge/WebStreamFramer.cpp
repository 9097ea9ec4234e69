#include "WebStreamFramer.h"

std::optional<std::string> WebStreamFramer::frame (const uint8_t* data, int size, double arrivalMs)
{
    const auto packet = reader.read (data, size);

    if (! packet.isAccepted())
        return std::nullopt;

    const auto& f = packet.audio.fields;

    WebAudioMessage::Header header;
    header.channels = f.channels;
    header.sampleRate = (uint32_t) f.sampleRate;
    header.frames = f.frames;
    header.epoch = packet.epoch;
    header.position = (double) packet.firstFrame;
    header.serverMs = arrivalMs;

    // The payload is already little-endian floats, as the page reads them.
    return WebAudioMessage::make (header, packet.audio.payload);
}
