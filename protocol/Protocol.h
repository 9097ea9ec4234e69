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
    Waiting   = 0,   // no phone
    Ready     = 1,   // phone paired, not streaming
    Streaming = 2    // audio packets flowing
};

/** The stream quality, which only the phone chooses. */
enum class QualityMode : int
{
    Low      = 0,
    Normal   = 1,
    Lossless = 2
};

/** The datagrams spoken with the phone, byte for byte.

    Everything here is a plain function of bytes and values: no socket, no clock, no shared
    state, no framework. The plug-in's network thread decides with these functions and only
    moves state and writes the bytes they give it; the player, the bridge and the tools read the
    stream with them. Multi-byte integers are little-endian, fields are packed, outgoing texts
    are a length byte and UTF-8 bytes; incoming texts are kept as the bytes that came.
*/
namespace Protocol
{
    using Bytes = std::vector<uint8_t>;

    enum class MessageType : uint8_t
    {
        Hello         = 1,
        HelloReply    = 2,
        StartStream   = 3,
        Audio         = 4,
        Disconnect    = 5,
        Ping          = 6,
        PingReply     = 7,
        InfoRequest   = 8,
        InfoReply     = 9,
        ConfigRequest = 10,
        ConfigReply   = 11
    };

    enum class ConfigStatus : uint8_t
    {
        Accepted          = 0,
        SessionMismatch   = 1,
        TokenMismatch     = 2,
        QualityOutOfRange = 3,
        ReservedNotZero   = 4,
        NotPaired         = 5
    };

    /** The UDP port the plug-in listens on; an InfoReply names it. */
    constexpr int pluginPort = 49320;

    constexpr int maxDatagramSize   = 256;
    constexpr int maxConfigBytes    = 75;
    constexpr int audioHeaderV1Size = 24;
    constexpr int audioHeaderV2Size = 64;
    constexpr int audioHeaderV3Size = audioHeaderV2Size;

    /** The redundant layout (protocol 3): each packet also carries the frames of up to this
        many packets before it (the bytes: writeAudioPacketV3, makeRedundantConfigRequest).
    */
    constexpr int minCopies = 1, maxCopies = 3;

    /** The shortest packet receivers play (AudioStreamReader). */
    constexpr int fewestPacketFrames = 16;

    //==============================================================================
    void appendU16LE (Bytes& out, uint16_t value);
    void appendU32LE (Bytes& out, uint32_t value);
    void appendU64LE (Bytes& out, uint64_t value);

    /** A length byte and at most maxBytes bytes of the text's UTF-8 (cut even mid-character). */
    void appendText (Bytes& out, std::string_view utf8, int maxBytes);

    uint16_t readU16LE (const uint8_t* p) noexcept;
    uint32_t readU32LE (const uint8_t* p) noexcept;
    uint64_t readU64LE (const uint8_t* p) noexcept;

    /** The bytes as they came, at most maxLength of them, ending early at a zero byte. */
    std::string readIncomingText (const uint8_t* p, int maxLength);

    /** CRC-32 of IEEE 802.3, as zlib computes it. */
    uint32_t crc32 (const uint8_t* data, size_t size) noexcept;

    //==============================================================================
    // Requests from the phone.

    /** The type of a datagram the plug-in acts on (1, 3, 5, 6, 8 or 10), or nothing for an empty,
        oversized or unknown datagram.
    */
    std::optional<MessageType> classifyIncoming (const uint8_t* data, int size) noexcept;

    struct Hello
    {
        uint16_t sessionNumber = 0;
        std::string token;
    };

    /** The fields of a Hello, or nothing when it is too short for them. */
    std::optional<Hello> parseHello (const uint8_t* data, int size);

    /** The token must always match. A session number of 0 skips only the session check, for a
        phone that was given the address and code by hand.
    */
    bool isHelloAccepted (const Hello& hello, uint16_t sessionId, std::string_view token);

