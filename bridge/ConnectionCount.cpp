#include "ConnectionCount.h"

#include <algorithm>
#include <utility>

ConnectionCount::ConnectionCount (Limits l) : limits (l)
{
    sockets.reserve ((size_t) limits.most + 1);
}

ConnectionCount::Slot ConnectionCount::admit (const std::string& peer, double nowMs)
{
    const auto fromPeer = getFrom (peer);

    if (fromPeer >= limits.mostPerPeer || getTotal() >= limits.most || getWithoutKey() >= limits.mostWithoutKey)
    {
        auto* victim = victimFor (peer);

        if (victim == nullptr)
            return {};

        displace (*victim);
    }

    sockets.push_back ({ nextId, peer, nowMs, false, {} });
    return Slot (*this, nextId++, peer);
}

ConnectionCount::Socket* ConnectionCount::victimFor (const std::string& peer)
{
    Socket* victim = nullptr;

    // At its peer's bound, a socket gives way only to one from the same peer.
    if (getFrom (peer) >= limits.mostPerPeer)
    {
        for (auto& s : sockets)
            if (! s.keyShown && s.peer == peer && (victim == nullptr || s.sinceMs < victim->sinceMs))
                victim = &s;

        return victim;
    }

    int most = 0;

    for (auto& s : sockets)
    {
        if (s.keyShown)
            continue;

        const auto held = (int) std::count_if (sockets.begin(), sockets.end(), [&] (const Socket& o) { return ! o.keyShown && o.peer == s.peer; });

        if (victim == nullptr || held > most || (held == most && s.sinceMs < victim->sinceMs))
        {
            victim = &s;
            most = held;
        }
    }

    return victim;
}

void ConnectionCount::displace (Socket& socket)
{
    auto tell = std::move (socket.displaced);
    remove (socket.id);

    if (tell)
        tell();
}

ConnectionCount::Socket* ConnectionCount::find (uint64_t id)
{
    const auto it = std::find_if (sockets.begin(), sockets.end(), [id] (const Socket& s) { return s.id == id; });
    return it != sockets.end() ? &*it : nullptr;
}

void ConnectionCount::remove (uint64_t id) noexcept
{
    sockets.erase (std::remove_if (sockets.begin(), sockets.end(), [id] (const Socket& s) { return s.id == id; }), sockets.end());
}

int ConnectionCount::getFrom (const std::string& peer) const
{
    return (int) std::count_if (sockets.begin(), sockets.end(), [&] (const Socket& s) { return s.peer == peer; });
}

int ConnectionCount::getWithoutKey() const
{
    return (int) std::count_if (sockets.begin(), sockets.end(), [] (const Socket& s) { return ! s.keyShown; });
}

//==============================================================================
ConnectionCount::Slot::Slot (ConnectionCount& c, uint64_t i, std::string p) : count (&c), id (i), peer (std::move (p))
{
}

ConnectionCount::Slot::Slot (Slot&& other) noexcept
    : count (std::exchange (other.count, nullptr)), id (other.id), peer (std::move (other.peer))
{
}

ConnectionCount::Slot& ConnectionCount::Slot::operator= (Slot&& other) noexcept
{
    if (this != &other)
    {
        release();
        count = std::exchange (other.count, nullptr);
        id = other.id;
        peer = std::move (other.peer);
    }

    return *this;
}

ConnectionCount::Slot::~Slot()
{
    release();
}

void ConnectionCount::Slot::showKey()
{
    if (count != nullptr)
        if (auto* s = count->find (id))
            s->keyShown = true;
}

void ConnectionCount::Slot::whenDisplaced (std::function<void()> f)
{
    if (count != nullptr)
        if (auto* s = count->find (id))
            s->displaced = std::move (f);
}

void ConnectionCount::Slot::release() noexcept
{
    if (count == nullptr)
        return;

    count->remove (id);
    count = nullptr;
}
