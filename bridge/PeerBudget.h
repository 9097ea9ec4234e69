#pragma once

#include "protocol/TokenBucket.h"

#include <array>
#include <cstdint>
#include <vector>

/** How much the web side does for each peer address: the connections it takes in, and the
    refusals it answers (those also in all). Beyond an address's share a connection is closed the
    moment it is accepted (a reset, nothing read), and beyond either share a refused request is
    closed unanswered: what a flood costs is then an accept and a close. How many accepts there
    are in all is the bridge's own pace (WebBridge::Options::acceptsPerSecond): a total of
    connections taken in would let strangers from many addresses use up what a phone needs.

    A phone needs a few connections at once (the page, its stream, the live stream, a reload)
    and then one now and then (a reconnect): its share leaves it room for that. Addresses are
    remembered in a fixed table of sets chosen by a keyed hash, so that nobody outside can aim
    at one address's set; an address that takes the place of one heard from lately starts with
    empty shares, so that forging more addresses than the table holds wins nothing.

    Plain bookkeeping with the time passed in: no clock, no socket, no allocation per request.
*/
class PeerBudget
{
public:
    static constexpr double connectionsPerSecond = 4.0;   // one address's connections taken in
    static constexpr double connectionBurst = 16.0;
    static constexpr double answersPerSecond = 2.0;   // one address's refusals answered
    static constexpr double answerBurst = 6.0;
    static constexpr double allAnswersPerSecond = 50.0;
    static constexpr double allAnswerBurst = 50.0;
    static constexpr size_t addressesRemembered = 4096;
    static constexpr size_t addressesPerSet = 8;

    /** An address as 16 bytes (IPv4 as an IPv4-mapped IPv6 address). */
    using Address = std::array<uint8_t, 16>;

    /** addressKey: secret random bits that decide which addresses share a set. */
    explicit PeerBudget (uint64_t addressKey);

    /** Whether a connection from the address is taken in: one from its share. */
    bool takeConnection (const Address&, double nowMs);

    /** Whether a refusal to the address is answered: one from its share and one from the total,
        both or neither.
    */
    bool takeAnswer (const Address&, double nowMs);

private:
    struct Peer
    {
        Address address {};
        bool used = false;
        double lastSeenMs = 0.0;
        TokenBucket connections { connectionsPerSecond, connectionBurst };
        TokenBucket answers { answersPerSecond, answerBurst };
    };

    Peer& peerFor (const Address&, double nowMs);
    size_t setOf (const Address&) const noexcept;

    std::vector<Peer> peers;
    TokenBucket allAnswers { allAnswersPerSecond, allAnswerBurst };
    const uint64_t hashKey;
};
