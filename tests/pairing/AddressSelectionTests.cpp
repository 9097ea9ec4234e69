#include <gtest/gtest.h>

#include "pairing/AddressSelection.h"

using namespace AddressSelection;

TEST (AddressSelection, ScoresFollowThePrefixRules)
{
    const std::pair<const char*, int> cases[] = {
        { "", -1000 },
        { "0.0.0.0", -1000 },
        { "127.0.0.1", -1000 },
        { "fe80::1", -1000 },
        { "169.254.7.9", -200 },
        { "192.168.43.2", 700 },
        { "192.168.137.1", 700 },
        { "172.20.10.3", 700 },
        { "192.168.1.20", 600 },
        { "172.16.0.2", 580 },
        { "172.31.9.9", 580 },
        { "172.15.0.2", 100 },
        { "172.32.0.2", 100 },
        { "10.1.2.3", 560 },
        { "100.64.0.9", 420 },
        { "100.100.0.9", 100 },
        { "8.8.8.8", 100 },
        { "224.0.0.251", 100 },
    };

    for (const auto& [address, score] : cases)
        EXPECT_EQ (scoreAddress (address), score) << address;
}

TEST (AddressSelection, SameSubnetComparesTheFirstThreeFieldsAsText)
{
    EXPECT_TRUE (isSameSubnet ("10.0.0.5", "10.0.0.77"));
    EXPECT_FALSE (isSameSubnet ("192.168.001.5", "192.168.1.7"));
    EXPECT_FALSE (isSameSubnet ("10.0.0.5", ""));
    EXPECT_FALSE (isSameSubnet ("", "10.0.0.5"));
    EXPECT_FALSE (isSameSubnet ("10.0.0.5", "10.0.0"));
    EXPECT_FALSE (isSameSubnet ("10.0.0.5.1", "10.0.0.5.2"));
    EXPECT_TRUE (isSameSubnet ("10.0..5", "10.0..9"));   // empty fields count as fields
}

namespace
{
    struct ChoiceCase
    {
        juce::StringArray candidates;
        juce::String hint;
        juce::String expected;
    };

    juce::String fallback() { return "::1"; }
}

TEST (AddressSelection, ChoosesTheBestCandidateInListOrder)
{
    const ChoiceCase cases[] = {
        { { "127.0.0.1", "169.254.7.9" }, {}, "::1" },   // nothing usable
        { {}, {}, "::1" },                               // no adapters
        { { "127.0.0.1", "192.168.1.20", "192.168.137.1" }, {}, "192.168.137.1" },
        { { "127.0.0.1", "192.168.1.20", "10.0.0.5" }, "10.0.0.77", "10.0.0.5" },
        { { "169.254.3.4" }, "169.254.3.9", "::1" },                  // no bonus below -199
        { { "192.168.1.20", "192.168.2.30" }, {}, "192.168.1.20" },   // ties keep the first
        { { "192.168.2.30", "192.168.1.20" }, {}, "192.168.2.30" },
        { { "10.0.0.5", "192.168.137.1" }, "not-an-address", "192.168.137.1" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (choose (c.candidates, c.hint, fallback).selected, c.expected)
            << c.candidates.joinIntoString (",") << " hint " << c.hint;
}

TEST (AddressSelection, LogLineListsEveryCandidateWithItsScore)
{
    EXPECT_EQ (choose ({ "127.0.0.1", "192.168.1.20" }, {}, fallback).logLine,
               "Tessivo local IPv4 candidates: 127.0.0.1 score=-1000, 192.168.1.20 score=600"
               " | selected=192.168.1.20 | hotspot hint: allow DAW/Tessivo through Windows Firewall"
               " on Private/Public networks if pairing fails.");

    EXPECT_EQ (choose ({ "192.168.1.20", "10.0.0.5" }, "10.0.0.77", fallback).logLine,
               "Tessivo local IPv4 candidates: 192.168.1.20 score=600, 10.0.0.5 score=1560"
               " | selected=10.0.0.5 | phoneSubnetHint=10.0.0.77 | hotspot hint: allow DAW/Tessivo"
               " through Windows Firewall on Private/Public networks if pairing fails.");
}

TEST (AddressSelection, FallbackIsOnlyAskedForWhenNothingIsUsable)
{
    int calls = 0;
    const auto counting = [&calls] { ++calls; return juce::String ("::1"); };

    choose ({ "192.168.1.20" }, {}, counting);
    EXPECT_EQ (calls, 0);

    choose ({ "127.0.0.1" }, {}, counting);
    EXPECT_EQ (calls, 1);
}
