#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/** The phone link as the window shows it; also its byte in a PingReply. */
enum class ConnectionState : int
{
    Waiting = 0,    // no phone
    Ready = 1,      // phone paired, not streaming
    Streaming = 2   // audio packets flowing
};

/** The stream quality, which only the phone chooses. */
enum class QualityMode : int
{
    Low = 0,
    Normal = 1,
    Lossless = 2
};

/** The datagrams spoken with the phone, byte for byte.

    Everything here is a plain function of bytes and values: no socket, no clock, no shared
    state, no framework. The plug-in's network thread decides with these functions and only
    moves state and writes the bytes they give it; the player, the bridge and the tools read the
    stream with them, and no other part knows a byte of the wire.

    Each datagram's byte table stands beside the type that holds its fields, with the offsets
    named there (...At); the parsers read through one ByteReader at those offsets and the
    builders write through a ByteWriter at the same ones. Multi-byte integers are unsigned and
    little-endian, fields are packed; outgoing texts are a length byte and UTF-8 bytes (cut to
    their limit, even mid-character); incoming texts are kept as the bytes that came.
*/
namespace Protocol
{
    using Bytes = std::vector<uint8_t>;

    /** Byte 0 of every datagram but the audio packets of protocols 2 and 3 (byte 4 there). */
    enum class MessageType : uint8_t
    {
        Hello = 1,
        HelloReply = 2,
        StartStream = 3,
        Audio = 4,
        Disconnect = 5,
        Ping = 6,
        PingReply = 7,
        InfoRequest = 8,
        InfoReply = 9,
        ConfigRequest = 10,
        ConfigReply = 11
    };

    /** The last byte of a ConfigReply. */
    enum class ConfigStatus : uint8_t
    {
        Accepted = 0,
        SessionMismatch = 1,
        TokenMismatch = 2,
        QualityOutOfRange = 3,
        ReservedNotZero = 4,
        NotPaired = 5
    };

    /** The UDP port the plug-in listens on; an InfoReply names it. */
    constexpr int pluginPort = 49320;

    /** The pairing credentials as the link and the Hello carry them: a session number of 0 to
        maxSessionId (65535 is never drawn) and a code of tokenDigits lower-case hexadecimal digits.
    */
    constexpr uint16_t maxSessionId = 65534;
    constexpr int tokenDigits = 8;

    /** A streaming phone not heard from for longer than this falls back to Ready: it keeps the
        stream up with a Ping (or a StartStream) more often than that.
    */
    constexpr double silenceTimeoutMs = 5000.0;

    /** The most of a datagram the plug-in reads: a longer one is dropped unread. */
    constexpr int maxDatagramBytes = 256;

    /** Where every datagram but the audio packets of protocols 2 and 3 has its type and, when it
        has one, its protocol version.
    */
    constexpr int typeAt = 0, versionAt = 1;

    /** The protocol versions. Version 1 is the first audio layout, and the version byte of a
        PingReply and an InfoReply; version 2 is the layout the phone app's ConfigRequest asks
        for; version 3 the redundant layout, which a player asks for with a version 3 request.
    */
    constexpr int firstVersion = 1, configuredVersion = 2, redundantVersion = 3;

    /** Frames per audio packet: short packets in protocol 1 and at Low, long ones at Normal and
        Lossless once configured (the redundant layout's may be a share of the host's block:
        redundantPacketFrames).
    */
    constexpr int shortPacketFrames = 128, longPacketFrames = 256;

    /** The frames per packet of a protocol (1, 2 or 3) at a quality. */
    constexpr int packetFrames (int protocol, QualityMode quality) noexcept
    {
        return protocol >= configuredVersion && quality != QualityMode::Low ? longPacketFrames : shortPacketFrames;
    }

    /** The packet lengths a receiver plays (AudioStreamReader), and holds room for. */
    constexpr int fewestPacketFrames = 16, mostPacketFrames = 512;

    /** The redundant layout (protocol 3): each packet also carries the frames of up to this
        many packets before it.
    */
    constexpr int minCopies = 1, maxCopies = 3;

    //==============================================================================
    void appendU16LE (Bytes& out, uint16_t value);
    void appendU32LE (Bytes& out, uint32_t value);
    void appendU64LE (Bytes& out, uint64_t value);

