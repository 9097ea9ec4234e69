#include "ConnectionCount.h"

bool ConnectionCount::admits (const std::string& peer, int most, int mostPerPeer) const
{
    return total < most && getFrom (peer) < mostPerPeer;
}

int ConnectionCount::getFrom (const std::string& peer) const
{
    const auto it = byPeer.find (peer);
    return it != byPeer.end() ? it->second : 0;
}

ConnectionCount::Slot::Slot (ConnectionCount& c, std::string p) : count (&c), peer (std::move (p))
{
    ++count->total;
    ++count->byPeer[peer];
}

ConnectionCount::Slot::~Slot()
{
    release();
}

void ConnectionCount::Slot::release() noexcept
{
    if (count == nullptr)
        return;

    --count->total;

    if (const auto it = count->byPeer.find (peer); it != count->byPeer.end() && --it->second <= 0)
        count->byPeer.erase (it);

    count = nullptr;
}
