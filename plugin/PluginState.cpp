#include "PluginState.h"

namespace
{
    constexpr uint8_t magic[] = { 'T', 's', 'v', 'o' };
    constexpr uint8_t appByte = 0, browserByte = 1, stereoByte = 0, monoByte = 1;
}

juce::MemoryBlock PluginState::write (const Choices& choices)
{
    const uint8_t state[bytes] = { magic[0], magic[1], magic[2], magic[3], version,
                                   choices.listening == Listening::browser ? browserByte : appByte,
                                   (uint8_t) choices.quality,
                                   choices.mono ? monoByte : stereoByte };
    return { state, sizeof (state) };
}

PluginState::Choices PluginState::read (const void* data, int size) noexcept
{
    if (data == nullptr || (size != bytes && size != version1Bytes))
        return {};

    const auto* state = static_cast<const uint8_t*> (data);

    if (std::memcmp (state, magic, sizeof (magic)) != 0)
        return {};

    const auto known = [] (uint8_t value, uint8_t highest) { return value <= highest; };

    if (size == version1Bytes)
    {
        if (state[4] != 1 || ! known (state[5], browserByte))
            return {};

        return { state[5] == browserByte ? Listening::browser : Listening::app };
    }

    if (state[4] != version || ! known (state[5], browserByte) || ! known (state[6], (uint8_t) QualityMode::Lossless)
        || ! known (state[7], monoByte))
        return {};

    return { state[5] == browserByte ? Listening::browser : Listening::app, (QualityMode) state[6], state[7] == monoByte };
}
