#include <gtest/gtest.h>

#include "streaming/RequestBudget.h"

namespace
{
    constexpr uint64_t testKey = 0x9e3779b97f4a7c15ull;

    juce::String address (int i) { return "10.0." + juce::String (i / 250) + "." + juce::String (i % 250 + 1); }

    RequestBudget::Code code (uint32_t n)
    {
        RequestBudget::Code c {};
        c[0] = 1;

        for (int i = 0; i < 4; ++i)
            c[(size_t) i + 3] = (uint8_t) (n >> (8 * i));

        return c;
    }

    /** Judges whatever is due; calls back with each Hello judged. */
    template <typename OnJudged>
    void judgeDue (RequestBudget& budget, double now, OnJudged&& onJudged)
    {
        RequestBudget::Hello next;

        while (budget.nextHelloToJudge (now, next))
            onJudged (next);
    }
}

TEST (RequestBudget, OneLoudSenderGetsItsShareAndLeavesTheOthersTheirs)
{
    RequestBudget budget (testKey);
    int admitted = 0;

    // 10 seconds of 1000 requests a second from one address.
    for (int ms = 0; ms <= 10000; ++ms)
        admitted += budget.takeAnswer ("10.0.0.66", 1, ms) ? 1 : 0;

    EXPECT_EQ (admitted, (int) (RequestBudget::senderBurst + 10 * RequestBudget::senderPerSecond));

    // Meanwhile a phone that asks now and then is let through at once, every time.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (budget.takeAnswer ("10.0.0.7", 1, 10000.0 + 700.0 * i));
}

TEST (RequestBudget, TotalsHoldHoweverManySendersTakePart)
{
    RequestBudget budget (testKey);
    int judged = 0, answeredBytes = 0, request = 0;

    // 10 seconds of 5000 requests a second from 2000 (forged) addresses, more than twice what
    // each may ask: the senders' shares never bind, the totals do.
    for (int tick = 0; tick < 50000; ++tick)
    {
        const auto now = tick * 0.2;
        const auto from = address (request++ % 2000);

        if (tick % 2 == 0)
        {
            budget.offerHello (from, 5000, code ((uint32_t) tick), now);
            judgeDue (budget, now, [&] (const auto&) { ++judged; });
        }
        else if (budget.mayAsk (from, now))
        {
            answeredBytes += budget.takeAnswer (from, 90, now) ? 90 : 0;
        }
    }

    EXPECT_LE (judged, (int) (RequestBudget::helloBurst + 10 * RequestBudget::helloPerSecond));
    EXPECT_GE (judged, (int) (10 * RequestBudget::helloPerSecond) - 1);
    EXPECT_LE (answeredBytes, (int) (RequestBudget::replyBytesBurst + 10 * RequestBudget::replyBytesPerSecond));
    EXPECT_GE (answeredBytes, (int) (10 * RequestBudget::replyBytesPerSecond) - 90);
}

TEST (RequestBudget, ARequestTheTotalRefusesCostsItsSenderNothing)
{
    RequestBudget budget (testKey);
    int answeredBytes = 0;

    // 240 senders ask 8 times a second each for 10 seconds, for answers of 50 bytes: together
    // they could use up to 480 answers a second, so the total binds, and is used up.
    for (int tick = 0; tick < 19200; ++tick)
    {
        const auto now = 1000.0 + tick * 0.52;
        const auto from = address (tick % 240);

        if (budget.mayAsk (from, now))
            answeredBytes += budget.takeAnswer (from, 50, now) ? 50 : 0;
    }

    EXPECT_GE (answeredBytes, (int) (0.95 * 10 * RequestBudget::replyBytesPerSecond));
    EXPECT_LE (answeredBytes, (int) (RequestBudget::replyBytesBurst + 10 * RequestBudget::replyBytesPerSecond));
}

