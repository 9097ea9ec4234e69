#include "PeerBudget.h"

#include <algorithm>
#include <cstring>

namespace
{
    constexpr size_t numSets = PeerBudget::addressesRemembered / PeerBudget::addressesPerSet;

    // Left alone this long, both shares are full again: the place is as good as new.
    constexpr double shareRefillMs = std::max (PeerBudget::connectionBurst / PeerBudget::connectionsPerSecond,
                                               PeerBudget::answerBurst / PeerBudget::answersPerSecond)
        * 1000.0;

    uint64_t mix (uint64_t x) noexcept
    {
        // The finaliser of splitmix64: every input bit moves every output bit.
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ull;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebull;
        return x ^ (x >> 31);
    }

    bool take (TokenBucket& share, TokenBucket& total, double nowMs) noexcept
    {
        if (! share.has (nowMs) || ! total.take (nowMs))
            return false;

        share.take (nowMs);
        return true;
    }
}

PeerBudget::PeerBudget (uint64_t addressKey)
    : peers (addressesRemembered), hashKey (addressKey)
{
}

bool PeerBudget::takeConnection (const Address& address, double nowMs)
{
    return peerFor (address, nowMs).connections.take (nowMs);
}

bool PeerBudget::takeAnswer (const Address& address, double nowMs)
{
    return take (peerFor (address, nowMs).answers, allAnswers, nowMs);
}

size_t PeerBudget::setOf (const Address& address) const noexcept
{
    uint64_t high, low;
    std::memcpy (&high, address.data(), 8);
    std::memcpy (&low, address.data() + 8, 8);
    return (size_t) (mix (mix (high ^ hashKey) ^ low ^ (hashKey >> 17 | hashKey << 47)) % numSets);
}

PeerBudget::Peer& PeerBudget::peerFor (const Address& address, double nowMs)
{
    auto* const first = peers.data() + setOf (address) * addressesPerSet;
    auto* victim = first;

    for (auto* p = first; p != first + addressesPerSet; ++p)
    {
        if (p->used && p->address == address)
        {
            p->lastSeenMs = nowMs;
            return *p;
        }

        // A free place, else the address heard from longest ago.
        if (! p->used ? victim->used : (victim->used && p->lastSeenMs < victim->lastSeenMs))
            victim = p;
    }

    // Taking the place of an address heard from lately gives nothing: otherwise every address
    // forged beyond what the table holds would come with a share of its own.
    const auto lately = victim->used && nowMs - victim->lastSeenMs < shareRefillMs;
    victim->connections.restart (nowMs, lately ? 0.0 : connectionBurst);
    victim->answers.restart (nowMs, lately ? 0.0 : answerBurst);
    victim->used = true;
    victim->address = address;
    victim->lastSeenMs = nowMs;
    return *victim;
}
