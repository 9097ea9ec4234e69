#include "PluginPresence.h"

#include "bridge/WebTextMessage.h"

#include <algorithm>

PluginPresence::PluginPresence (std::function<void (const std::string&)> publishTo) : publish (std::move (publishTo)) {}

void PluginPresence::set (State newState)
{
    if (newState == state)
        return;

    state = newState;

    if (publish)
        publish (WebTextMessage::state (word (state)));
}

bool PluginPresence::update (double nowMs, double lastAudioMs)
{
    if (nowMs - lastHeardMs > goneAfterMs)
    {
        set (State::gone);

        if (nowMs - lastHelloMs <= helloAgainMs)
            return false;

        lastHelloMs = nowMs;
        return true;
    }

    if (nowMs - std::max (lastAudioMs, startedMs) > silentAfterMs)
        set (State::silent);

    return false;
}

const char* PluginPresence::word (State s) noexcept
{
    switch (s)
    {
        case State::streaming: return "streaming";
        case State::silent: return "silent";
        case State::gone: return "gone";
        case State::unknown:
        default: return "";
    }
}
