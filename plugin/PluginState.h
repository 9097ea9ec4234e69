#pragma once

#include <juce_core/juce_core.h>

/** What an instance keeps with the host's project: how phones listen to it, with the app or in
    a browser. Nothing else: the pairing credentials and the browsers' key are new with every
    instance, so that a saved project never lets anyone in.

    Version 1 is six bytes: "Tsvo", the version (1), then how phones listen (0 the app, 1 a
    browser). An empty state, as every project saved before there was a choice holds, anything
    else, or another version, reads as the app: the window as it always was.
*/
class PluginState
{
public:
    enum class Listening { app, browser };

    static juce::MemoryBlock write (Listening);
    static Listening read (const void* data, int size) noexcept;

    static constexpr uint8_t version = 1;
    static constexpr int bytes = 6;
};
