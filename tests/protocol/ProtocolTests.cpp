#include <gtest/gtest.h>

#include "protocol/Protocol.h"

using namespace Protocol;

namespace
{
    Bytes hello (int skipped, uint16_t session, const std::string& token, int extra = 0)
    {
        Bytes b { 1, 0xaa, 0xbb, (uint8_t) skipped };
        b.insert (b.end(), (size_t) skipped, 0x55);
        appendU16LE (b, session);

        for (size_t i = 0; i < 8; ++i)
            b.push_back (i < token.size() ? (uint8_t) token[i] : 0);

        b.insert (b.end(), (size_t) extra, 0x77);
        return b;
    }

    Bytes config (int version, uint16_t session, uint32_t request, int quality, int reserved, const std::string& token)
    {
        Bytes b { 10, (uint8_t) version };
        appendU16LE (b, session);
        appendU32LE (b, request);
        b.push_back ((uint8_t) quality);
        b.push_back ((uint8_t) reserved);
        b.push_back ((uint8_t) token.size());
        b.insert (b.end(), token.begin(), token.end());
        return b;
    }

    Bytes truncated (Bytes b, size_t size)
    {
        b.resize (size);
        return b;
    }

    const std::string token ("0a1b2c3d");
}

TEST (Protocol, LittleEndianAppends)
{
    Bytes b;
    appendU16LE (b, 0xC0A8);
    appendU32LE (b, 0x01020304);
    appendU64LE (b, 0x1122334455667788ull);
    EXPECT_EQ (b, (Bytes { 0xA8, 0xC0, 4, 3, 2, 1, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11 }));
    EXPECT_EQ (readU16LE (b.data()), 0xC0A8);
    EXPECT_EQ (readU32LE (b.data() + 2), 0x01020304u);
    EXPECT_EQ (readU64LE (b.data() + 6), 0x1122334455667788ull);
}

TEST (Protocol, TextsAreCutToTheirByteLimitEvenMidCharacter)
{
    Bytes b;
    appendText (b, "\xc3\xa9\xc3\xa9", 3);   // "éé" is 4 bytes
    EXPECT_EQ (b, (Bytes { 3, 0xc3, 0xa9, 0xc3 }));
}

TEST (Protocol, ClassifiesOnlyThePhonesTypes)
{
    for (int type = 0; type < 256; ++type)
    {
        const uint8_t d[] = { (uint8_t) type };
        const bool phones = type == 1 || type == 3 || type == 5 || type == 6 || type == 8 || type == 10;
        EXPECT_EQ (classifyIncoming (d, 1).has_value(), phones) << type;
    }

    Bytes big (300, 1);
    EXPECT_FALSE (classifyIncoming (big.data(), 300).has_value());
    EXPECT_TRUE (classifyIncoming (big.data(), 256).has_value());
    EXPECT_FALSE (classifyIncoming (big.data(), 0).has_value());
    EXPECT_FALSE (classifyIncoming (nullptr, 1).has_value());
}

TEST (Protocol, HelloLengthsAndCredentials)
{
    const uint16_t session = 4242;

    struct Case
    {
        Bytes datagram;
        bool accepted;
        const char* what;
    };
    const Case cases[] = {
        { Bytes { 1, 0, 0, 0 }, false, "4 bytes" },
        { truncated (hello (10, session, "0a1b2c3d"), 23), false, "n=10, 23 bytes" },
        { hello (10, session, "0a1b2c3d"), true, "n=10, 24 bytes" },
        { hello (0, session, "0a1b2c3d", 30), true, "trailing bytes ignored" },
        { hello (242, session, "0a1b2c3d"), true, "largest skipped field" },
        { hello (0, session, "0A1B2C3D"), false, "upper case token" },
        { hello (0, session + 1, "0a1b2c3d"), false, "wrong session" },
        { hello (0, 0, "0a1b2c3d"), true, "session 0 with the right token" },
        { hello (0, 0, ""), false, "session 0 with zero bytes" },
        { hello (0, 0, "deadbeef"), false, "session 0 with a wrong token" },
        { hello (0, session, "0a1b"), false, "short token ends at zero" },
    };

    for (const auto& c : cases)
    {
        const auto parsed = parseHello (c.datagram.data(), (int) c.datagram.size());
        EXPECT_EQ (parsed.has_value() && isHelloAccepted (*parsed, session, token), c.accepted) << c.what;
    }
}

