#include "WebAudioMessage.h"

#include "protocol/Protocol.h"

#include <cstring>

namespace WebAudioMessage
{

namespace
{
    void putU16 (std::string& out, size_t at, uint16_t v)   { out[at] = (char) (v & 0xff); out[at + 1] = (char) (v >> 8); }

    void putU32 (std::string& out, size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out[at + (size_t) i] = (char) ((v >> (8 * i)) & 0xff);
    }

    void putF64 (std::string& out, size_t at, double v)
    {
        uint64_t bits;
        std::memcpy (&bits, &v, sizeof (bits));

        for (int i = 0; i < 8; ++i)
            out[at + (size_t) i] = (char) ((bits >> (8 * i)) & 0xff);
    }

    double getF64 (const uint8_t* p)
    {
        const auto bits = Protocol::readU64LE (p);
        double v;
        std::memcpy (&v, &bits, sizeof (v));
        return v;
    }

    size_t bytesPerSample (Layout layout)
    {
        return layout == Layout::float32 ? 4 : (layout == Layout::int16 ? 2 : 0);
    }

    size_t payloadSize (const Header& h)
    {
        return (size_t) h.frames * (size_t) h.channels * bytesPerSample (h.layout);
    }

    std::string withHeader (const Header& h, Layout layout, size_t payloadBytes)
    {
        std::string message ((size_t) headerSize + payloadBytes, '\0');
        message[0] = 1;
        message[1] = (char) layout;
        putU16 (message, 2, (uint16_t) h.channels);
        putU32 (message, 4, h.sampleRate);
        putU32 (message, 8, (uint32_t) h.frames);
        putU32 (message, 12, h.epoch);
        putF64 (message, 16, h.position);
        putF64 (message, 24, h.serverMs);
        return message;
    }
}

std::string make (const Header& h, const uint8_t* littleEndianSamples)
{
    const auto bytes = (size_t) h.frames * (size_t) h.channels * 4;
    auto message = withHeader (h, Layout::float32, bytes);
    std::memcpy (message.data() + headerSize, littleEndianSamples, bytes);
    return message;
}

std::string make (const Header& h, const float* samples)
{
    auto message = withHeader (h, Layout::float32, (size_t) h.frames * (size_t) h.channels * 4);
    const auto count = (size_t) h.frames * (size_t) h.channels;

    for (size_t i = 0; i < count; ++i)
    {
        uint32_t bits;
        std::memcpy (&bits, samples + i, 4);
        putU32 (message, (size_t) headerSize + 4 * i, bits);
    }

    return message;
}

std::string makeInt16 (const Header& h, const int16_t* samples)
{
    const auto count = (size_t) h.frames * (size_t) h.channels;
    auto message = withHeader (h, Layout::int16, count * 2);

    for (size_t i = 0; i < count; ++i)
        putU16 (message, (size_t) headerSize + 2 * i, (uint16_t) samples[i]);

    return message;
}

std::string makeOpus (const Header& h, const uint8_t* packet, int packetBytes)
{
    auto message = withHeader (h, Layout::opus, (size_t) packetBytes);
    std::memcpy (message.data() + headerSize, packet, (size_t) packetBytes);
    return message;
}

void readFloats (const std::string& message, const Header& h, float* destination)
{
    const auto* bytes = reinterpret_cast<const uint8_t*> (message.data()) + headerSize;
    const auto count = (size_t) h.frames * (size_t) h.channels;

    for (size_t i = 0; i < count; ++i, bytes += 4)
    {
        const auto bits = Protocol::readU32LE (bytes);
        std::memcpy (destination + i, &bits, sizeof (float));
    }
}

std::optional<Header> read (const std::string& message)
{
    if (message.size() < (size_t) headerSize || message[0] != 1)
        return std::nullopt;

    const auto layout = (Layout) (uint8_t) message[1];

    if (layout != Layout::float32 && layout != Layout::int16 && layout != Layout::opus)
        return std::nullopt;

    const auto* p = reinterpret_cast<const uint8_t*> (message.data());
    Header h;
    h.layout = layout;
    h.channels = Protocol::readU16LE (p + 2);
    h.sampleRate = Protocol::readU32LE (p + 4);
    h.frames = (int) Protocol::readU32LE (p + 8);
    h.epoch = Protocol::readU32LE (p + 12);
    h.position = getF64 (p + 16);
    h.serverMs = getF64 (p + 24);

    if (h.channels < 1 || h.frames < 1)
        return std::nullopt;

    // An Opus packet is at least its table-of-contents byte.
    if (layout == Layout::opus ? message.size() <= (size_t) headerSize
                               : message.size() != (size_t) headerSize + payloadSize (h))
        return std::nullopt;

    return h;
}

} // namespace WebAudioMessage
