#include <gtest/gtest.h>

#include "streaming/RequestBudget.h"

namespace
{
    juce::String address (int i)   { return "10.0." + juce::String (i / 250) + "." + juce::String (i % 250 + 1); }
}

TEST (RequestBudget, OneLoudSenderGetsItsShareAndLeavesTheOthersTheirs)
{
    RequestBudget budget;
    int admitted = 0;

    // 10 seconds of 1000 requests a second from one address.
    for (int ms = 0; ms <= 10000; ++ms)
        admitted += budget.admit ("10.0.0.66", ms) ? 1 : 0;

    EXPECT_EQ (admitted, (int) (RequestBudget::senderBurst + 10 * RequestBudget::senderPerSecond));

    // Meanwhile a phone that asks now and then is let through at once, every time.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (budget.admit ("10.0.0.7", 10000.0 + 700.0 * i));
}

TEST (RequestBudget, TotalsHoldHoweverManySendersTakePart)
{
    RequestBudget budget;
    int judged = 0, answeredBytes = 0, request = 0;

    // 10 seconds of 5000 requests a second, each from a different (forged) address: the
    // senders' shares never bind, the totals do.
    for (int tick = 0; tick < 50000; ++tick)
    {
        const auto now = tick * 0.2;
        const auto from = address (request++ % 10000);

        if (! budget.admit (from, now))
            continue;

        if (tick % 2 == 0)
            judged += budget.takeHello (now) ? 1 : 0;
        else
            answeredBytes += budget.takeReply (90, now) ? 90 : 0;
    }

    EXPECT_LE (judged, (int) (RequestBudget::helloBurst + 10 * RequestBudget::helloPerSecond));
    EXPECT_GE (judged, (int) (10 * RequestBudget::helloPerSecond) - 1);
    EXPECT_LE (answeredBytes, (int) (RequestBudget::replyBytesBurst + 10 * RequestBudget::replyBytesPerSecond));
    EXPECT_GE (answeredBytes, (int) (10 * RequestBudget::replyBytesPerSecond) - 90);
}

TEST (RequestBudget, ARefusedRequestCostsNothingAndTheBudgetRefills)
{
    TokenBucket bucket (10.0, 2.0);
    EXPECT_TRUE (bucket.take (0.0));
    EXPECT_TRUE (bucket.take (0.0));
    EXPECT_FALSE (bucket.take (0.0));
    EXPECT_FALSE (bucket.take (50.0));            // half a unit back: not enough
    EXPECT_TRUE (bucket.take (100.0));            // one unit back
    EXPECT_FALSE (bucket.take (100.0, 2.0));
    EXPECT_TRUE (bucket.take (1000.0, 2.0));      // never more than the burst
    EXPECT_FALSE (bucket.take (1000.0));
}
