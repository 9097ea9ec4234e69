#include "Protocol.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace Protocol
{

namespace
{
    /** Writes an unsigned integer's little-endian bytes to dest, whatever the machine's order. */
    template <typename Unsigned>
    void writeLE (uint8_t* dest, Unsigned value) noexcept
    {
        static_assert (std::is_unsigned_v<Unsigned>);

        for (size_t i = 0; i < sizeof (value); ++i)
            dest[i] = (uint8_t) (value >> (8 * i));
    }

    template <typename Unsigned>
    Unsigned readLE (const uint8_t* p) noexcept
    {
        Unsigned value = 0;

        for (size_t i = sizeof (value); i-- > 0;)
            value = (Unsigned) ((value << 8) | p[i]);

        return value;
    }

    template <typename Unsigned>
    void appendLE (Bytes& out, Unsigned value)
    {
        const auto start = out.size();
        out.resize (start + sizeof (value));
        writeLE (out.data() + start, value);
    }
}

//==============================================================================
void appendU16LE (Bytes& out, uint16_t value)   { appendLE (out, value); }
void appendU32LE (Bytes& out, uint32_t value)   { appendLE (out, value); }
void appendU64LE (Bytes& out, uint64_t value)   { appendLE (out, value); }

void appendText (Bytes& out, std::string_view utf8, int maxBytes)
{
    const auto length = std::min ((size_t) std::max (0, maxBytes), utf8.size());

    out.push_back ((uint8_t) length);
    out.insert (out.end(), utf8.begin(), utf8.begin() + (std::ptrdiff_t) length);
}

uint16_t readU16LE (const uint8_t* p) noexcept   { return readLE<uint16_t> (p); }
uint32_t readU32LE (const uint8_t* p) noexcept   { return readLE<uint32_t> (p); }
uint64_t readU64LE (const uint8_t* p) noexcept   { return readLE<uint64_t> (p); }

std::string readIncomingText (const uint8_t* p, int maxLength)
{
    std::string text;

    for (int i = 0; i < maxLength && p[i] != 0; ++i)
        text.push_back ((char) p[i]);

    return text;
}

uint32_t crc32 (const uint8_t* data, size_t size) noexcept
{
    const auto initial = ::crc32_z (0L, nullptr, 0);
    return (uint32_t) ::crc32_z (initial, data, size);
}

//==============================================================================
std::optional<MessageType> classifyIncoming (const uint8_t* data, int size) noexcept
{
    if (data == nullptr || size < 1 || size > maxDatagramSize)
        return std::nullopt;

    switch (data[0])
    {
        case (uint8_t) MessageType::Hello:
        case (uint8_t) MessageType::StartStream:
        case (uint8_t) MessageType::Disconnect:
        case (uint8_t) MessageType::Ping:
        case (uint8_t) MessageType::InfoRequest:
        case (uint8_t) MessageType::ConfigRequest:
            return (MessageType) data[0];

        default:
            return std::nullopt;
    }
}

std::optional<Hello> parseHello (const uint8_t* data, int size)
{
    if (size < 5)
        return std::nullopt;

    const int n = data[3];

    if (size < 14 + n)
        return std::nullopt;

    Hello hello;
    hello.sessionNumber = readU16LE (data + 4 + n);
    hello.token = readIncomingText (data + 6 + n, 8);
    return hello;
}

bool isHelloAccepted (const Hello& hello, uint16_t sessionId, std::string_view token)
{
    if (hello.token != token)
        return false;

    return hello.sessionNumber == 0 || hello.sessionNumber == sessionId;
}

std::optional<ConfigRequest> parseConfigRequest (const uint8_t* data, int size)
{
    size = std::min (size, maxConfigBytes);

    // Version 3 is the same request asking for the redundant layout: a plug-in that does not
    // know it drops it unanswered, and the player falls back to version 2.
    if (size < 11 || (data[1] != 2 && data[1] != 3))
        return std::nullopt;

    const int n = data[10];

    if (n > 64 || size < 11 + n)
        return std::nullopt;

    ConfigRequest request;
    request.version = data[1];
    request.sessionNumber = readU16LE (data + 2);
    request.requestNumber = readU32LE (data + 4);
    request.quality = data[8];
    request.reserved = data[9];
    request.token = readIncomingText (data + 11, n);
    return request;
}

ConfigStatus judgeConfigRequest (const ConfigRequest& request, bool fromPairedPhone,
                                 uint16_t sessionId, std::string_view token)
{
    if (! fromPairedPhone)                                      return ConfigStatus::NotPaired;
    if (request.quality >= 3)                                   return ConfigStatus::QualityOutOfRange;
    if (request.version == 2 ? request.reserved != 0
                             : request.reserved < minCopies || request.reserved > maxCopies)
                                                                return ConfigStatus::ReservedNotZero;
    if (request.sessionNumber == 0 && request.token.empty())  return ConfigStatus::Accepted;
    if (request.sessionNumber != sessionId)                     return ConfigStatus::SessionMismatch;
    if (request.token != token)                                 return ConfigStatus::TokenMismatch;

    return ConfigStatus::Accepted;
}

//==============================================================================
HelloReplyBytes makeHelloReply (bool accepted)
{
    return { (uint8_t) MessageType::HelloReply, (uint8_t) (accepted ? 1 : 0) };
}

PingReplyBytes makePingReply (uint16_t sessionId, ConnectionState state)
{
    PingReplyBytes out { (uint8_t) MessageType::PingReply, 1, 0, 0, (uint8_t) state };
    writeLE (out.data() + 2, sessionId);
    return out;
}

const char* stateText (ConnectionState state)
{
    switch (state)
    {
        case ConnectionState::Streaming:  return "Streaming";
        case ConnectionState::Ready:      return "Ready";
        case ConnectionState::Waiting:
        default:                          return "Waiting";
    }
}

const char* qualityName (QualityMode quality)
{
    switch (quality)
    {
        case QualityMode::Low:       return "Low";
        case QualityMode::Lossless:  return "Lossless";
        case QualityMode::Normal:
        default:                     return "Normal";
    }
}

std::string deviceName (std::string_view computerName)
{
    return computerName.empty() ? std::string ("Tessivo") : "Tessivo - " + std::string (computerName);
}

Bytes makeInfoReply (std::string_view host, uint16_t sessionId, std::string_view token,
                     ConnectionState state, int64_t wallClockMs, std::string_view computerName)
{
    Bytes out { (uint8_t) MessageType::InfoReply, 1 };
    appendU16LE (out, sessionId);
    appendU16LE (out, (uint16_t) pluginPort);
    appendText (out, token, 64);
    appendText (out, stateText (state), 120);
    appendU64LE (out, (uint64_t) wallClockMs);
    appendText (out, deviceName (computerName), 120);
    appendText (out, host, 120);
    return out;
}

ConfigReplyBytes makeConfigReply (const ConfigReply& reply)
{
    ConfigReplyBytes out {};
    out[0] = (uint8_t) MessageType::ConfigReply;
    out[1] = (uint8_t) reply.version;
    writeLE (out.data() + 2, reply.sessionId);
    writeLE (out.data() + 4, reply.requestNumber);
    out[8] = (uint8_t) (reply.accepted ? 1 : 0);
    out[9] = (uint8_t) reply.quality;
    writeLE (out.data() + 10, (uint32_t) (int64_t) reply.sampleRate);
    out[14] = (uint8_t) std::clamp (reply.numChannels, 1, 2);
    out[15] = reply.reserved;
    out[16] = (uint8_t) reply.status;
    return out;
}

static void appendSamples (Bytes& out, const float* samples, size_t numSamples)
{
    const auto start = out.size();
    out.resize (start + numSamples * 4);
    auto* dest = out.data() + start;

    for (size_t i = 0; i < numSamples; ++i)
    {
        uint32_t bits;
        std::memcpy (&bits, samples + i, 4);
        writeLE (dest + 4 * i, bits);
    }
}

void writeAudioPacketV1 (Bytes& out, const AudioFields& f, const float* samples, size_t numSamples)
{
    out.clear();
    out.push_back ((uint8_t) MessageType::Audio);
    out.push_back (1);
    appendU16LE (out, f.sessionId);
    appendU32LE (out, f.sequence);
    appendU32LE (out, (uint32_t) f.sampleRate);
    out.push_back ((uint8_t) f.channels);
    appendU16LE (out, (uint16_t) f.frames);
    out.push_back (0);
    appendU64LE (out, f.position);
    appendSamples (out, samples, numSamples);
}

static void writeAudioHeaderV2 (Bytes& out, const AudioFields& f, int version, size_t payloadBytes, int copies)
{
    out.clear();

    for (auto c : { 'T', 'S', 'A', 'U' })
        out.push_back ((uint8_t) c);

    out.push_back ((uint8_t) MessageType::Audio);
    out.push_back ((uint8_t) version);
    out.push_back ((uint8_t) audioHeaderV2Size);
    out.push_back (1);
    appendU16LE (out, f.sessionId);
    appendU16LE (out, 0);
    appendU16LE (out, (uint16_t) f.quality);
    appendU16LE (out, (uint16_t) f.channels);
    appendU32LE (out, f.sequence);
    appendU32LE (out, (uint32_t) f.sampleRate);
    appendU32LE (out, (uint32_t) f.frames);
    appendU64LE (out, f.position);
    appendU32LE (out, (uint32_t) payloadBytes);
    appendU32LE (out, 0);   // the CRC-32, once the payload is in
    out.push_back ((uint8_t) copies);   // zero in protocol 2
    out.resize ((size_t) audioHeaderV2Size, 0);
}

static void writePayloadCrc (Bytes& out)
{
    constexpr size_t crcOffset = 40;
    writeLE (out.data() + crcOffset, crc32 (out.data() + audioHeaderV2Size, out.size() - (size_t) audioHeaderV2Size));
}

int redundantPacketFrames (int hostBlock, int qualityFrames) noexcept
{
    for (auto frames = std::min (hostBlock, qualityFrames); frames >= fewestPacketFrames; --frames)
        if (hostBlock % frames == 0)
            return frames;

    return qualityFrames;
}

void writeAudioPacketV3 (Bytes& out, const AudioFields& f, const float* samples, size_t numSamples,
                         const float* const* copies, int numCopies)
{
    numCopies = std::clamp (numCopies, 0, maxCopies);
    writeAudioHeaderV2 (out, f, 3, numSamples * 4 * (size_t) (1 + numCopies), numCopies);
    appendSamples (out, samples, numSamples);

    for (int i = 0; i < numCopies; ++i)
        appendSamples (out, copies[i], numSamples);

    writePayloadCrc (out);
}

void writeAudioPacketV2 (Bytes& out, const AudioFields& f, const float* samples, size_t numSamples)
{
    writeAudioHeaderV2 (out, f, 2, numSamples * 4, 0);
    appendSamples (out, samples, numSamples);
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

//==============================================================================
Bytes makeHello (uint16_t sessionNumber, std::string_view token)
{
    Bytes out { (uint8_t) MessageType::Hello, 0, 0, 0 };
    appendU16LE (out, sessionNumber);

    for (size_t i = 0; i < 8; ++i)
        out.push_back (i < token.size() ? (uint8_t) token[i] : 0);

    return out;
}

Bytes makeConfigRequest (uint16_t sessionNumber, uint32_t requestNumber, int quality, std::string_view token)
{
    Bytes out { (uint8_t) MessageType::ConfigRequest, 2 };
    appendU16LE (out, sessionNumber);
    appendU32LE (out, requestNumber);
    out.push_back ((uint8_t) quality);
    out.push_back (0);
    appendText (out, token, 64);
    return out;
}

Bytes makeRedundantConfigRequest (uint16_t sessionNumber, uint32_t requestNumber, int quality, int copies,
                                  std::string_view token)
{
    auto out = makeConfigRequest (sessionNumber, requestNumber, quality, token);
    out[1] = 3;
    out[9] = (uint8_t) copies;
    return out;
}

Bytes makeSingleByte (MessageType type)
{
    return { (uint8_t) type };
}

namespace
{
    /** Reads fields front to back and remembers whether it ever ran past the end. */
    struct Reader
    {
        const uint8_t* data;
        int size;
        int pos = 0;
        bool ok = true;

        bool need (int n)            { ok = ok && pos + n <= size; return ok; }
        uint8_t u8()                 { return need (1) ? data[pos++] : 0; }
        uint16_t u16()               { if (! need (2)) return 0; auto v = readU16LE (data + pos); pos += 2; return v; }
        uint32_t u32()               { if (! need (4)) return 0; auto v = readU32LE (data + pos); pos += 4; return v; }
        uint64_t u64()               { if (! need (8)) return 0; auto v = readU64LE (data + pos); pos += 8; return v; }

        std::string text()
        {
            const int n = u8();

            if (! need (n))
                return {};

            std::string s ((const char*) data + pos, (size_t) n);
            pos += n;
            return s;
        }
    };
}

std::optional<InfoReply> parseInfoReply (const uint8_t* data, int size)
{
    Reader r { data, size };

    if (r.u8() != (uint8_t) MessageType::InfoReply || r.u8() != 1)
        return std::nullopt;

    InfoReply info;
    info.sessionId = r.u16();
    info.port = r.u16();
    info.token = r.text();
    info.state = r.text();
    info.wallClockMs = (int64_t) r.u64();
    info.name = r.text();
    info.host = r.text();

    if (! r.ok || r.pos != size)
        return std::nullopt;

    return info;
}

std::optional<ConfigReplyView> parseConfigReply (const uint8_t* data, int size)
{
    if (size != 17 || data[0] != (uint8_t) MessageType::ConfigReply || (data[1] != 2 && data[1] != 3)
        || (data[1] == 2 && data[15] != 0) || data[15] > maxCopies)
        return std::nullopt;

    ConfigReplyView reply;
    reply.version = data[1];
    reply.copies = data[15];
    reply.sessionId = readU16LE (data + 2);
    reply.requestNumber = readU32LE (data + 4);
    reply.accepted = data[8] == 1;
    reply.quality = data[9];
    reply.sampleRate = readU32LE (data + 10);
    reply.numChannels = data[14];
    reply.status = (ConfigStatus) data[16];
    return reply;
}

std::optional<AudioPacket> parseAudioPacket (const uint8_t* data, int size)
{
    if (size < 1)
        return std::nullopt;

    AudioPacket packet;

    if (data[0] == (uint8_t) MessageType::Audio)
    {
        if (size < audioHeaderV1Size || data[1] != 1 || data[15] != 0)
            return std::nullopt;

        auto& f = packet.fields;
        packet.protocol = 1;
        f.sessionId = readU16LE (data + 2);
        f.sequence = readU32LE (data + 4);
        f.sampleRate = readU32LE (data + 8);
        f.channels = data[12];
        f.frames = readU16LE (data + 13);
        f.position = readU64LE (data + 16);
        packet.payload = data + audioHeaderV1Size;
        packet.payloadSize = (size_t) (size - audioHeaderV1Size);

        if (f.channels < 1 || packet.payloadSize != (size_t) f.frames * (size_t) f.channels * 4)
            return std::nullopt;

        return packet;
    }

    if (size < audioHeaderV2Size || std::memcmp (data, "TSAU", 4) != 0
        || data[4] != (uint8_t) MessageType::Audio || (data[5] != 2 && data[5] != 3)
        || data[6] != audioHeaderV2Size || data[7] != 1 || readU16LE (data + 10) != 0)
        return std::nullopt;

    // Protocol 2 leaves bytes 44 to 63 zero; protocol 3 says in byte 44 how many copies follow.
    const auto copies = data[5] == 3 ? (int) data[44] : 0;

    if (copies > maxCopies)
        return std::nullopt;

    for (int i = data[5] == 3 ? 45 : 44; i < audioHeaderV2Size; ++i)
        if (data[i] != 0)
            return std::nullopt;

    auto& f = packet.fields;
    packet.protocol = data[5];
    packet.copies = copies;
    f.sessionId = readU16LE (data + 8);
    f.quality = (QualityMode) readU16LE (data + 12);
    f.channels = readU16LE (data + 14);
    f.sequence = readU32LE (data + 16);
    f.sampleRate = readU32LE (data + 20);
    f.frames = (int) readU32LE (data + 24);
    f.position = readU64LE (data + 28);
    packet.payload = data + audioHeaderV2Size;
    const auto allPayload = (size_t) (size - audioHeaderV2Size);
    packet.payloadSize = (size_t) f.frames * (size_t) std::max (0, f.channels) * 4;

    if (f.channels < 1 || f.frames < 0
        || readU32LE (data + 36) != allPayload
        || allPayload != packet.payloadSize * (size_t) (1 + copies)
        || readU32LE (data + 40) != crc32 (packet.payload, allPayload))
        return std::nullopt;

    return packet;
}

void readSamples (const uint8_t* payload, size_t numSamples, float* dest) noexcept
{
    for (size_t i = 0; i < numSamples; ++i)
    {
        const auto bits = readU32LE (payload + 4 * i);
        std::memcpy (dest + i, &bits, 4);
    }
}

} // namespace Protocol