    /** A length byte and at most maxBytes bytes of the text's UTF-8 (cut even mid-character). */
    void appendText (Bytes& out, std::string_view utf8, int maxBytes);

    uint16_t readU16LE (const uint8_t* p) noexcept;
    uint32_t readU32LE (const uint8_t* p) noexcept;
    uint64_t readU64LE (const uint8_t* p) noexcept;

    /** CRC-32 of IEEE 802.3, as zlib computes it. */
    uint32_t crc32 (const uint8_t* data, size_t size) noexcept;

    //==============================================================================
    // Telling datagrams apart.

    /** The type of a datagram the plug-in acts on (1, 3, 5, 6, 8 or 10), or nothing for an empty,
        oversized or unknown datagram.
    */
    std::optional<MessageType> classifyIncoming (const uint8_t* data, int size) noexcept;

    /** The type of any datagram of the protocol as a receiver tells it, audio packets of every
        layout included (Audio), or nothing for one of no known type. Nothing is checked beyond
        the type: the parse functions judge the rest.
    */
    std::optional<MessageType> typeOf (const uint8_t* data, int size) noexcept;

    /** Whether the datagram is an audio packet of any layout, by its type byte or magic alone. */
    bool isAudio (const uint8_t* data, int size) noexcept;

    //==============================================================================
    // Requests from the phone. StartStream (3), Disconnect (5), Ping (6) and InfoRequest (8)
    // are the type byte alone: only byte 0 is examined, anything after it is ignored.

    /** Hello (1), from the phone: pairs it. At least 14 + n bytes; what follows is ignored.

        | Offset | Width | Content |
        |---|---|---|
        | 0 | 1 | 1 (Hello) |
        | 1 | 2 | not examined |
        | 3 | 1 | n, length of the field skipped |
        | 4 | n | not examined |
        | 4 + n | 2 | session number (0: the code alone is checked) |
        | 6 + n | 8 | token, ending early at a zero byte |
    */
    struct Hello
    {
        static constexpr int skippedLengthAt = 3, skippedAt = 4, tokenBytes = tokenDigits;
        static constexpr int sessionAt (int skipped) noexcept { return skippedAt + skipped; }
        static constexpr int tokenAt (int skipped) noexcept { return skippedAt + skipped + 2; }

        uint16_t sessionId = 0;
        std::string token;
    };

    /** The fields of a Hello, or nothing when it is too short for them. */
    std::optional<Hello> parseHello (const uint8_t* data, int size);

    /** The token must always match. A session number of 0 skips only the session check, for a
        phone that was given the address and code by hand.
    */
    bool isHelloAccepted (const Hello& hello, uint16_t sessionId, std::string_view token);

    /** ConfigRequest (10), from the phone: chooses the quality, and the layout with it. At least
        11 + n bytes; only the first 75 are read.

        | Offset | Width | Content |
        |---|---|---|
        | 0 | 1 | 10 (ConfigRequest) |
        | 1 | 1 | protocol version: 2 (the phone app), or 3 (a player asking for the redundant layout) |
        | 2 | 2 | session number |
        | 4 | 4 | request number, echoed in the reply |
        | 8 | 1 | QualityMode asked for, 0 to 2 |
        | 9 | 1 | version 2: reserved, 0; version 3: copies, minCopies to maxCopies |
        | 10 | 1 | n, token length, at most 64 |
        | 11 | n | token |

        A plug-in that does not know version 3 drops it unanswered (its version is not 2), so a
        player that hears nothing asks again with version 2.
    */
    struct ConfigRequest
    {
        static constexpr int sessionAt = 2, requestAt = 4, qualityAt = 8, reservedAt = 9, tokenLengthAt = 10, tokenAt = 11;
        static constexpr int maxTokenBytes = 64;
        static constexpr int mostBytesRead = tokenAt + maxTokenBytes;

        int version = configuredVersion;
        uint16_t sessionId = 0;
        uint32_t requestNumber = 0;
        uint8_t quality = 0;
        uint8_t reserved = 0;   // version 3: the copies asked for
        std::string token;

