#include <gtest/gtest.h>

#include "pairing/PairingCredentials.h"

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

TEST (PairingCredentials, DrawsStayInRange)
{
    juce::Random random (1234);
    bool sawLeadingZero = false;

    for (int i = 0; i < 20000; ++i)
    {
        EXPECT_LE (drawSessionId (random), 65534);

        const auto token = drawToken (random);
        ASSERT_EQ (token.length(), 8);
        EXPECT_TRUE (token.containsOnly ("0123456789abcdef")) << token;
        sawLeadingZero |= token[0] == '0';
    }

    EXPECT_TRUE (sawLeadingZero);
}

TEST (PairingCredentials, TokenDigitsComeInDrawOrder)
{
    juce::Random a (99), b (99);
    const auto token = drawToken (a);

    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (token[i], (juce::juce_wchar) "0123456789abcdef"[b.nextInt (16)]);
}