TEST (Protocol, ConfigRequestParsingAndChecks)
{
    const uint16_t session = 77;

    EXPECT_FALSE (parseConfigRequest (config (1, session, 5, 1, 0, "0a1b2c3d").data(), 19).has_value());
    EXPECT_FALSE (parseConfigRequest (config (4, session, 5, 1, 1, "0a1b2c3d").data(), 19).has_value());
    EXPECT_EQ (makeRedundantConfigRequest (session, 5, 1, 2, "0a1b2c3d"), config (3, session, 5, 1, 2, "0a1b2c3d"));
    EXPECT_EQ (makeConfigRequest (session, 5, 1, "0a1b2c3d"), config (2, session, 5, 1, 0, "0a1b2c3d"));
    EXPECT_FALSE (parseConfigRequest (config (2, session, 5, 1, 0, std::string (65, 'a')).data(), 76).has_value());
    EXPECT_FALSE (parseConfigRequest (config (2, session, 5, 1, 0, "0a1b2c3d").data(), 18).has_value());
    EXPECT_FALSE (parseConfigRequest (config (2, session, 5, 1, 0, "").data(), 10).has_value());

    const auto full = config (2, session, 0xdeadbeef, 2, 0, std::string (64, 'a'));
    const auto parsed = parseConfigRequest (full.data(), (int) full.size());
    ASSERT_TRUE (parsed.has_value());
    EXPECT_EQ (parsed->requestNumber, 0xdeadbeefu);
    EXPECT_EQ (parsed->token.length(), 64);

    struct Case
    {
        Bytes datagram;
        bool paired;
        ConfigStatus status;
    };
    const Case cases[] = {
        { config (2, session, 1, 1, 0, "0a1b2c3d"), false, ConfigStatus::NotPaired },
        { config (2, session, 1, 3, 0, "0a1b2c3d"), true, ConfigStatus::QualityOutOfRange },
        { config (2, session, 1, 1, 9, "0a1b2c3d"), true, ConfigStatus::ReservedNotZero },
        { config (2, 0, 1, 0, 0, ""), true, ConfigStatus::Accepted },
        { config (2, 0, 1, 0, 0, "0a1b2c3d"), true, ConfigStatus::SessionMismatch },
        { config (2, session, 1, 0, 0, "0a1b2c3e"), true, ConfigStatus::TokenMismatch },
        { config (2, session, 1, 2, 0, "0a1b2c3d"), true, ConfigStatus::Accepted },

        // Version 3 asks for the redundant layout with its byte 9: 1 to 3 copies.
        { config (3, session, 1, 0, 3, "0a1b2c3d"), true, ConfigStatus::Accepted },
        { config (3, session, 1, 1, 1, "0a1b2c3d"), true, ConfigStatus::Accepted },
        { config (3, session, 1, 1, 0, "0a1b2c3d"), true, ConfigStatus::ReservedNotZero },
        { config (3, session, 1, 1, 4, "0a1b2c3d"), true, ConfigStatus::ReservedNotZero },
        { config (3, session, 1, 1, 2, "0a1b2c3d"), false, ConfigStatus::NotPaired },
        { config (3, session, 1, 1, 2, "0a1b2c3e"), true, ConfigStatus::TokenMismatch },
    };

    for (const auto& c : cases)
    {
        const auto request = parseConfigRequest (c.datagram.data(), (int) c.datagram.size());
        ASSERT_TRUE (request.has_value());
        EXPECT_EQ (judgeConfigRequest (*request, c.paired, session, token), c.status);
    }
}