    struct ConfigRequest
    {
        int version = 2;            // 2: the phone app's; 3: a player that asks for the redundant layout
        uint16_t sessionNumber = 0;
        uint32_t requestNumber = 0;
        uint8_t quality = 0;
        uint8_t reserved = 0;       // version 3: the copies asked for (minCopies to maxCopies)
        std::string token;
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
    // Answers and audio from the plug-in.

    // The fixed-size answers are built without touching the heap: a flood of requests costs no
    // allocations for them.
    using HelloReplyBytes = std::array<uint8_t, 2>;
    using PingReplyBytes = std::array<uint8_t, 5>;
    constexpr int configReplySize = 17;
    using ConfigReplyBytes = std::array<uint8_t, configReplySize>;

    HelloReplyBytes makeHelloReply (bool accepted);

    PingReplyBytes makePingReply (uint16_t sessionId, ConnectionState state);

    /** "Streaming", "Ready" or "Waiting". */
    const char* stateText (ConnectionState state);

    /** "Low", "Normal" or "Lossless". */
    const char* qualityName (QualityMode quality);

    /** "Tessivo - " and the computer's name, or "Tessivo" when it has none. */
    std::string deviceName (std::string_view computerName);

    Bytes makeInfoReply (std::string_view host, uint16_t sessionId, std::string_view token,
                         ConnectionState state, int64_t wallClockMs, std::string_view computerName);

    struct ConfigReply
    {
        int version = 2;            // the request's
        uint16_t sessionId = 0;
        uint32_t requestNumber = 0;
        bool accepted = false;
        QualityMode quality = QualityMode::Normal;
        double sampleRate = 0.0;
        int numChannels = 0;
        uint8_t reserved = 0;       // version 3: the copies in effect (0 when refused)
        ConfigStatus status = ConfigStatus::NotPaired;
    };

    ConfigReplyBytes makeConfigReply (const ConfigReply& reply);

    /** The header fields of one audio packet. */
    struct AudioFields
    {
        uint16_t sessionId = 0;
        uint32_t sequence = 0;
        int64_t sampleRate = 0;   // whole hertz; written as its low 32 bits
        int channels = 0;
        int frames = 0;
        uint64_t position = 0;
        QualityMode quality = QualityMode::Normal;   // protocol 2 only
    };

    /** Frames per packet of the redundant layout: the largest share of the host's block (a whole
        divisor of it) of at most the quality's packet (128 Low, else 256) and at least 16, or the
        quality's packet where there is none. A packet then never waits for a second block, so
        its frames leave as soon as the block that brings them is in.
    */
    int redundantPacketFrames (int hostBlockFrames, int qualityFrames) noexcept;

    /** Builds a packet into out (which keeps its capacity across packets). */
    void writeAudioPacketV1 (Bytes& out, const AudioFields& fields, const float* samples, size_t numSamples);
    void writeAudioPacketV2 (Bytes& out, const AudioFields& fields, const float* samples, size_t numSamples);

    /** The redundant layout (protocol 3), sent only to a player that asked for it with a
        version 3 ConfigRequest: the protocol-2 header with the version 3 and the number of
        copies, the packet's own samples, then those of the packets numbered sequence - 1,
        sequence - 2, ... (copies[0] first, numCopies of them, each numSamples long). A copy is
        always of the same numbering, rate and layout as the packet; after a restart of the
        numbering the first packets carry fewer copies.

        | Offset | Width | Content |
        |---|---|---|
        | 0 | 4 | "TSAU" |
        | 4 | 1 | 4 (the Audio type) |
        | 5 | 1 | 3 (protocol version) |
        | 6 | 1 | 64 (header length) |
        | 7 | 1 | 1 (32-bit float PCM) |
        | 8 | 2 | session number |
        | 10 | 2 | reserved, 0 |
        | 12 | 2 | QualityMode |
        | 14 | 2 | channels, C |
        | 16 | 4 | sequence number of this packet, s |
        | 20 | 4 | sample rate, whole hertz |
        | 24 | 4 | frames per packet, F |
        | 28 | 8 | position (samplesProcessed when built) |
        | 36 | 4 | payload length: 4 x F x C x (1 + n) |
        | 40 | 4 | CRC-32 of the whole payload (the copies too) |
        | 44 | 1 | n, copies that follow this packet's samples, 0 to maxCopies |
        | 45 | 19 | zero |
        | 64 | 4 x F x C | packet s's samples, interleaved |
        | 64 + i x 4FC | 4 x F x C | packet s - i's samples, for i = 1 to n |
    */
    void writeAudioPacketV3 (Bytes& out, const AudioFields& fields, const float* samples, size_t numSamples,
                             const float* const* copies, int numCopies);

