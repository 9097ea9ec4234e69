// Who the web side takes in, as plain bookkeeping with the time passed in: each address's and
// everybody's share of connections and answers (PeerBudget), the open sockets and which of them
// give way to new ones (ConnectionCount), and the request's first line and head read as they come.

#include <gtest/gtest.h>

#include "bridge/ConnectionCount.h"
#include "bridge/PeerBudget.h"
#include "bridge/WebAccess.h"

#include <string>
#include <vector>

namespace
{
    constexpr uint64_t testKey = 0x9e3779b97f4a7c15ull;

    PeerBudget::Address address (uint32_t i)
    {
        PeerBudget::Address a {};
        a[10] = a[11] = 0xff;
        a[12] = 10;
        a[13] = (uint8_t) (i >> 16);
        a[14] = (uint8_t) (i >> 8);
        a[15] = (uint8_t) i;
        return a;
    }
}

//==============================================================================
TEST (PeerBudget, OneLoudAddressGetsItsShareAndLeavesTheOthersTheirs)
{
    PeerBudget budget (testKey);
    int connections = 0, answers = 0;

    // Ten seconds of a thousand connections a second, each refused, from one address.
    for (int ms = 0; ms <= 10000; ++ms)
    {
        connections += budget.takeConnection (address (66), ms) ? 1 : 0;
        answers += budget.takeAnswer (address (66), ms) ? 1 : 0;
    }

    EXPECT_EQ (connections, (int) (PeerBudget::connectionBurst + PeerBudget::connectionsPerSecond * 10));
    EXPECT_EQ (answers, (int) (PeerBudget::answerBurst + PeerBudget::answersPerSecond * 10));

    // A phone beside it still has its whole share: a page, its stream, a reload.
    for (int i = 0; i < (int) PeerBudget::connectionBurst; ++i)
        EXPECT_TRUE (budget.takeConnection (address (7), 10000.0)) << i;

    EXPECT_FALSE (budget.takeConnection (address (7), 10000.0));
}

TEST (PeerBudget, TotalsHoldHoweverManyAddressesTakePart)
{
    PeerBudget budget (testKey);
    int connections = 0, answers = 0;

    // 200 addresses (a whole network of them), each as loud as it may be.
    for (int ms = 0; ms <= 5000; ++ms)
        for (uint32_t a = 0; a < 200; ++a)
        {
            connections += budget.takeConnection (address (a), ms) ? 1 : 0;
            answers += budget.takeAnswer (address (a), ms) ? 1 : 0;
        }

    // Answers are held to their total; connections only to each address's share, so that a
    // network of loud strangers can't use up what a quiet phone needs.
    EXPECT_LE (answers, (int) (PeerBudget::allAnswerBurst + PeerBudget::allAnswersPerSecond * 5) + 1);
    EXPECT_EQ (connections, (int) (200 * (PeerBudget::connectionBurst + PeerBudget::connectionsPerSecond * 5)));
}

TEST (PeerBudget, WhatTheTotalRefusesCostsTheAddressNothing)
{
    PeerBudget budget (testKey);

    for (uint32_t a = 0; a < (uint32_t) PeerBudget::allAnswerBurst; ++a)
        ASSERT_TRUE (budget.takeAnswer (address (1000 + a), 0.0));

    // The total is spent: these take nothing from the address's own share...
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE (budget.takeAnswer (address (5), 0.0));

    // ...which is all there once the total has room again.
    const auto later = 1000.0 * PeerBudget::answerBurst / PeerBudget::allAnswersPerSecond;
    int answered = 0;

    for (int i = 0; i < 20; ++i)
        answered += budget.takeAnswer (address (5), later) ? 1 : 0;

    EXPECT_EQ (answered, (int) PeerBudget::answerBurst);
}

