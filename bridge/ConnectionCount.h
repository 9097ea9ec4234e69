#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/** The sockets a bridge holds open (pages, streams, live streams alike), in all and for each
    peer's address, and whether each has shown the access key yet.

    Sockets that have not shown the key are held to a share of the pool and give way to new ones:
    when there is no room, a new socket displaces one of them (one of its own peer's first, else
    one from the peer holding the most of them, the oldest among those). A socket that has shown
    the key is never displaced, so strangers holding half-requests open, from however many
    addresses, can neither keep a phone out nor take a listener's place. Pure bookkeeping, on
    the bridge's network thread only.
*/
class ConnectionCount
{
public:
    struct Limits
    {
        int most = 32;   // sockets in all
        int mostPerPeer = 4;
        int mostWithoutKey = 16;   // of them, sockets that have not shown the key
    };

    explicit ConnectionCount (Limits);

    /** One socket, counted until released (or destroyed); moves with the socket. */
    class Slot
    {
    public:
        Slot() = default;
        Slot (Slot&&) noexcept;
        Slot& operator= (Slot&&) noexcept;
        ~Slot();

        /** Whether it counts: false when there was no room for it, or once released. */
        bool isHeld() const noexcept { return count != nullptr; }

        /** The socket showed the key: it is never displaced from now on. */
        void showKey();

        /** Called when the socket is displaced (its slot then already counts no more): its owner
            closes it.
        */
        void whenDisplaced (std::function<void()>);

        /** The socket is closed: it counts no more. */
        void release() noexcept;

        const std::string& getPeer() const noexcept { return peer; }

    private:
        friend class ConnectionCount;
        Slot (ConnectionCount&, uint64_t id, std::string peer);

        ConnectionCount* count = nullptr;
        uint64_t id = 0;
        std::string peer;

        Slot (const Slot&) = delete;
        Slot& operator= (const Slot&) = delete;
    };

    /** A new socket from peer: its slot, once room is made for it (a socket displaced where
        needed), or a slot that is not held when there is none.
    */
    Slot admit (const std::string& peer, double nowMs);

    int getTotal() const noexcept { return (int) sockets.size(); }
    int getFrom (const std::string& peer) const;
    int getWithoutKey() const;

private:
    struct Socket
    {
        uint64_t id;
        std::string peer;
        double sinceMs;
        bool keyShown = false;
        std::function<void()> displaced;
    };

    Socket* find (uint64_t id);
    Socket* victimFor (const std::string& peer);
    void displace (Socket&);
    void remove (uint64_t id) noexcept;

    const Limits limits;
    std::vector<Socket> sockets;
    uint64_t nextId = 1;
};
