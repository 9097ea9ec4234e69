#include "WebAudioMessage.h"

#include "protocol/ByteReader.h"
#include "protocol/ByteWriter.h"

#include <cstring>

namespace WebAudioMessage
{

    namespace
    {
        uint64_t bitsOf (double v)
        {
            uint64_t bits;
            std::memcpy (&bits, &v, sizeof (bits));
            return bits;
        }

        double fromBits (uint64_t bits)
        {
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
            ByteWriter w { reinterpret_cast<uint8_t*> (message.data()) };
            w.u8 (Offset::type, audioType);
            w.u8 (Offset::layout, (uint8_t) layout);
            w.u16 (Offset::channels, (uint16_t) h.channels);
            w.u32 (Offset::sampleRate, h.sampleRate);
            w.u32 (Offset::frames, (uint32_t) h.frames);
            w.u32 (Offset::epoch, h.epoch);
            w.u64 (Offset::position, bitsOf (h.position));
            w.u64 (Offset::serverMs, bitsOf (h.serverMs));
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

        ByteWriter w { reinterpret_cast<uint8_t*> (message.data()) + headerSize };

        for (size_t i = 0; i < count; ++i)
        {
            uint32_t bits;
            std::memcpy (&bits, samples + i, 4);
            w.u32 ((int) (4 * i), bits);
        }

        return message;
    }

    std::string makeInt16 (const Header& h, const int16_t* samples)
    {
        const auto count = (size_t) h.frames * (size_t) h.channels;
        auto message = withHeader (h, Layout::int16, count * 2);

        ByteWriter w { reinterpret_cast<uint8_t*> (message.data()) + headerSize };

        for (size_t i = 0; i < count; ++i)
            w.u16 ((int) (2 * i), (uint16_t) samples[i]);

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
        ByteReader r { reinterpret_cast<const uint8_t*> (message.data()) + headerSize, (int) (message.size() - (size_t) headerSize) };
        const auto count = (size_t) h.frames * (size_t) h.channels;

        for (size_t i = 0; i < count; ++i)
        {
            const auto bits = r.u32 ((int) (4 * i));
            std::memcpy (destination + i, &bits, sizeof (float));
        }
    }

    std::optional<Header> read (const std::string& message)
    {
        if (message.size() < (size_t) headerSize)
            return std::nullopt;

        ByteReader r { reinterpret_cast<const uint8_t*> (message.data()), headerSize };
        const auto layout = (Layout) r.u8 (Offset::layout);

        if (r.u8 (Offset::type) != audioType || (layout != Layout::float32 && layout != Layout::int16 && layout != Layout::opus))
            return std::nullopt;

        Header h;
        h.layout = layout;
        h.channels = r.u16 (Offset::channels);
        h.sampleRate = r.u32 (Offset::sampleRate);
        h.frames = (int) r.u32 (Offset::frames);
        h.epoch = r.u32 (Offset::epoch);
        h.position = fromBits (r.u64 (Offset::position));
        h.serverMs = fromBits (r.u64 (Offset::serverMs));

        if (h.channels < 1 || h.frames < 1)
            return std::nullopt;

        // An Opus packet is at least its table-of-contents byte.
        if (layout == Layout::opus ? message.size() <= (size_t) headerSize
                                   : message.size() != (size_t) headerSize + payloadSize (h))
            return std::nullopt;

        return h;
    }

}   // namespace WebAudioMessage
