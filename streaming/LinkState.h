#pragma once

#include "protocol/Protocol.h"

#include <type_traits>

/** The phone link's state together with the Start/Stop choice.

    The two are held in one atomic word so that every change of either is a single
    compare-and-exchange: the window's Start and the phone's messages arrive on different
    threads, and a decision taken on a stale reading of one must never land on top of the other.
    Each event is a plain function of the state before it.
*/
struct LinkState
{
    ConnectionState connectionState = ConnectionState::Waiting;
    bool streamingEnabled = false;
    uint8_t zero[3] = {};   // no indeterminate padding: the word is compared byte for byte

    bool isStreaming() const noexcept { return streamingEnabled && connectionState == ConnectionState::Streaming; }

    /** A phone paired (again): the stream's switch stays as it was. */
    LinkState afterHello() const noexcept { return { ConnectionState::Ready, streamingEnabled }; }

    LinkState afterStartStream() const noexcept { return { ConnectionState::Streaming, true }; }

    LinkState afterDisconnect() const noexcept { return { ConnectionState::Waiting, false }; }

    /** The phone fell silent: only a stream falls back, the pairing stays. */
    LinkState afterSilence() const noexcept
    {
        return connectionState == ConnectionState::Streaming ? LinkState { ConnectionState::Ready, false } : *this;
    }

    /** Start or Stop in the window: nothing happens without a phone. */
    LinkState afterSetStreaming (bool enable) const noexcept
    {
        if (connectionState == ConnectionState::Waiting)
            return *this;

        return { enable ? ConnectionState::Streaming : ConnectionState::Ready, enable };
    }

    bool operator== (const LinkState& other) const noexcept
    {
        return connectionState == other.connectionState && streamingEnabled == other.streamingEnabled;
    }

    bool operator!= (const LinkState& other) const noexcept { return ! operator== (other); }
};

static_assert (std::has_unique_object_representations_v<LinkState>, "compare-and-exchange compares every byte");
