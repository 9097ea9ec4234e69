#pragma once

#include <juce_core/juce_core.h>

#include "protocol/Protocol.h"

/** What an instance keeps with the host's project: how phones listen to it (with the app, in
    a browser, or from a streaming server), and how browsers hear it (the window's Quality and
    Mode). Nothing else: the pairing credentials and the browsers' key are new with every
    instance, so that a saved project never lets anyone in; the server's address and password
    are the user's, kept per user and never in a project.

    | Version | Bytes | Layout                                                                  |
    |---------|-------|-------------------------------------------------------------------------|
    | 1       | 6     | "Tsvo", 1, listening (0 the app, 1 a browser)                            |
    | 2       | 8     | "Tsvo", 2, listening (2 a server too), quality (0 Low, 1 Normal, 2 Lossless), mode (0 stereo, 1 mono) |

    Version 1 reads as it always did, with Normal and Stereo. An empty state (every project saved
    before there was a choice), anything else, another version or a value out of range reads as
    the app, Normal, Stereo: the window as it always was.
*/
class PluginState
{
public:
    enum class Listening
    {
        app,
        browser,
        server
    };

    struct Choices
    {
        Listening listening = Listening::app;
        QualityMode quality = QualityMode::Normal;   // for browsers; the app's is its own
        bool mono = false;                           // for browsers; the app's follows the bus

        bool operator== (const Choices& o) const noexcept
        {
            return listening == o.listening && quality == o.quality && mono == o.mono;
        }
    };

    static juce::MemoryBlock write (const Choices&);
    static Choices read (const void* data, int size) noexcept;

    static constexpr uint8_t version = 2;
    static constexpr int bytes = 8;
    static constexpr int version1Bytes = 6;
};