        /** The redundant layout's copies asked for, or 0 for layout 2. */
        int copiesAsked() const noexcept { return version == redundantVersion ? (int) reserved : 0; }
    };

    /** The fields of a well-formed ConfigRequest (version 2, or 3 for the redundant layout), or
        nothing when it must be dropped unanswered.
    */
    std::optional<ConfigRequest> parseConfigRequest (const uint8_t* data, int size);

    /** The first failed check in order, or Accepted. Version 2 wants byte 9 at 0; version 3
        wants there the copies, minCopies to maxCopies; either is refused with ReservedNotZero.
    */
    ConfigStatus judgeConfigRequest (const ConfigRequest& request, bool fromPairedPhone,
                                     uint16_t sessionId, std::string_view token);

    //==============================================================================
    // Answers from the plug-in. The fixed-size ones are built without touching the heap: a flood
    // of requests costs no allocations for them.

    /** HelloReply (2), to any Hello.

        | Offset | Width | Content |
        |---|---|---|
        | 0 | 1 | 2 (HelloReply) |
        | 1 | 1 | 1 accepted, 0 refused |
    */
    struct HelloReply
    {
        static constexpr int resultAt = 1, sizeBytes = 2;

        bool accepted = false;
    };

    using HelloReplyBytes = std::array<uint8_t, HelloReply::sizeBytes>;

    HelloReplyBytes makeHelloReply (bool accepted);
    std::optional<HelloReply> parseHelloReply (const uint8_t* data, int size);

    /** PingReply (7), to the paired phone's Ping.

        | Offset | Width | Content |
        |---|---|---|
        | 0 | 1 | 7 (PingReply) |
        | 1 | 1 | 1 (protocol version) |
        | 2 | 2 | session number |
        | 4 | 1 | ConnectionState |
    */
    struct PingReply
    {
        static constexpr int sessionAt = 2, stateAt = 4, sizeBytes = 5;

        uint16_t sessionId = 0;
        ConnectionState state = ConnectionState::Waiting;
    };

    using PingReplyBytes = std::array<uint8_t, PingReply::sizeBytes>;

    PingReplyBytes makePingReply (uint16_t sessionId, ConnectionState state);
    std::optional<PingReply> parsePingReply (const uint8_t* data, int size);

    /** "Streaming", "Ready" or "Waiting". */
    const char* stateText (ConnectionState state);

    /** "Low", "Normal" or "Lossless". */
    const char* qualityName (QualityMode quality);

    /** "Tessivo - " and the computer's name, or "Tessivo" when it has none. */
    std::string deviceName (std::string_view computerName);

    /** InfoReply (9), to an InfoRequest: who answers. 18 + t + s + m + h bytes, 442 at most.

        | Offset | Width | Content |
        |---|---|---|
        | 0 | 1 | 9 (InfoReply) |
        | 1 | 1 | 1 (protocol version) |
        | 2 | 2 | session number |
        | 4 | 2 | UDP port, pluginPort |
        | 6 | 1 | t, token length, at most 64 (0 to anyone but the paired phone) |
        | 7 | t | token |
        | 7 + t | 1 | s, state text length, at most 120 |
        | 8 + t | s | stateText |
        | 8 + t + s | 8 | wall clock, ms since 1970-01-01 UTC |
        | 16 + t + s | 1 | m, name length, at most 120 |
        | 17 + t + s | m | deviceName |
        | 17 + t + s + m | 1 | h, host length, at most 120 |
        | 18 + t + s + m | h | the advertised address, as the pairing link carries it |
    */
    struct InfoReply
    {
        static constexpr int sessionAt = 2, portAt = 4, tokenLengthAt = 6;
        static constexpr int maxTokenBytes = ConfigRequest::maxTokenBytes, maxTextBytes = 120;

        uint16_t sessionId = 0;
        int port = 0;
        std::string token, state, name, host;
        int64_t wallClockMs = 0;
    };

    Bytes makeInfoReply (std::string_view host, uint16_t sessionId, std::string_view token,
                         ConnectionState state, int64_t wallClockMs, std::string_view computerName);

    std::optional<InfoReply> parseInfoReply (const uint8_t* data, int size);