TEST (RequestBudget, AddressesForgedBeyondTheTableGiveNoAddressMoreThanItsShare)
{
    RequestBudget budget (testKey);
    int admitted = 0;

    // One address asks 20 times a second for 10 seconds while 5000 requests a second come
    // from 50,000 other addresses, many times what the table holds.
    for (int tick = 0; tick < 50000; ++tick)
    {
        const auto now = tick * 0.2;
        budget.takeAnswer (address (1 + tick % 50000), 1, now);

        if (tick % 250 == 0)
            admitted += budget.takeAnswer ("10.9.9.9", 1, now) ? 1 : 0;
    }

    EXPECT_LE (admitted, (int) (RequestBudget::senderBurst + 10 * RequestBudget::senderPerSecond));
}

TEST (RequestBudget, ARepeatedHelloWaitsAsOneAndAChangedOneTakesItsPlace)
{
    RequestBudget budget (testKey);
    std::vector<RequestBudget::Hello> judged;
    const auto collect = [&] (const auto& h) { judged.push_back (h); };

    // The total is spent: nothing is judged until it refills.
    for (int i = 0; i < (int) RequestBudget::helloBurst; ++i)
    {
        budget.offerHello (address (100 + i), 4000, code ((uint32_t) i), 0.0);
        judgeDue (budget, 0.0, collect);
    }

    ASSERT_EQ (judged.size(), (size_t) RequestBudget::helloBurst);
    judged.clear();

    budget.offerHello ("10.0.0.7", 4000, code (1), 1.0);
    budget.offerHello ("10.0.0.7", 4000, code (1), 2.0);
    budget.offerHello ("10.0.0.8", 4000, code (2), 3.0);
    budget.offerHello ("10.0.0.8", 4001, code (3), 4.0);   // from another port: the latest counts
    judgeDue (budget, 4.0, collect);
    EXPECT_TRUE (judged.empty());

    // Two waiting senders, two codes judged, each once, each answered where it last asked from.
    judgeDue (budget, 1000.0, collect);
    ASSERT_EQ (judged.size(), 2u);
    EXPECT_EQ (judged[0].sender, "10.0.0.7");
    EXPECT_EQ (judged[0].port, 4000);
    EXPECT_EQ (judged[0].code, code (1));
    EXPECT_EQ (judged[1].sender, "10.0.0.8");
    EXPECT_EQ (judged[1].port, 4001);
    EXPECT_EQ (judged[1].code, code (3));

    judgeDue (budget, 5000.0, collect);
    EXPECT_EQ (judged.size(), 2u);
}

TEST (RequestBudget, AHelloItsSenderStoppedAskingForIsNotJudged)
{
    RequestBudget budget (testKey);
    int judged = 0;

    // 300 senders leave Hellos that the total can't judge in time, and go away.
    for (int i = 0; i < 300; ++i)
    {
        budget.offerHello (address (i), 6000, code ((uint32_t) i), i * 0.1);
        judgeDue (budget, i * 0.1, [&] (const auto&) { ++judged; });
    }

    // A while later a phone asks: its Hello is judged at once, not after theirs.
    judged = 0;
    std::vector<juce::String> judgedSenders;
    budget.offerHello ("10.0.0.7", 4000, code (1), 10000.0);
    judgeDue (budget, 10000.0, [&] (const auto& h) { judgedSenders.push_back (h.sender); });
    EXPECT_EQ (judgedSenders, std::vector<juce::String> { "10.0.0.7" });
}