TEST (Protocol, RepliesByteForByte)
{
    EXPECT_EQ (makeHelloReply (true), (HelloReplyBytes { 2, 1 }));
    EXPECT_EQ (makeHelloReply (false), (HelloReplyBytes { 2, 0 }));
    EXPECT_EQ (makePingReply (0x1234, ConnectionState::Ready), (PingReplyBytes { 7, 1, 0x34, 0x12, 1 }));

    ConfigReply reply;
    reply.sessionId = 0x0102;
    reply.requestNumber = 0x0a0b0c0d;
    reply.accepted = true;
    reply.quality = QualityMode::Lossless;
    reply.sampleRate = 48000.9;
    reply.numChannels = 6;
    reply.status = ConfigStatus::Accepted;
    EXPECT_EQ (makeConfigReply (reply),
               (ConfigReplyBytes { 11, 2, 0x02, 0x01, 0x0d, 0x0c, 0x0b, 0x0a, 1, 2, 0x80, 0xbb, 0, 0, 2, 0, 0 }));

    reply.numChannels = 0;
    reply.accepted = false;
    reply.status = ConfigStatus::NotPaired;
    const auto unpaired = makeConfigReply (reply);
    EXPECT_EQ (unpaired[14], 1);
    EXPECT_EQ (unpaired[16], 5);

    // To a version 3 request: its version, and the copies in effect where version 2 has 0.
    reply.version = 3;
    reply.accepted = true;
    reply.numChannels = 2;
    reply.copies = 3;
    reply.status = ConfigStatus::Accepted;
    const auto redundant = makeConfigReply (reply);
    EXPECT_EQ (redundant, (ConfigReplyBytes { 11, 3, 0x02, 0x01, 0x0d, 0x0c, 0x0b, 0x0a, 1, 2, 0x80, 0xbb, 0, 0, 2, 3, 0 }));
    const auto view = parseConfigReply (redundant.data(), (int) redundant.size());
    ASSERT_TRUE (view.has_value());
    EXPECT_EQ (view->version, 3);
    EXPECT_EQ (view->copies, 3);

    // Version 2 keeps its reserved byte at 0.
    auto odd = makeConfigReply ({});
    odd[15] = 1;
    EXPECT_FALSE (parseConfigReply (odd.data(), (int) odd.size()).has_value());
}

TEST (Protocol, InfoReplyLayout)
{
    const auto b = makeInfoReply ("192.168.1.20", 0x0102, "0a1b2c3d", ConnectionState::Ready, 0x0102030405060708ll, "studio");

    Bytes expected { 9, 1, 0x02, 0x01, 0xA8, 0xC0, 8 };
    for (auto c : std::string ("0a1b2c3d"))
        expected.push_back ((uint8_t) c);
    expected.push_back (5);
    for (auto c : std::string ("Ready"))
        expected.push_back ((uint8_t) c);
    for (uint8_t v : { 8, 7, 6, 5, 4, 3, 2, 1 })
        expected.push_back (v);
    expected.push_back (16);
    for (auto c : std::string ("Tessivo - studio"))
        expected.push_back ((uint8_t) c);
    expected.push_back (12);
    for (auto c : std::string ("192.168.1.20"))
        expected.push_back ((uint8_t) c);
    EXPECT_EQ (b, expected);

    const auto parsed = parseInfoReply (b.data(), (int) b.size());
    ASSERT_TRUE (parsed.has_value());
    EXPECT_EQ (parsed->host, "192.168.1.20");

    const auto anonymous = makeInfoReply ("h", 1, {}, ConnectionState::Waiting, 0, {});
    const auto p2 = parseInfoReply (anonymous.data(), (int) anonymous.size());
    ASSERT_TRUE (p2.has_value());
    EXPECT_EQ (p2->token, "");
    EXPECT_EQ (p2->state, "Waiting");
    EXPECT_EQ (p2->name, "Tessivo");

    EXPECT_STREQ (stateText (ConnectionState::Streaming), "Streaming");
    EXPECT_STREQ (stateText ((ConnectionState) 7), "Waiting");

    // Every text at its maximum: the reply stays within 442 bytes.
    const auto longest = makeInfoReply (std::string (300, 'h'), 1, std::string (100, 't'), ConnectionState::Streaming, 0,
                                        std::string (300, 'n'));
    EXPECT_EQ (longest.size(), 7u + 64 + 1 + 9 + 8 + 1 + 120 + 1 + 120);
    EXPECT_LE (longest.size(), 442u);
}

