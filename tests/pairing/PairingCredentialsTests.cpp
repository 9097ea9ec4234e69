#include <gtest/gtest.h>

#include "pairing/PairingCredentials.h"
#include "pairing/SecureRandom.h"

#include <set>

using namespace PairingCredentials;

TEST (PairingCredentials, LinkHasTheFixedLayoutWithoutPadding)
{
    EXPECT_EQ (makePairingLink ("192.168.1.20", 0, "00a1b2c3"),
               "tessivo://pair?v=1&host=192.168.1.20&port=49320&session=0&token=00a1b2c3");
    EXPECT_EQ (makePairingLink ("192.168.1.20", 65534, "ffffffff"),
               "tessivo://pair?v=1&host=192.168.1.20&port=49320&session=65534&token=ffffffff");
    EXPECT_EQ (makePairingLink ("Port in use!", 7, "01234567"),
               "tessivo://pair?v=1&host=Port in use!&port=49320&session=7&token=01234567");
}

TEST (PairingCredentials, RandomBitsGiveEveryAllowedValueAndNothingElse)
{
    EXPECT_EQ (sessionIdFromBits (0), std::optional<uint16_t> (0));
    EXPECT_EQ (sessionIdFromBits (65534), std::optional<uint16_t> (65534));
    EXPECT_EQ (sessionIdFromBits (65535), std::nullopt);

    const std::pair<uint32_t, const char*> tokens[] = {
        { 0u, "00000000" },
        { 0x00a1b2c3u, "00a1b2c3" },
        { 0xdeadbeefu, "deadbeef" },
        { 0xffffffffu, "ffffffff" },
    };

    for (const auto& [bits, token] : tokens)
        EXPECT_EQ (tokenFromBits (bits), token);
}

TEST (PairingCredentials, DrawsComeFromTheSystemsSecureSourceInTheirFormats)
{
    uint8_t bytes[64] = {};
    ASSERT_TRUE (SecureRandom::fill (bytes, sizeof (bytes)));
    EXPECT_NE (std::set<uint8_t> (std::begin (bytes), std::end (bytes)).size(), 1u);

    std::set<juce::String> tokens;
    bool sawLeadingZero = false;

    for (int i = 0; i < 5000; ++i)
    {
        const auto c = Credentials::draw();
        EXPECT_LE (c.sessionId, 65534);
        ASSERT_EQ (c.token.length(), 8);
        EXPECT_TRUE (c.token.containsOnly ("0123456789abcdef")) << c.token;
        sawLeadingZero |= c.token[0] == '0';
        tokens.insert (c.token);
    }

    EXPECT_TRUE (sawLeadingZero);
    EXPECT_GT (tokens.size(), 4990u);   // 32 random bits: a repeat among 5000 is rare
}
