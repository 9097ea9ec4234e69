#pragma once

#include <map>
#include <string>

/** The sockets a bridge holds open, in all and for each peer's address, so that one device
    holding sockets open (pages, streams, live streams alike) cannot lock the others out. Pure
    bookkeeping, on the bridge's network thread only.
*/
class ConnectionCount
{
public:
    /** Whether one more socket from peer stays within both bounds. */
    bool admits (const std::string& peer, int most, int mostPerPeer) const;

    int getTotal() const noexcept   { return total; }
    int getFrom (const std::string& peer) const;

    /** Counts one socket from its peer until released (or destroyed). */
    class Slot
    {
    public:
        Slot (ConnectionCount&, std::string peer);
        ~Slot();

        /** The socket is closed: it counts no more. */
        void release() noexcept;

        const std::string& getPeer() const noexcept   { return peer; }

    private:
        ConnectionCount* count;
        const std::string peer;

        Slot (const Slot&) = delete;
        Slot& operator= (const Slot&) = delete;
    };

private:
    int total = 0;
    std::map<std::string, int> byPeer;
};