TEST (Protocol, AudioPacketV1Layout)
{
    std::vector<float> samples { 1.0f, -0.5f };
    const auto b = makeAudioPacketV1 (0x0102, 0x0a0b0c0d, 0x1000bb80ll, 2, 1, 0x1122334455667788ull, samples);

    ASSERT_EQ (b.size(), 24u + 8u);
    EXPECT_EQ (Bytes (b.begin(), b.begin() + 24),
               (Bytes { 4, 1, 2, 1, 0x0d, 0x0c, 0x0b, 0x0a, 0x80, 0xbb, 0, 0x10, 2, 1, 0, 0,
                        0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11 }));
    EXPECT_EQ (Bytes (b.begin() + 24, b.end()), (Bytes { 0, 0, 0x80, 0x3f, 0, 0, 0, 0xbf }));

    const auto parsed = parseAudioPacket (b.data(), (int) b.size());
    ASSERT_TRUE (parsed.has_value());
    EXPECT_EQ (parsed->protocol, 1);
    EXPECT_EQ (parsed->fields.frames, 1);
}

TEST (Protocol, AudioPacketV2LayoutAndCrc)
{
    std::vector<float> samples (256 * 2);

    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (float) i * 0.25f - 3.0f;

    const auto b = makeAudioPacketV2 (0x0102, 7, 96000, 2, 256, 99, QualityMode::Lossless, samples);
    ASSERT_EQ (b.size(), 64u + 2048u);

    Bytes header (b.begin(), b.begin() + 64);
    const auto crc = crc32 (b.data() + 64, 2048);
    Bytes expected { 'T', 'S', 'A', 'U', 4, 2, 64, 1, 2, 1, 0, 0, 2, 0, 2, 0,
                     7, 0, 0, 0, 0x00, 0x77, 0x01, 0, 0, 1, 0, 0, 99, 0, 0, 0, 0, 0, 0, 0,
                     0, 8, 0, 0 };
    appendU32LE (expected, crc);
    expected.resize (64, 0);
    EXPECT_EQ (header, expected);

    // The CRC covers the payload alone.
    const auto other = makeAudioPacketV2 (0x0102, 8, 96000, 2, 256, 1234, QualityMode::Low, samples);
    EXPECT_EQ (readU32LE (other.data() + 40), crc);

    // Against a known CRC-32: "123456789" gives 0xCBF43926.
    EXPECT_EQ (crc32 ((const uint8_t*) "123456789", 9), 0xCBF43926u);

    auto corrupted = b;
    corrupted[100] ^= 1;
    EXPECT_TRUE (parseAudioPacket (b.data(), (int) b.size()).has_value());
    EXPECT_FALSE (parseAudioPacket (corrupted.data(), (int) corrupted.size()).has_value());
}