TEST (PeerBudget, AddressesForgedBeyondTheTableGainNothing)
{
    PeerBudget budget (testKey);
    int connections = 0;
    uint32_t next = 0;

    // A hundred fresh addresses every millisecond for ten seconds: whoever takes a place another
    // address used lately starts with nothing.
    for (int ms = 0; ms <= 10000; ++ms)
        for (int i = 0; i < 100; ++i)
            connections += budget.takeConnection (address (next++), ms) ? 1 : 0;

    EXPECT_LE (connections, (int) PeerBudget::addressesRemembered);   // of a million
}

//==============================================================================
TEST (ConnectionCount, AtItsBoundAPeerGivesWayOnlyToItselfAndOnlyWithoutTheKey)
{
    ConnectionCount count ({ 32, 4, 16 });
    std::vector<ConnectionCount::Slot> mine;
    std::vector<int> displaced;

    for (int i = 0; i < 4; ++i)
    {
        mine.push_back (count.admit ("10.0.0.1", i));
        mine.back().whenDisplaced ([&displaced, i] { displaced.push_back (i); });
    }

    // A fifth from the same device: its oldest idle socket goes.
    auto fifth = count.admit ("10.0.0.1", 10);
    EXPECT_TRUE (fifth.isHeld());
    EXPECT_EQ (displaced, std::vector<int> { 0 });
    EXPECT_EQ (count.getFrom ("10.0.0.1"), 4);

    // Once all its sockets have shown the key, a fifth is refused: none of them is displaced.
    for (size_t i = 1; i < mine.size(); ++i)
        mine[i].showKey();

    fifth.showKey();
    EXPECT_FALSE (count.admit ("10.0.0.1", 20).isHeld());
    EXPECT_EQ (displaced.size(), 1u);

    // Another device is not held to this one's bound.
    EXPECT_TRUE (count.admit ("10.0.0.2", 30).isHeld());

    // One of the device's own gone, it may have another.
    mine.back().release();
    EXPECT_TRUE (count.admit ("10.0.0.1", 40).isHeld());
}

TEST (ConnectionCount, SocketsWithoutTheKeyKeepToTheirShareAndTheMostCrowdedPeerGivesWayFirst)
{
    ConnectionCount count ({ 32, 4, 16 });
    std::vector<ConnectionCount::Slot> slots;
    std::vector<std::string> displaced;

    const auto admit = [&] (const std::string& peer, double ms) {
        slots.push_back (count.admit (peer, ms));
        slots.back().whenDisplaced ([&displaced, peer] { displaced.push_back (peer); });
        return slots.back().isHeld();
    };

    // A stranger with four half-requests, twelve with one each: the share is full.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE (admit ("10.0.9.9", i));

    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE (admit ("10.0.1." + std::to_string (i), 10 + i));

    EXPECT_EQ (count.getWithoutKey(), 16);

    // Each newcomer takes the place of the crowded stranger's sockets first, then of the oldest.
    ASSERT_TRUE (admit ("10.0.2.1", 100));
    ASSERT_TRUE (admit ("10.0.2.2", 101));
    EXPECT_EQ (displaced, (std::vector<std::string> { "10.0.9.9", "10.0.9.9" }));

    ASSERT_TRUE (admit ("10.0.2.3", 102));
    ASSERT_TRUE (admit ("10.0.2.4", 103));
    ASSERT_TRUE (admit ("10.0.2.5", 104));
    EXPECT_EQ (displaced.size(), 5u);
    EXPECT_EQ (displaced[4], "10.0.1.0");
    EXPECT_EQ (count.getWithoutKey(), 16);
    EXPECT_EQ (count.getTotal(), 16);
}

