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
        uint16_t sessionNumber = 0;
        uint32_t requestNumber = 0;
        uint8_t quality = 0;
        uint8_t reserved = 0;
        std::string token;
    };

    /** The fields of a well-formed ConfigRequest, or nothing when it must be dropped unanswered. */
    std::optional<ConfigRequest> parseConfigRequest (const uint8_t* data, int size);

    /** The first failed check in order, or Accepted. */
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
        uint16_t sessionId = 0;
        uint32_t requestNumber = 0;
        bool accepted = false;
        QualityMode quality = QualityMode::Normal;
        double sampleRate = 0.0;
        int numChannels = 0;
        uint8_t reserved = 0;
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

    /** Builds a packet into out (which keeps its capacity across packets). */
    void writeAudioPacketV1 (Bytes& out, const AudioFields& fields, const float* samples, size_t numSamples);
    void writeAudioPacketV2 (Bytes& out, const AudioFields& fields, const float* samples, size_t numSamples);

    Bytes makeAudioPacketV1 (uint16_t sessionId, uint32_t sequence, int64_t sampleRate, uint8_t channels,
                             uint16_t frames, uint64_t position, const std::vector<float>& samples);

    Bytes makeAudioPacketV2 (uint16_t sessionId, uint32_t sequence, int64_t sampleRate, uint16_t channels,
                             uint32_t frames, uint64_t position, QualityMode quality, const std::vector<float>& samples);

    //==============================================================================
    // What a phone builds and reads: used by the reference phone and by the tests.

    Bytes makeHello (uint16_t sessionNumber, std::string_view token);
    Bytes makeConfigRequest (uint16_t sessionNumber, uint32_t requestNumber, int quality, std::string_view token);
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
        const uint8_t* payload = nullptr;
        size_t payloadSize = 0;
    };

    /** Checks an audio packet's layout (lengths, constants, reserved bytes, CRC-32) and gives its
        fields, or nothing when anything is off.
    */
    std::optional<AudioPacket> parseAudioPacket (const uint8_t* data, int size);

    /** Reads little-endian float samples from a payload. */
    void readSamples (const uint8_t* payload, size_t numSamples, float* dest) noexcept;
}