/** A phone that scanned the QR code resends its Hello every 250 ms among strangers that send
    wrong codes, all in simulated time: it is judged within the bound while they flood, and the
    codes judged stay at the total.
*/
TEST (RequestBudget, APhoneIsJudgedInItsTurnWhileForgedSendersFlood)
{
    struct Flood
    {
        const char* what;
        int senders;
        double perSenderPerSecond;
        int copiesOfEachCode;   // 1: a new guess every time; 2: each guess sent twice, as a phone would
        double boundSeconds;
    };

    const Flood floods[] = {
        { "5 addresses at 2.5 a second", 5, 2.5, 1, 2.0 },
        { "200 addresses at 2 a second", 200, 2.0, 1, 2.0 },
        { "1000 forged addresses at 5 a second", 1000, 5.0, 1, 20.0 },
        { "100 addresses at 50 a second", 100, 50.0, 1, 2.0 },
        { "one address as fast as it can", 1, 20000.0, 1, 2.0 },
        { "40 addresses that send each guess twice, 4 a second", 40, 4.0, 2, 20.0 },
        // Strangers that behave exactly like phones can't be told from one: the phone waits for
        // its turn among them, a thousand senders at 10 a second.
        { "1000 forged addresses that send each guess twice, 4 a second", 1000, 4.0, 2, 120.0 },
    };

    // The phone starts once the flood is under way, off the strangers' even beat (as a real
    // phone is), and goes on until it is answered.
    constexpr double phoneStartsMs = 5013.7, phoneResendMs = 250.0, afterBoundMs = 5000.0;
    const juce::String phone ("10.200.0.7");

    for (const auto& f : floods)
    {
        SCOPED_TRACE (f.what);
        RequestBudget budget (testKey);
        const auto endMs = phoneStartsMs + 1000.0 * f.boundSeconds + afterBoundMs;
        const auto intervalMs = 1000.0 / (f.senders * f.perSenderPerSecond);
        std::vector<int> sentBy ((size_t) f.senders, 0);
        long long judged = 0;
        double phoneJudgedMs = -1.0, nextPhoneMs = phoneStartsMs, clockMs = 0.0;

        const auto onJudged = [&] (const RequestBudget::Hello& h) {
            ++judged;

            if (h.sender == phone && phoneJudgedMs < 0.0)
                phoneJudgedMs = clockMs;
        };

        for (long long m = 0;; ++m)
        {
            const auto now = (double) m * intervalMs;

            if (now >= endMs)
                break;

            for (; nextPhoneMs <= now && phoneJudgedMs < 0.0; nextPhoneMs += phoneResendMs)
            {
                clockMs = nextPhoneMs;
                budget.offerHello (phone, 40000, code (0xc0de), clockMs);
                judgeDue (budget, clockMs, onJudged);
            }

            const auto s = (int) (m % f.senders);
            const auto guess = (uint32_t) (sentBy[(size_t) s]++ / f.copiesOfEachCode);

            clockMs = now;
            budget.offerHello (address (s), 5000 + s, code (guess * 1000003u + (uint32_t) s), now);
            judgeDue (budget, now, onJudged);
        }

        std::cout << f.what << ": the phone was judged "
                  << (phoneJudgedMs < 0.0 ? juce::String ("never") : juce::String (juce::roundToInt (phoneJudgedMs - phoneStartsMs)) + " ms after its first Hello")
                  << "; " << juce::String ((double) judged * 1000.0 / endMs, 1) << " codes judged a second" << std::endl;

        EXPECT_GE (phoneJudgedMs, phoneStartsMs) << "the phone was never judged";
        EXPECT_LE (phoneJudgedMs - phoneStartsMs, 1000.0 * f.boundSeconds);

        const auto seconds = endMs / 1000.0;
        const auto asked = juce::jmin (RequestBudget::helloPerSecond,
                                       f.senders * juce::jmin (f.perSenderPerSecond, RequestBudget::senderPerSecond));
        EXPECT_LE ((double) judged, RequestBudget::helloBurst + RequestBudget::helloPerSecond * seconds);
        EXPECT_GE ((double) judged, 0.8 * asked * seconds) << "the strangers' codes must still be judged, in turn";
    }
}

TEST (RequestBudget, ARefusedRequestCostsNothingAndTheBudgetRefills)
{
    TokenBucket bucket (10.0, 2.0);
    EXPECT_TRUE (bucket.take (0.0));
    EXPECT_TRUE (bucket.take (0.0));
    EXPECT_FALSE (bucket.take (0.0));
    EXPECT_DOUBLE_EQ (bucket.msUntil (0.0), 100.0);
    EXPECT_FALSE (bucket.take (50.0));   // half a unit back: not enough
    EXPECT_DOUBLE_EQ (bucket.msUntil (50.0), 50.0);
    EXPECT_TRUE (bucket.take (100.0));   // one unit back
    EXPECT_FALSE (bucket.take (100.0, 2.0));
    EXPECT_TRUE (bucket.take (1000.0, 2.0));   // never more than the burst
    EXPECT_FALSE (bucket.take (1000.0));
}
