#include <gtest/gtest.h>

#include "plugin/PluginState.h"

using Listening = PluginState::Listening;
using Choices = PluginState::Choices;

TEST (PluginState, HowPhonesListenAndHowBrowsersHearIsKeptInEightVersionedBytes)
{
    for (const auto listening : { Listening::app, Listening::browser, Listening::server })
        for (const auto quality : { QualityMode::Low, QualityMode::Normal, QualityMode::Lossless })
            for (const auto mono : { false, true })
            {
                const Choices choices { listening, quality, mono };
                const auto state = PluginState::write (choices);
                ASSERT_EQ ((int) state.getSize(), PluginState::bytes);
                EXPECT_TRUE (PluginState::read (state.getData(), (int) state.getSize()) == choices);
            }

    const auto browser = PluginState::write ({ Listening::browser, QualityMode::Lossless, true });
    const uint8_t expected[] = { 'T', 's', 'v', 'o', 2, 1, 2, 1 };
    EXPECT_EQ (std::memcmp (browser.getData(), expected, sizeof (expected)), 0);
}

TEST (PluginState, EveryStateSavedBeforeReadsAsItDidWithNormalAndStereo)
{
    const uint8_t app[] = { 'T', 's', 'v', 'o', 1, 0 }, browser[] = { 'T', 's', 'v', 'o', 1, 1 };
    EXPECT_TRUE (PluginState::read (app, (int) sizeof (app)) == (Choices { Listening::app, QualityMode::Normal, false }));
    EXPECT_TRUE (PluginState::read (browser, (int) sizeof (browser)) == (Choices { Listening::browser, QualityMode::Normal, false }));
}

TEST (PluginState, AnEmptyStateJunkAndOtherVersionsAllMeanTheAppNormalStereo)
{
    const auto saved = PluginState::write ({ Listening::browser, QualityMode::Low, true });
    const auto* b = static_cast<const uint8_t*> (saved.getData());

    const auto withByte = [&] (int index, uint8_t value) {
        std::vector<uint8_t> v (b, b + PluginState::bytes);
        v[(size_t) index] = value;
        return v;
    };

    const struct
    {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        { "empty (a project saved before there was a choice)", {} },
        { "cut short", { b, b + PluginState::bytes - 1 } },
        { "longer than version 2", [&] { std::vector<uint8_t> v (b, b + PluginState::bytes); v.push_back (0); return v; }() },
        { "another plug-in's bytes", { 'V', 'C', '2', '!', 'E', 1, 0, 0 } },
        { "version 0", withByte (4, 0) },
        { "version 1 at version 2's length", withByte (4, 1) },
        { "version 3", withByte (4, 3) },
        { "version 255", withByte (4, 255) },
        { "an unknown way to listen", withByte (5, 3) },
        { "a server in version 1", { 'T', 's', 'v', 'o', 1, 2 } },
        { "an unknown quality", withByte (6, 3) },
        { "an unknown mode", withByte (7, 2) },
        { "version 2 at version 1's length", { 'T', 's', 'v', 'o', 2, 1 } },
        { "all ones", std::vector<uint8_t> (PluginState::bytes, 0xff) },
        { "a whole kilobyte of junk", std::vector<uint8_t> (1024, 0x5a) },
    };

    const Choices defaults;

    for (const auto& c : cases)
        EXPECT_TRUE (PluginState::read (c.bytes.data(), (int) c.bytes.size()) == defaults) << c.what;

    EXPECT_TRUE (PluginState::read (nullptr, 0) == defaults);
    EXPECT_TRUE (PluginState::read (nullptr, PluginState::bytes) == defaults);
    EXPECT_TRUE (PluginState::read (b, -1) == defaults);
}
