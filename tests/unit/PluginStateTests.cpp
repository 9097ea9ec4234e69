#include <gtest/gtest.h>

#include "plugin/PluginState.h"

using Listening = PluginState::Listening;

TEST (PluginState, HowPhonesListenIsKeptInSixVersionedBytes)
{
    for (const auto listening : { Listening::app, Listening::browser })
    {
        const auto state = PluginState::write (listening);
        ASSERT_EQ ((int) state.getSize(), PluginState::bytes);
        EXPECT_EQ (PluginState::read (state.getData(), (int) state.getSize()), listening);
    }

    const auto browser = PluginState::write (Listening::browser);
    const uint8_t expected[] = { 'T', 's', 'v', 'o', 1, 1 };
    EXPECT_EQ (std::memcmp (browser.getData(), expected, sizeof (expected)), 0);
}

TEST (PluginState, AnEmptyStateJunkAndOtherVersionsAllMeanTheApp)
{
    const auto browser = PluginState::write (Listening::browser);
    const auto* b = static_cast<const uint8_t*> (browser.getData());

    const auto withByte = [&] (int index, uint8_t value)
    {
        std::vector<uint8_t> v (b, b + PluginState::bytes);
        v[(size_t) index] = value;
        return v;
    };

    const struct { const char* what; std::vector<uint8_t> bytes; } cases[] = {
        { "empty (a project saved before there was a choice)", {} },
        { "cut short", { b, b + PluginState::bytes - 1 } },
        { "longer than version 1", [&] { std::vector<uint8_t> v (b, b + PluginState::bytes); v.push_back (0); return v; }() },
        { "another plug-in's bytes", { 'V', 'C', '2', '!', 'E', 1 } },
        { "version 0", withByte (4, 0) },
        { "version 2", withByte (4, 2) },
        { "version 255", withByte (4, 255) },
        { "an unknown way to listen", withByte (5, 2) },
        { "all ones", std::vector<uint8_t> (PluginState::bytes, 0xff) },
        { "a whole kilobyte of junk", std::vector<uint8_t> (1024, 0x5a) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PluginState::read (c.bytes.data(), (int) c.bytes.size()), Listening::app) << c.what;

    EXPECT_EQ (PluginState::read (nullptr, 0), Listening::app);
    EXPECT_EQ (PluginState::read (nullptr, PluginState::bytes), Listening::app);
    EXPECT_EQ (PluginState::read (b, -1), Listening::app);
}