    /** ConfigReply (11), to every well-formed ConfigRequest, accepted or not. 17 bytes.

        | Offset | Width | Content |
        |---|---|---|
        | 0 | 1 | 11 (ConfigReply) |
        | 1 | 1 | the request's version, 2 or 3 |
        | 2 | 2 | session number |
        | 4 | 4 | request number, from the request |
        | 8 | 1 | 1 accepted, 0 otherwise |
        | 9 | 1 | QualityMode in effect |
        | 10 | 4 | sample rate, whole hertz (truncated) |
        | 14 | 1 | channels, 1 or 2 (clamped) |
        | 15 | 1 | version 2: reserved, 0; version 3: the copies in effect (0 when refused) |
        | 16 | 1 | ConfigStatus |
    */
    struct ConfigReply
    {
        static constexpr int sessionAt = 2, requestAt = 4, acceptedAt = 8, qualityAt = 9, sampleRateAt = 10,
                             channelsAt = 14, copiesAt = 15, statusAt = 16, sizeBytes = 17;

        int version = configuredVersion;   // the request's
        uint16_t sessionId = 0;
        uint32_t requestNumber = 0;
        bool accepted = false;
        QualityMode quality = QualityMode::Normal;
        double sampleRate = 0.0;   // Hz; whole hertz on the wire
        int numChannels = 0;
        int copies = 0;   // version 3: the copies in effect
        ConfigStatus status = ConfigStatus::NotPaired;
    };

    using ConfigReplyBytes = std::array<uint8_t, ConfigReply::sizeBytes>;

    ConfigReplyBytes makeConfigReply (const ConfigReply& reply);
    std::optional<ConfigReply> parseConfigReply (const uint8_t* data, int size);

    //==============================================================================
    // Audio, from the plug-in to the paired phone. Samples are 32-bit IEEE floats,
    // little-endian, interleaved frame by frame.

    /** The header fields of one audio packet. */
    struct AudioFields
    {
        uint16_t sessionId = 0;
        uint32_t sequence = 0;
        int64_t sampleRate = 0;   // whole hertz; written as its low 32 bits
        int channels = 0;
        int frames = 0;
        uint64_t position = 0;                       // frames the host had processed when the packet was built
        QualityMode quality = QualityMode::Normal;   // protocols 2 and 3 only
    };

    /** Audio (4), protocol 1: sent until a ConfigRequest is accepted. 24 + 4 x F x C bytes.

        | Offset | Width | Content |
        |---|---|---|
        | 0 | 1 | 4 (Audio) |
        | 1 | 1 | 1 (protocol version) |
        | 2 | 2 | session number |
        | 4 | 4 | sequence number |
        | 8 | 4 | sample rate, whole hertz |
        | 12 | 1 | channels, C |
        | 13 | 2 | frames in this packet, F (shortPacketFrames) |
        | 15 | 1 | reserved, 0 |
        | 16 | 8 | position |
        | 24 | 4 x F x C | samples |
    */
    struct AudioHeaderV1
    {
        static constexpr int sessionAt = 2, sequenceAt = 4, sampleRateAt = 8, channelsAt = 12, framesAt = 13,
                             reservedAt = 15, positionAt = 16, sizeBytes = 24;
    };