    Bytes makeAudioPacketV1 (uint16_t sessionId, uint32_t sequence, int64_t sampleRate, uint8_t channels,
                             uint16_t frames, uint64_t position, const std::vector<float>& samples);

    Bytes makeAudioPacketV2 (uint16_t sessionId, uint32_t sequence, int64_t sampleRate, uint16_t channels,
                             uint32_t frames, uint64_t position, QualityMode quality, const std::vector<float>& samples);

    //==============================================================================
    // What a phone builds and reads: used by the reference phone and by the tests.

    Bytes makeHello (uint16_t sessionNumber, std::string_view token);
    Bytes makeConfigRequest (uint16_t sessionNumber, uint32_t requestNumber, int quality, std::string_view token);

    /** Version 3: asks for the redundant layout with that many copies. The phone app never
        sends it; a plug-in that does not know the layout drops it unanswered (its version is not
        2), so a player that hears nothing asks again with version 2.

        | Offset | Width | Content |
        |---|---|---|
        | 0 | 1 | 10 |
        | 1 | 1 | 3 (protocol version) |
        | 2 | 2 | session number |
        | 4 | 4 | request number, echoed in the reply |
        | 8 | 1 | QualityMode |
        | 9 | 1 | copies, minCopies to maxCopies (else ReservedNotZero) |
        | 10 | 1 | n, token length, at most 64 |
        | 11 | n | token |

        The ConfigReply to it is the 17 bytes of version 2 with byte 1 at 3 and byte 15 (else
        reserved) at the copies in effect: what was asked when accepted, 0 when refused.
    */
    Bytes makeRedundantConfigRequest (uint16_t sessionNumber, uint32_t requestNumber, int quality, int copies,
                                      std::string_view token);
    Bytes makeSingleByte (MessageType type);

    struct InfoReply
    {
        uint16_t sessionId = 0;
        int port = 0;
        std::string token, state, name, host;
        int64_t wallClockMs = 0;
    };

    std::optional<InfoReply> parseInfoReply (const uint8_t* data, int size);

    struct ConfigReplyView
    {
        int version = 2;
        int copies = 0;             // version 3: in effect
        uint16_t sessionId = 0;
        uint32_t requestNumber = 0;
        bool accepted = false;
        int quality = 0;
        uint32_t sampleRate = 0;
        int numChannels = 0;
        ConfigStatus status = ConfigStatus::NotPaired;
    };

    std::optional<ConfigReplyView> parseConfigReply (const uint8_t* data, int size);

    struct AudioPacket
    {
        int protocol = 0;
        AudioFields fields;
        const uint8_t* payload = nullptr;   // this packet's own samples
        size_t payloadSize = 0;
        int copies = 0;                     // protocol 3: earlier packets' samples after them

        /** The samples of packet fields.sequence - i (1 to copies), payloadSize bytes. */
        const uint8_t* copy (int i) const noexcept   { return payload + (size_t) i * payloadSize; }
    };

    /** Checks an audio packet's layout (lengths, constants, reserved bytes, CRC-32) and gives its
        fields, or nothing when anything is off.
    */
    std::optional<AudioPacket> parseAudioPacket (const uint8_t* data, int size);

    /** Reads little-endian float samples from a payload. */
    void readSamples (const uint8_t* payload, size_t numSamples, float* dest) noexcept;
}
