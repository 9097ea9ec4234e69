#include "RequestBudget.h"

#include <limits>

namespace
{
    constexpr size_t numSets = RequestBudget::sendersRemembered / RequestBudget::sendersPerSet;
    constexpr int setBits = 9;
    static_assert (numSets == (size_t) 1 << setBits);

    constexpr int repeatedCopies = 2;   // a Hello that came this often is a phone's repetition

    // A sender that has not asked again for this long has given up (a phone repeats its Hello
    // every few hundred milliseconds): its Hello is dropped, not judged for nobody.
    constexpr double pendingGivenUpMs = 2000.0;

    // A share left alone this long is full again: the place is as good as new.
    constexpr double shareRefillMs = RequestBudget::senderBurst / RequestBudget::senderPerSecond * 1000.0;
}

RequestBudget::RequestBudget (uint64_t addressKey)
    : senders (sendersRemembered), hashKey (addressKey | 1)
{
}

bool RequestBudget::mayAsk (const juce::String& sender, double nowMs)
{
    return senderFor (sender, nowMs).share.has (nowMs);
}

bool RequestBudget::takeAnswer (const juce::String& sender, int bytes, double nowMs)
{
    auto& share = senderFor (sender, nowMs).share;

    if (! share.has (nowMs) || ! replies.take (nowMs, (double) bytes))
        return false;

    share.take (nowMs);
    return true;
}

RequestBudget::Sender& RequestBudget::senderFor (const juce::String& address, double nowMs)
{
    // Multiplying by a secret odd number and keeping the top bits spreads any chosen set of
    // addresses over the sets like random ones.
    const auto set = (size_t) (((uint64_t) address.hashCode64() * hashKey) >> (64 - setBits));
    auto* const first = senders.data() + set * sendersPerSet;
    auto* victim = first;

    for (auto* s = first; s != first + sendersPerSet; ++s)
    {
        if (s->used && s->address == address)
        {
            s->lastSeenMs = nowMs;
            return *s;
        }

        // Make room where the least is lost: a free place, then one with nothing pending, then
        // a Hello that came once; among those, the sender heard from longest ago.
        if (s->rank() < victim->rank() || (s->rank() == victim->rank() && s->lastSeenMs < victim->lastSeenMs))
            victim = s;
    }

    if (victim->copies > 0)
        --pending;

    // Taking the place of a sender heard from lately gives nothing: otherwise every address
    // forged beyond what the table holds would come with requests of its own.
    const auto lately = victim->used && nowMs - victim->lastSeenMs < shareRefillMs;
    victim->share.restart (nowMs, lately ? 0.0 : senderBurst);
    victim->used = true;
    victim->address = address;   // shares the text: no allocation
    victim->lastSeenMs = nowMs;
    victim->copies = 0;
    return *victim;
}

void RequestBudget::offerHello (const juce::String& sender, int port, const Code& code, double nowMs)
{
    auto& s = senderFor (sender, nowMs);

    if (s.copies > 0 && s.port == port && s.code == code)
    {
        s.copies = std::min (s.copies + 1, repeatedCopies);
    }
    else
    {
        // A changed Hello keeps the sender's place in the queue, but not its precedence.
        if (s.copies == 0)
        {
            s.ticket = nextTicket++;
            ++pending;
        }

        s.copies = 1;
        s.port = port;
        s.code = code;
    }

    s.helloMs = nowMs;

    earliestJudgeMs = std::min (earliestJudgeMs, nowMs + s.share.msUntil (nowMs));
}

bool RequestBudget::nextHelloToJudge (double nowMs, Hello& next)
{
    if (pending == 0 || nowMs < earliestJudgeMs || ! hellos.has (nowMs))
        return false;

    // Looked through only when a code can be judged: a few times a second under any flood.
    Sender* best = nullptr;
    size_t ready = 0;
    auto earliest = std::numeric_limits<double>::max();

    for (auto& s : senders)
    {
        if (s.copies == 0)
            continue;

        if (nowMs - s.helloMs > pendingGivenUpMs)
        {
            s.copies = 0;
            --pending;
            continue;
        }

        if (const auto wait = s.share.msUntil (nowMs); wait > 0.0)
        {
            earliest = std::min (earliest, nowMs + wait);
            continue;
        }

        ++ready;

        if (best == nullptr || s.copies > best->copies || (s.copies == best->copies && s.ticket < best->ticket))
            best = &s;
    }

    if (best == nullptr)
    {
        earliestJudgeMs = earliest;
        return false;
    }

    hellos.take (nowMs);
    best->share.take (nowMs);
    next.sender = best->address;
    next.port = best->port;
    next.code = best->code;
    best->copies = 0;
    --pending;
    earliestJudgeMs = ready > 1 ? nowMs : earliest;
    return true;
}