TEST (Protocol, AudioPacketV3CarriesTheFramesOfThePacketsBeforeIt)
{
    const auto samplesOf = [] (float base) {
        std::vector<float> s (128 * 2);

        for (size_t i = 0; i < s.size(); ++i)
            s[i] = base + (float) i;

        return s;
    };

    const auto now = samplesOf (3000.0f), one = samplesOf (2000.0f), two = samplesOf (1000.0f);
    const float* earlier[] = { one.data(), two.data() };
    AudioFields f { 0x0102, 7, 48000, 2, 128, 99, QualityMode::Low };
    Bytes b;
    writeAudioPacketV3 (b, f, now.data(), now.size(), earlier, 2);

    // The header of layout 2 but for the version, the length and the copies; then the packets.
    ASSERT_EQ (b.size(), 64u + 3u * 1024u);
    Bytes v2;
    writeAudioPacketV2 (v2, f, now.data(), now.size());
    EXPECT_EQ (b[5], 3);
    EXPECT_EQ (readU32LE (b.data() + 36), 3u * 1024u);
    EXPECT_EQ (readU32LE (b.data() + 40), crc32 (b.data() + 64, 3 * 1024));
    EXPECT_EQ (b[44], 2);

    for (int i = 0; i < 64; ++i)
    {
        if (i != 5 && (i < 36 || i > 44))
        {
            EXPECT_EQ (b[(size_t) i], v2[(size_t) i]) << "byte " << i;
        }
    }

    EXPECT_TRUE (std::equal (v2.begin() + 64, v2.end(), b.begin() + 64));

    const auto parsed = parseAudioPacket (b.data(), (int) b.size());
    ASSERT_TRUE (parsed.has_value());
    EXPECT_EQ (parsed->protocol, 3);
    EXPECT_EQ (parsed->copies, 2);
    EXPECT_EQ (parsed->payloadSize, 1024u);
    std::vector<float> read (256);
    readSamples (parsed->copy (2), read.size(), read.data());
    EXPECT_EQ (read, two);

    // Anything off is refused: a copy count beyond three or unlike the length, a stray byte, the CRC.
    for (const auto& [offset, value] : std::vector<std::pair<int, int>> { { 44, 4 }, { 44, 1 }, { 45, 1 }, { 63, 1 }, { 500, 7 } })
    {
        auto bad = b;
        bad[(size_t) offset] = (uint8_t) value;
        EXPECT_FALSE (parseAudioPacket (bad.data(), (int) bad.size()).has_value()) << "byte " << offset;
    }

    // None before it (a stream's first packet): the header says 0 and the payload is its own.
    writeAudioPacketV3 (b, f, now.data(), now.size(), nullptr, 0);
    EXPECT_EQ (b.size(), 64u + 1024u);
    EXPECT_EQ (parseAudioPacket (b.data(), (int) b.size())->copies, 0);
}

TEST (Protocol, TheRedundantLayoutsPacketsAreAShareOfTheHostsBlock)
{
    const struct
    {
        int block, quality, frames;
    } cases[] = {
        { 240, 128, 120 },
        { 240, 256, 240 },
        { 512, 256, 256 },
        { 1024, 128, 128 },
        { 441, 256, 147 },
        { 64, 256, 64 },
        { 997, 128, 128 },
        { 8, 128, 128 },
        { 0, 256, 256 },
        { 34, 128, 34 },
        { 1000, 128, 125 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (redundantPacketFrames (c.block, c.quality), c.frames) << c.block << " frames a block";
}

TEST (Protocol, PhoneRequestsRoundTrip)
{
    const auto h = makeHello (321, token);
    ASSERT_EQ (h.size(), 14u);
    const auto parsed = parseHello (h.data(), (int) h.size());
    ASSERT_TRUE (parsed.has_value());
    EXPECT_TRUE (isHelloAccepted (*parsed, 321, token));

    const auto c = makeConfigRequest (321, 9, 0, token);
    const auto cp = parseConfigRequest (c.data(), (int) c.size());
    ASSERT_TRUE (cp.has_value());
    EXPECT_EQ (cp->requestNumber, 9u);
    EXPECT_EQ (judgeConfigRequest (*cp, true, 321, token), ConfigStatus::Accepted);
}
