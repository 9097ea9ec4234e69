#include "PluginState.h"

namespace
{
    constexpr uint8_t magic[] = { 'T', 's', 'v', 'o' };
    constexpr uint8_t appByte = 0, browserByte = 1;
}

juce::MemoryBlock PluginState::write (Listening listening)
{
    const uint8_t state[bytes] = { magic[0], magic[1], magic[2], magic[3], version,
                                   listening == Listening::browser ? browserByte : appByte };
    return { state, sizeof (state) };
}

PluginState::Listening PluginState::read (const void* data, int size) noexcept
{
    if (data == nullptr || size != bytes)
        return Listening::app;

    const auto* state = static_cast<const uint8_t*> (data);

    if (std::memcmp (state, magic, sizeof (magic)) != 0 || state[4] != version)
        return Listening::app;

    return state[5] == browserByte ? Listening::browser : Listening::app;
}
