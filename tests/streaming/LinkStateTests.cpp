#include <gtest/gtest.h>

#include "streaming/LinkState.h"

static std::ostream& operator<< (std::ostream& out, const LinkState& s)
{
    return out << "{" << Protocol::stateText (s.connectionState) << (s.streamingEnabled ? ", on}" : ", off}");
}

namespace
{
    constexpr auto waiting = ConnectionState::Waiting;
    constexpr auto ready = ConnectionState::Ready;
    constexpr auto streaming = ConnectionState::Streaming;
}

TEST (LinkState, EveryEventFromEveryState)
{
    using Event = LinkState (*) (LinkState);

    const struct
    {
        const char* event;
        Event apply;
        LinkState before, after;
    } cases[] = {
        { "Hello", [] (LinkState s) { return s.afterHello(); }, { waiting, false }, { ready, false } },
        { "Hello", [] (LinkState s) { return s.afterHello(); }, { streaming, true }, { ready, true } },   // the backlog keeps filling
        { "StartStream", [] (LinkState s) { return s.afterStartStream(); }, { ready, false }, { streaming, true } },
        { "Disconnect", [] (LinkState s) { return s.afterDisconnect(); }, { streaming, true }, { waiting, false } },
        { "silence", [] (LinkState s) { return s.afterSilence(); }, { streaming, true }, { ready, false } },
        { "silence", [] (LinkState s) { return s.afterSilence(); }, { ready, true }, { ready, true } },
        { "Start", [] (LinkState s) { return s.afterSetStreaming (true); }, { waiting, false }, { waiting, false } },
        { "Start", [] (LinkState s) { return s.afterSetStreaming (true); }, { ready, false }, { streaming, true } },
        { "Start", [] (LinkState s) { return s.afterSetStreaming (true); }, { streaming, true }, { streaming, true } },
        { "Stop", [] (LinkState s) { return s.afterSetStreaming (false); }, { streaming, true }, { ready, false } },
        { "Stop", [] (LinkState s) { return s.afterSetStreaming (false); }, { waiting, false }, { waiting, false } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.apply (c.before), c.after) << c.event << " from " << c.before;
}
