#include "WebStreamFramer.h"

#include "streaming/Protocol.h"

#include <cstring>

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

    double getF64 (const std::string& in, size_t at)
    {
        uint64_t bits = 0;

        for (int i = 7; i >= 0; --i)
            bits = (bits << 8) | (uint8_t) in[at + (size_t) i];

        double v;
        std::memcpy (&v, &bits, sizeof (v));
        return v;
    }
}

std::optional<std::string> WebStreamFramer::frame (const uint8_t* data, int size, double arrivalMs)
{
    const auto packet = Protocol::parseAudioPacket (data, size);

    if (! packet.has_value() || packet->fields.channels <= 0 || packet->fields.frames <= 0)
        return std::nullopt;

    const auto& f = packet->fields;
    const auto arrival = sequence.add (f.sequence);

    if (arrival == SequenceTracker::Arrival::duplicate)
        return std::nullopt;

    const auto formatChanged = (uint32_t) f.sampleRate != sampleRate || f.channels != channels || f.frames != frames;

    if (! started || formatChanged || arrival == SequenceTracker::Arrival::restart)
    {
        if (started)
            ++epoch;

        started = true;
        sampleRate = (uint32_t) f.sampleRate;
        channels = f.channels;
        frames = f.frames;
        newestSequence = f.sequence;
        newestPosition = 0.0;
    }

    // Packets are all one length, so the distance in numbers is a distance in frames; one that
    // comes late lands before the newest, where it belongs.
    const auto distance = (int32_t) (f.sequence - newestSequence);
    const auto position = newestPosition + (double) distance * frames;

    if (distance > 0)
    {
        newestSequence = f.sequence;
        newestPosition = position;
    }

    std::string message ((size_t) headerSize + packet->payloadSize, '\0');
    message[0] = 1;
    message[1] = 1;
    putU16 (message, 2, (uint16_t) channels);
    putU32 (message, 4, sampleRate);
    putU32 (message, 8, (uint32_t) frames);
    putU32 (message, 12, epoch);
    putF64 (message, 16, position);
    putF64 (message, 24, arrivalMs);

    // The payload is already little-endian floats, as the page reads them.
    std::memcpy (message.data() + headerSize, packet->payload, packet->payloadSize);
    return message;
}

std::optional<WebStreamFramer::Header> WebStreamFramer::readHeader (const std::string& message)
{
    if (message.size() < (size_t) headerSize || message[0] != 1 || message[1] != 1)
        return std::nullopt;

    const auto* p = reinterpret_cast<const uint8_t*> (message.data());
    Header h;
    h.channels = Protocol::readU16LE (p + 2);
    h.sampleRate = Protocol::readU32LE (p + 4);
    h.frames = (int) Protocol::readU32LE (p + 8);
    h.epoch = Protocol::readU32LE (p + 12);
    h.position = getF64 (message, 16);
    h.bridgeMs = getF64 (message, 24);

    if (message.size() != (size_t) headerSize + (size_t) h.frames * (size_t) h.channels * 4)
        return std::nullopt;

    return h;
}