TEST (ConnectionCount, ASocketThatShowedTheKeyIsNeverDisplaced)
{
    ConnectionCount count ({ 6, 4, 4 });
    std::vector<ConnectionCount::Slot> listeners;
    int displaced = 0;

    for (int i = 0; i < 6; ++i)
    {
        listeners.push_back (count.admit ("10.0.0." + std::to_string (i), i));
        listeners.back().whenDisplaced ([&displaced] { ++displaced; });
        listeners.back().showKey();
    }

    // The pool is full of listeners: a stranger gets no room, however many come.
    for (int i = 0; i < 50; ++i)
        EXPECT_FALSE (count.admit ("10.0.7." + std::to_string (i), 100 + i).isHeld());

    EXPECT_EQ (displaced, 0);
    EXPECT_EQ (count.getTotal(), 6);

    // A listener leaves: there is room for one again.
    listeners.pop_back();
    EXPECT_TRUE (count.admit ("10.0.7.1", 200).isHeld());
}

TEST (ConnectionCount, ASlotMovesWithItsSocketAndCountsOnce)
{
    ConnectionCount count ({ 32, 4, 16 });
    auto slot = count.admit ("10.0.0.1", 0);
    ConnectionCount::Slot moved (std::move (slot));
    EXPECT_FALSE (slot.isHeld());
    EXPECT_TRUE (moved.isHeld());
    EXPECT_EQ (count.getTotal(), 1);

    moved.showKey();
    EXPECT_EQ (count.getWithoutKey(), 0);
    moved = {};
    EXPECT_EQ (count.getTotal(), 0);
}

//==============================================================================
TEST (WebAccess, TheRequestLineIsReadAsSoonAsItIsWhole)
{
    using S = WebAccess::RequestLine::State;
    struct Case
    {
        std::string received;
        S state;
        std::string method, target;
    };
    const Case cases[] = {
        { "", S::incomplete, "", "" },
        { "GET /?k=ab", S::incomplete, "", "" },
        { "GET /?k=ab HTTP/1.1\r", S::incomplete, "", "" },
        { "GET /?k=ab HTTP/1.1\r\n", S::complete, "GET", "/?k=ab" },
        { "GET /stream?k=ab HTTP/1.1\r\nHost: x\r\n", S::complete, "GET", "/stream?k=ab" },
        { "GET /?k=ab\r\n", S::malformed, "", "" },
        { " GET / HTTP/1.1\r\n", S::malformed, "", "" },
        { "GET  HTTP/1.1\r\n", S::malformed, "", "" },
        { "GET / \r\n", S::malformed, "", "" },
        { "\r\n", S::malformed, "", "" },
        { "GET /" + std::string (100, 'a'), S::malformed, "", "" },   // no end within the limit
    };

    for (const auto& c : cases)
    {
        const auto line = WebAccess::readRequestLine (c.received, 100);
        EXPECT_EQ (line.state, c.state) << c.received;
        EXPECT_EQ (line.method, c.method) << c.received;
        EXPECT_EQ (line.target, c.target) << c.received;
    }
}

TEST (WebAccess, TheRequestHeadEndsWithinItsLimitOrIsTooLarge)
{
    using S = WebAccess::RequestHead::State;
    const std::string line = "GET / HTTP/1.1\r\n";
    const auto headOf = [&] (size_t size) { return line + "X: " + std::string (size - line.size() - 7, 'a') + "\r\n\r\n"; };

    ASSERT_EQ (headOf (100).size(), 100u);
    EXPECT_EQ (WebAccess::readRequestHead (headOf (100), 100).state, S::complete);
    EXPECT_EQ (WebAccess::readRequestHead (headOf (100), 100).size, 100u);
    EXPECT_EQ (WebAccess::readRequestHead (headOf (100) + "trailing", 100).size, 100u);
    EXPECT_EQ (WebAccess::readRequestHead (headOf (101), 100).state, S::tooLarge);
    EXPECT_EQ (WebAccess::readRequestHead (headOf (101).substr (0, 99), 100).state, S::incomplete);
    EXPECT_EQ (WebAccess::readRequestHead (headOf (101).substr (0, 100), 100).state, S::tooLarge);
    EXPECT_EQ (WebAccess::readRequestHead (line, 100).state, S::incomplete);
}
