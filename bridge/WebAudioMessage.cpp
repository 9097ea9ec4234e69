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

    size_t payloadSize (const Header& h)
    {
        return (size_t) h.frames * (size_t) h.channels * 4;
    }

    std::string withHeader (const Header& h)
    {
        std::string message ((size_t) headerSize + payloadSize (h), '\0');
        message[0] = 1;
        message[1] = 1;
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
    auto message = withHeader (h);
    std::memcpy (message.data() + headerSize, littleEndianSamples, payloadSize (h));
    return message;
}

std::string make (const Header& h, const float* samples)
{
    auto message = withHeader (h);
    const auto count = (size_t) h.frames * (size_t) h.channels;

    for (size_t i = 0; i < count; ++i)
    {
        uint32_t bits;
        std::memcpy (&bits, samples + i, 4);
        putU32 (message, (size_t) headerSize + 4 * i, bits);
    }

    return message;
}

std::optional<Header> read (const std::string& message)
{
    if (message.size() < (size_t) headerSize || message[0] != 1 || message[1] != 1)
        return std::nullopt;

    const auto* p = reinterpret_cast<const uint8_t*> (message.data());
    Header h;
    h.channels = Protocol::readU16LE (p + 2);
    h.sampleRate = Protocol::readU32LE (p + 4);
    h.frames = (int) Protocol::readU32LE (p + 8);
    h.epoch = Protocol::readU32LE (p + 12);
    h.position = getF64 (p + 16);
    h.serverMs = getF64 (p + 24);

    if (message.size() != (size_t) headerSize + payloadSize (h))
        return std::nullopt;

    return h;
}

} // namespace WebAudioMessage