    /** Audio (4), protocol 2: sent once a version 2 ConfigRequest is accepted. 64 + 4 x F x C
        bytes. Protocol 3, the redundant layout, is the same header but for the bytes marked 3,
        followed by the samples of n packets before this one.

        | Offset | Width | Content |
        |---|---|---|
        | 0 | 4 | "TSAU" (0x54 0x53 0x41 0x55) |
        | 4 | 1 | 4 (Audio) |
        | 5 | 1 | protocol version: 2 (3) |
        | 6 | 1 | 64 (header length) |
        | 7 | 1 | 1 (32-bit float PCM, the only format) |
        | 8 | 2 | session number |
        | 10 | 2 | reserved, 0 |
        | 12 | 2 | QualityMode |
        | 14 | 2 | channels, C |
        | 16 | 4 | sequence number of this packet, s |
        | 20 | 4 | sample rate, whole hertz |
        | 24 | 4 | frames in this packet, F (packetFrames, or redundantPacketFrames) |
        | 28 | 8 | position |
        | 36 | 4 | payload length: 4 x F x C (3: 4 x F x C x (1 + n)) |
        | 40 | 4 | CRC-32 of the whole payload (3: the copies too) |
        | 44 | 20 | zero (3: byte 44 is n, the copies that follow, 0 to maxCopies; the rest zero) |
        | 64 | 4 x F x C | packet s's samples |
        | 64 + i x 4FC | 4 x F x C | 3: packet s - i's samples, for i = 1 to n |

        A copy is always of the same numbering, rate and layout as its packet; after a restart
        of the numbering the first packets carry fewer copies.
    */
    struct AudioHeaderV2
    {
        static constexpr char magic[] = "TSAU";
        static constexpr int magicBytes = 4, float32Format = 1;
        static constexpr int magicAt = 0, typeAt = 4, versionAt = 5, headerLengthAt = 6, formatAt = 7, sessionAt = 8,
                             reservedAt = 10, qualityAt = 12, channelsAt = 14, sequenceAt = 16, sampleRateAt = 20,
                             framesAt = 24, positionAt = 28, payloadLengthAt = 36, crcAt = 40, copiesAt = 44,
                             sizeBytes = 64;
    };

    /** Frames per packet of the redundant layout: the largest share of the host's block (a whole
        divisor of it) of at most the quality's packet (packetFrames) and at least
        fewestPacketFrames, or the quality's packet where there is none. A packet then never
        waits for a second block, so its frames leave as soon as the block that brings them is in.
    */
    int redundantPacketFrames (int hostBlockFrames, int qualityFrames) noexcept;

    /** Builds a packet into out (which keeps its capacity across packets). */
    void writeAudioPacketV1 (Bytes& out, const AudioFields& fields, const float* samples, size_t numSamples);
    void writeAudioPacketV2 (Bytes& out, const AudioFields& fields, const float* samples, size_t numSamples);

    /** The redundant layout: the packet's own samples, then those of the packets numbered
        sequence - 1, sequence - 2, ... (copies[0] first, numCopies of them, each numSamples long).
        Sent only to a player that asked for it with a version 3 ConfigRequest.
    */
    void writeAudioPacketV3 (Bytes& out, const AudioFields& fields, const float* samples, size_t numSamples,
                             const float* const* copies, int numCopies);

    Bytes makeAudioPacketV1 (uint16_t sessionId, uint32_t sequence, int64_t sampleRate, uint8_t channels,
                             uint16_t frames, uint64_t position, const std::vector<float>& samples);

    Bytes makeAudioPacketV2 (uint16_t sessionId, uint32_t sequence, int64_t sampleRate, uint16_t channels,
                             uint32_t frames, uint64_t position, QualityMode quality, const std::vector<float>& samples);

    /** An audio packet as it came, of any layout. */
    struct AudioPacket
    {
        int protocol = 0;
        AudioFields fields;
        const uint8_t* payload = nullptr;   // this packet's own samples
        size_t payloadSize = 0;
        int copies = 0;   // protocol 3: earlier packets' samples after them

        /** The samples of packet fields.sequence - i (1 to copies), payloadSize bytes. */
        const uint8_t* copy (int i) const noexcept { return payload + (size_t) i * payloadSize; }
    };

    /** Checks an audio packet's layout (lengths, constants, reserved bytes, CRC-32) and gives its
        fields, or nothing when anything is off.
    */
    std::optional<AudioPacket> parseAudioPacket (const uint8_t* data, int size);

    /** Reads little-endian float samples from a payload. */
    void readSamples (const uint8_t* payload, size_t numSamples, float* dest) noexcept;

    //==============================================================================
    // What a phone builds: used by the reference phone, the player and the tests.

    Bytes makeHello (uint16_t sessionId, std::string_view token);
    Bytes makeConfigRequest (uint16_t sessionId, uint32_t requestNumber, int quality, std::string_view token);

    /** Version 3: asks for the redundant layout with that many copies. The phone app never
        sends it.
    */
    Bytes makeRedundantConfigRequest (uint16_t sessionId, uint32_t requestNumber, int quality, int copies,
                                      std::string_view token);

    /** StartStream, Disconnect, Ping or InfoRequest. */
    Bytes makeSingleByte (MessageType type);
}
