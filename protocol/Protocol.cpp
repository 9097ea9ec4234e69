#include "Protocol.h"

#include "ByteReader.h"
#include "ByteWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace Protocol
{

    namespace
    {
        template <typename Unsigned>
        void appendLE (Bytes& out, Unsigned value)
        {
            static_assert (std::is_unsigned_v<Unsigned>);

            for (size_t i = 0; i < sizeof (value); ++i)
                out.push_back ((uint8_t) (value >> (8 * i)));
        }

        template <typename Unsigned>
        Unsigned readLE (const uint8_t* p) noexcept
        {
            Unsigned value = 0;

            for (size_t i = sizeof (value); i-- > 0;)
                value = (Unsigned) ((value << 8) | p[i]);

            return value;
        }

        uint8_t typeByte (MessageType type) noexcept { return (uint8_t) type; }

        bool hasMagic (ByteReader& r) noexcept
        {
            return r.matches (AudioHeaderV2::magicAt, AudioHeaderV2::magic, AudioHeaderV2::magicBytes);
        }
    }

    //==============================================================================
    void appendU16LE (Bytes& out, uint16_t value) { appendLE (out, value); }
    void appendU32LE (Bytes& out, uint32_t value) { appendLE (out, value); }
    void appendU64LE (Bytes& out, uint64_t value) { appendLE (out, value); }

    void appendText (Bytes& out, std::string_view utf8, int maxBytes)
    {
        const auto length = std::min ((size_t) std::max (0, maxBytes), utf8.size());

        out.push_back ((uint8_t) length);
        out.insert (out.end(), utf8.begin(), utf8.begin() + (std::ptrdiff_t) length);
    }

    uint16_t readU16LE (const uint8_t* p) noexcept { return readLE<uint16_t> (p); }
    uint32_t readU32LE (const uint8_t* p) noexcept { return readLE<uint32_t> (p); }
    uint64_t readU64LE (const uint8_t* p) noexcept { return readLE<uint64_t> (p); }

    uint32_t crc32 (const uint8_t* data, size_t size) noexcept
    {
        const auto initial = ::crc32_z (0L, nullptr, 0);
        return (uint32_t)::crc32_z (initial, data, size);
    }

    //==============================================================================
    std::optional<MessageType> classifyIncoming (const uint8_t* data, int size) noexcept
    {
        if (data == nullptr || size < 1 || size > maxDatagramBytes)
            return std::nullopt;

        switch (data[typeAt])
        {
            case (uint8_t) MessageType::Hello:
            case (uint8_t) MessageType::StartStream:
            case (uint8_t) MessageType::Disconnect:
            case (uint8_t) MessageType::Ping:
            case (uint8_t) MessageType::InfoRequest:
            case (uint8_t) MessageType::ConfigRequest:
                return (MessageType) data[typeAt];

            default:
                return std::nullopt;
        }
    }

    std::optional<MessageType> typeOf (const uint8_t* data, int size) noexcept
    {
        if (isAudio (data, size))
            return MessageType::Audio;

        ByteReader r { data, size };
        const auto type = r.u8 (typeAt);

        if (! r.allRead() || type < typeByte (MessageType::Hello) || type > typeByte (MessageType::ConfigReply))
            return std::nullopt;

        return (MessageType) type;
    }

    bool isAudio (const uint8_t* data, int size) noexcept
    {
        ByteReader r { data, size };
        return r.holds (typeAt, 1) && (r.u8 (typeAt) == typeByte (MessageType::Audio) || hasMagic (r));
    }

    //==============================================================================
    std::optional<Hello> parseHello (const uint8_t* data, int size)
    {
        ByteReader r { data, size };
        const int skipped = r.u8 (Hello::skippedLengthAt);

        Hello hello;
        hello.sessionId = r.u16 (Hello::sessionAt (skipped));
        hello.token = r.incomingText (Hello::tokenAt (skipped), Hello::tokenBytes);

        if (! r.allRead())
            return std::nullopt;

        return hello;
    }

    bool isHelloAccepted (const Hello& hello, uint16_t sessionId, std::string_view token)
    {
        if (hello.token != token)
            return false;

        return hello.sessionId == 0 || hello.sessionId == sessionId;
    }

    std::optional<ConfigRequest> parseConfigRequest (const uint8_t* data, int size)
    {
        ByteReader r { data, std::min (size, ConfigRequest::mostBytesRead) };

        ConfigRequest request;
        request.version = r.u8 (versionAt);

        // Version 3 is the same request asking for the redundant layout: a plug-in that does not
        // know it drops it unanswered, and the player falls back to version 2.
        if (request.version != configuredVersion && request.version != redundantVersion)
            return std::nullopt;

        request.sessionId = r.u16 (ConfigRequest::sessionAt);
        request.requestNumber = r.u32 (ConfigRequest::requestAt);
        request.quality = r.u8 (ConfigRequest::qualityAt);
        request.reserved = r.u8 (ConfigRequest::reservedAt);
        const int tokenLength = r.u8 (ConfigRequest::tokenLengthAt);

        if (tokenLength > ConfigRequest::maxTokenBytes)
            return std::nullopt;

        request.token = r.incomingText (ConfigRequest::tokenAt, tokenLength);

        if (! r.allRead())
            return std::nullopt;

        return request;
    }

    ConfigStatus judgeConfigRequest (const ConfigRequest& request, bool fromPairedPhone,
                                     uint16_t sessionId, std::string_view token)
    {
        if (! fromPairedPhone)
            return ConfigStatus::NotPaired;
        if (request.quality > (uint8_t) QualityMode::Lossless)
            return ConfigStatus::QualityOutOfRange;
        if (request.version == configuredVersion ? request.reserved != 0
                                                 : request.reserved < minCopies || request.reserved > maxCopies)
            return ConfigStatus::ReservedNotZero;
        if (request.sessionId == 0 && request.token.empty())
            return ConfigStatus::Accepted;
        if (request.sessionId != sessionId)
            return ConfigStatus::SessionMismatch;
        if (request.token != token)
            return ConfigStatus::TokenMismatch;

        return ConfigStatus::Accepted;
    }

    //==============================================================================
    HelloReplyBytes makeHelloReply (bool accepted)
    {
        HelloReplyBytes out {};
        ByteWriter w { out.data() };
        w.u8 (typeAt, typeByte (MessageType::HelloReply));
        w.u8 (HelloReply::resultAt, accepted ? 1 : 0);
        return out;
    }

    std::optional<HelloReply> parseHelloReply (const uint8_t* data, int size)
    {
        ByteReader r { data, size };

        if (size != HelloReply::sizeBytes || r.u8 (typeAt) != typeByte (MessageType::HelloReply))
            return std::nullopt;

        return HelloReply { r.u8 (HelloReply::resultAt) == 1 };
    }

    PingReplyBytes makePingReply (uint16_t sessionId, ConnectionState state)
    {
        PingReplyBytes out {};
        ByteWriter w { out.data() };
        w.u8 (typeAt, typeByte (MessageType::PingReply));
        w.u8 (versionAt, firstVersion);
        w.u16 (PingReply::sessionAt, sessionId);
        w.u8 (PingReply::stateAt, (uint8_t) state);
        return out;
    }

    std::optional<PingReply> parsePingReply (const uint8_t* data, int size)
    {
        ByteReader r { data, size };

        if (size != PingReply::sizeBytes || r.u8 (typeAt) != typeByte (MessageType::PingReply) || r.u8 (versionAt) != firstVersion)
            return std::nullopt;

        return PingReply { r.u16 (PingReply::sessionAt), (ConnectionState) r.u8 (PingReply::stateAt) };
    }

    const char* stateText (ConnectionState state)
    {
        switch (state)
        {
            case ConnectionState::Streaming: return "Streaming";
            case ConnectionState::Ready: return "Ready";
            case ConnectionState::Waiting:
            default: return "Waiting";
        }
    }

    const char* qualityName (QualityMode quality)
    {
        switch (quality)
        {
            case QualityMode::Low: return "Low";
            case QualityMode::Lossless: return "Lossless";
            case QualityMode::Normal:
            default: return "Normal";
        }
    }

    std::string deviceName (std::string_view computerName)
    {
        return computerName.empty() ? std::string ("Tessivo") : "Tessivo - " + std::string (computerName);
    }

    Bytes makeInfoReply (std::string_view host, uint16_t sessionId, std::string_view token,
                         ConnectionState state, int64_t wallClockMs, std::string_view computerName)
    {
        Bytes out ((size_t) InfoReply::tokenLengthAt);
        ByteWriter w { out.data() };
        w.u8 (typeAt, typeByte (MessageType::InfoReply));
        w.u8 (versionAt, firstVersion);
        w.u16 (InfoReply::sessionAt, sessionId);
        w.u16 (InfoReply::portAt, (uint16_t) pluginPort);

        // From the token on, each field's place follows from the lengths before it.
        appendText (out, token, InfoReply::maxTokenBytes);
        appendText (out, stateText (state), InfoReply::maxTextBytes);
        appendU64LE (out, (uint64_t) wallClockMs);
        appendText (out, deviceName (computerName), InfoReply::maxTextBytes);
        appendText (out, host, InfoReply::maxTextBytes);
        return out;
    }

    std::optional<InfoReply> parseInfoReply (const uint8_t* data, int size)
    {
        ByteReader r { data, size };

        if (r.u8 (typeAt) != typeByte (MessageType::InfoReply) || r.u8 (versionAt) != firstVersion)
            return std::nullopt;

        InfoReply info;
        info.sessionId = r.u16 (InfoReply::sessionAt);
        info.port = r.u16 (InfoReply::portAt);

        auto at = InfoReply::tokenLengthAt;
        info.token = r.lengthPrefixedText (at);
        info.state = r.lengthPrefixedText (at);
        info.wallClockMs = (int64_t) r.u64 (at);
        at += 8;
        info.name = r.lengthPrefixedText (at);
        info.host = r.lengthPrefixedText (at);

        if (! r.allRead() || at != size)
            return std::nullopt;

        return info;
    }

    ConfigReplyBytes makeConfigReply (const ConfigReply& reply)
    {
        ConfigReplyBytes out {};
        ByteWriter w { out.data() };
        w.u8 (typeAt, typeByte (MessageType::ConfigReply));
        w.u8 (versionAt, (uint8_t) reply.version);
        w.u16 (ConfigReply::sessionAt, reply.sessionId);
        w.u32 (ConfigReply::requestAt, reply.requestNumber);
        w.u8 (ConfigReply::acceptedAt, reply.accepted ? 1 : 0);
        w.u8 (ConfigReply::qualityAt, (uint8_t) reply.quality);
        w.u32 (ConfigReply::sampleRateAt, (uint32_t) (int64_t) reply.sampleRate);
        w.u8 (ConfigReply::channelsAt, (uint8_t) std::clamp (reply.numChannels, 1, 2));
        w.u8 (ConfigReply::copiesAt, (uint8_t) reply.copies);
        w.u8 (ConfigReply::statusAt, (uint8_t) reply.status);
        return out;
    }

    std::optional<ConfigReply> parseConfigReply (const uint8_t* data, int size)
    {
        ByteReader r { data, size };

        ConfigReply reply;
        reply.version = r.u8 (versionAt);
        reply.copies = r.u8 (ConfigReply::copiesAt);

        // Version 2 keeps the copies' byte reserved, at 0.
        if (size != ConfigReply::sizeBytes || r.u8 (typeAt) != typeByte (MessageType::ConfigReply)
            || (reply.version != configuredVersion && reply.version != redundantVersion)
            || (reply.version == configuredVersion && reply.copies != 0) || reply.copies > maxCopies)
            return std::nullopt;

        reply.sessionId = r.u16 (ConfigReply::sessionAt);
        reply.requestNumber = r.u32 (ConfigReply::requestAt);
        reply.accepted = r.u8 (ConfigReply::acceptedAt) == 1;
        reply.quality = (QualityMode) r.u8 (ConfigReply::qualityAt);
        reply.sampleRate = r.u32 (ConfigReply::sampleRateAt);
        reply.numChannels = r.u8 (ConfigReply::channelsAt);
        reply.status = (ConfigStatus) r.u8 (ConfigReply::statusAt);
        return reply;
    }

    //==============================================================================
    namespace
    {
        constexpr size_t bytesPerSample = 4;

        void appendSamples (Bytes& out, const float* samples, size_t numSamples)
        {
            const auto start = out.size();
            out.resize (start + numSamples * bytesPerSample);
            ByteWriter w { out.data() + start };

            for (size_t i = 0; i < numSamples; ++i)
            {
                uint32_t bits;
                std::memcpy (&bits, samples + i, sizeof (bits));
                w.u32 ((int) (i * bytesPerSample), bits);
            }
        }

        void writeAudioHeaderV2 (Bytes& out, const AudioFields& f, int version, size_t payloadBytes, int copies)
        {
            using H = AudioHeaderV2;

            // Zero everywhere a field does not say otherwise.
            out.assign ((size_t) H::sizeBytes, 0);
            ByteWriter w { out.data() };
            w.text (H::magicAt, H::magic, H::magicBytes);
            w.u8 (H::typeAt, typeByte (MessageType::Audio));
            w.u8 (H::versionAt, (uint8_t) version);
            w.u8 (H::headerLengthAt, (uint8_t) H::sizeBytes);
            w.u8 (H::formatAt, (uint8_t) H::float32Format);
            w.u16 (H::sessionAt, f.sessionId);
            w.u16 (H::qualityAt, (uint16_t) f.quality);
            w.u16 (H::channelsAt, (uint16_t) f.channels);
            w.u32 (H::sequenceAt, f.sequence);
            w.u32 (H::sampleRateAt, (uint32_t) f.sampleRate);
            w.u32 (H::framesAt, (uint32_t) f.frames);
            w.u64 (H::positionAt, f.position);
            w.u32 (H::payloadLengthAt, (uint32_t) payloadBytes);

            if (version == redundantVersion)
                w.u8 (H::copiesAt, (uint8_t) copies);
        }

        /** Once the payload is in. */
        void writePayloadCrc (Bytes& out)
        {
            using H = AudioHeaderV2;
            ByteWriter (out.data()).u32 (H::crcAt, crc32 (out.data() + H::sizeBytes, out.size() - (size_t) H::sizeBytes));
        }
    }

    int redundantPacketFrames (int hostBlock, int qualityFrames) noexcept
    {
        for (auto frames = std::min (hostBlock, qualityFrames); frames >= fewestPacketFrames; --frames)
            if (hostBlock % frames == 0)
                return frames;

        return qualityFrames;
    }

    void writeAudioPacketV1 (Bytes& out, const AudioFields& f, const float* samples, size_t numSamples)
    {
        using H = AudioHeaderV1;

        out.assign ((size_t) H::sizeBytes, 0);
        ByteWriter w { out.data() };
        w.u8 (typeAt, typeByte (MessageType::Audio));
        w.u8 (versionAt, firstVersion);
        w.u16 (H::sessionAt, f.sessionId);
        w.u32 (H::sequenceAt, f.sequence);
        w.u32 (H::sampleRateAt, (uint32_t) f.sampleRate);
        w.u8 (H::channelsAt, (uint8_t) f.channels);
        w.u16 (H::framesAt, (uint16_t) f.frames);
        w.u64 (H::positionAt, f.position);
        appendSamples (out, samples, numSamples);
    }

    void writeAudioPacketV2 (Bytes& out, const AudioFields& f, const float* samples, size_t numSamples)
    {
        writeAudioHeaderV2 (out, f, configuredVersion, numSamples * bytesPerSample, 0);
        appendSamples (out, samples, numSamples);
        writePayloadCrc (out);
    }

    void writeAudioPacketV3 (Bytes& out, const AudioFields& f, const float* samples, size_t numSamples,
                             const float* const* copies, int numCopies)
    {
        numCopies = std::clamp (numCopies, 0, maxCopies);
        writeAudioHeaderV2 (out, f, redundantVersion, numSamples * bytesPerSample * (size_t) (1 + numCopies), numCopies);
        appendSamples (out, samples, numSamples);

        for (int i = 0; i < numCopies; ++i)
            appendSamples (out, copies[i], numSamples);

        writePayloadCrc (out);
    }

    Bytes makeAudioPacketV1 (uint16_t sessionId, uint32_t sequence, int64_t sampleRate, uint8_t channels,
                             uint16_t frames, uint64_t position, const std::vector<float>& samples)
    {
        Bytes out;
        writeAudioPacketV1 (out, { sessionId, sequence, sampleRate, channels, frames, position, QualityMode::Normal },
                            samples.data(), samples.size());
        return out;
    }

    Bytes makeAudioPacketV2 (uint16_t sessionId, uint32_t sequence, int64_t sampleRate, uint16_t channels,
                             uint32_t frames, uint64_t position, QualityMode quality, const std::vector<float>& samples)
    {
        Bytes out;
        writeAudioPacketV2 (out, { sessionId, sequence, sampleRate, channels, (int) frames, position, quality },
                            samples.data(), samples.size());
        return out;
    }

    namespace
    {
        std::optional<AudioPacket> parseAudioPacketV1 (ByteReader& r)
        {
            using H = AudioHeaderV1;

            if (r.u8 (versionAt) != firstVersion || r.u8 (H::reservedAt) != 0 || ! r.holds (0, H::sizeBytes))
                return std::nullopt;

            AudioPacket packet;
            auto& f = packet.fields;
            packet.protocol = firstVersion;
            f.sessionId = r.u16 (H::sessionAt);
            f.sequence = r.u32 (H::sequenceAt);
            f.sampleRate = r.u32 (H::sampleRateAt);
            f.channels = r.u8 (H::channelsAt);
            f.frames = r.u16 (H::framesAt);
            f.position = r.u64 (H::positionAt);
            packet.payload = r.at (H::sizeBytes);
            packet.payloadSize = (size_t) (r.size() - H::sizeBytes);

            if (! r.allRead() || f.channels < 1 || packet.payloadSize != (size_t) f.frames * (size_t) f.channels * bytesPerSample)
                return std::nullopt;

            return packet;
        }

        std::optional<AudioPacket> parseAudioPacketV2 (ByteReader& r)
        {
            using H = AudioHeaderV2;

            const int version = r.u8 (H::versionAt);

            if (! r.holds (0, H::sizeBytes) || ! hasMagic (r) || r.u8 (H::typeAt) != typeByte (MessageType::Audio)
                || (version != configuredVersion && version != redundantVersion)
                || r.u8 (H::headerLengthAt) != H::sizeBytes || r.u8 (H::formatAt) != H::float32Format
                || r.u16 (H::reservedAt) != 0)
                return std::nullopt;

            // Protocol 2 leaves the header's end zero; protocol 3 says in its first byte how many
            // copies follow.
            const auto copies = version == redundantVersion ? (int) r.u8 (H::copiesAt) : 0;
            const auto zeroFrom = version == redundantVersion ? H::copiesAt + 1 : H::copiesAt;

            if (copies > maxCopies || ! r.isZero (zeroFrom, H::sizeBytes))
                return std::nullopt;

            AudioPacket packet;
            auto& f = packet.fields;
            packet.protocol = version;
            packet.copies = copies;
            f.sessionId = r.u16 (H::sessionAt);
            f.quality = (QualityMode) r.u16 (H::qualityAt);
            f.channels = r.u16 (H::channelsAt);
            f.sequence = r.u32 (H::sequenceAt);
            f.sampleRate = r.u32 (H::sampleRateAt);
            f.frames = (int) r.u32 (H::framesAt);
            f.position = r.u64 (H::positionAt);
            packet.payload = r.at (H::sizeBytes);
            const auto allPayload = (size_t) (r.size() - H::sizeBytes);
            packet.payloadSize = (size_t) f.frames * (size_t) std::max (0, f.channels) * bytesPerSample;

            if (f.channels < 1 || f.frames < 0
                || r.u32 (H::payloadLengthAt) != allPayload
                || allPayload != packet.payloadSize * (size_t) (1 + copies)
                || r.u32 (H::crcAt) != crc32 (packet.payload, allPayload))
                return std::nullopt;

            return packet;
        }
    }

    std::optional<AudioPacket> parseAudioPacket (const uint8_t* data, int size)
    {
        ByteReader r { data, size };

        if (! r.holds (typeAt, 1))
            return std::nullopt;

        if (r.u8 (typeAt) == typeByte (MessageType::Audio))
            return parseAudioPacketV1 (r);

        return parseAudioPacketV2 (r);
    }

    void readSamples (const uint8_t* payload, size_t numSamples, float* dest) noexcept
    {
        for (size_t i = 0; i < numSamples; ++i)
        {
            const auto bits = readU32LE (payload + bytesPerSample * i);
            std::memcpy (dest + i, &bits, sizeof (bits));
        }
    }

    //==============================================================================
    Bytes makeHello (uint16_t sessionId, std::string_view token)
    {
        // Nothing skipped.
        Bytes out ((size_t) Hello::tokenAt (0) + Hello::tokenBytes, 0);
        ByteWriter w { out.data() };
        w.u8 (typeAt, typeByte (MessageType::Hello));
        w.u16 (Hello::sessionAt (0), sessionId);
        w.text (Hello::tokenAt (0), token.data(), (int) std::min (token.size(), (size_t) Hello::tokenBytes));
        return out;
    }

    Bytes makeConfigRequest (uint16_t sessionId, uint32_t requestNumber, int quality, std::string_view token)
    {
        Bytes out ((size_t) ConfigRequest::tokenLengthAt, 0);
        ByteWriter w { out.data() };
        w.u8 (typeAt, typeByte (MessageType::ConfigRequest));
        w.u8 (versionAt, configuredVersion);
        w.u16 (ConfigRequest::sessionAt, sessionId);
        w.u32 (ConfigRequest::requestAt, requestNumber);
        w.u8 (ConfigRequest::qualityAt, (uint8_t) quality);
        appendText (out, token, ConfigRequest::maxTokenBytes);
        return out;
    }

    Bytes makeRedundantConfigRequest (uint16_t sessionId, uint32_t requestNumber, int quality, int copies,
                                      std::string_view token)
    {
        auto out = makeConfigRequest (sessionId, requestNumber, quality, token);
        ByteWriter w { out.data() };
        w.u8 (versionAt, redundantVersion);
        w.u8 (ConfigRequest::reservedAt, (uint8_t) copies);
        return out;
    }

    Bytes makeSingleByte (MessageType type)
    {
        return { typeByte (type) };
    }

}   // namespace Protocol
