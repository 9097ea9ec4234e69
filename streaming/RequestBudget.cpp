#include "RequestBudget.h"

RequestBudget::RequestBudget() = default;

bool RequestBudget::takeHello (double nowMs)
{
    return hellos.take (nowMs);
}

bool RequestBudget::takeReply (int bytes, double nowMs)
{
    return replies.take (nowMs, (double) bytes);
}

bool RequestBudget::admit (const juce::String& sender, double nowMs)
{
    // A known sender keeps its share; a new one takes the place of the one heard from longest
    // ago. Copying the address text shares it, so this never allocates.
    auto* slot = &senders.front();

    for (auto& s : senders)
    {
        if (s.address == sender)
        {
            slot = &s;
            break;
        }

        if (s.lastSeenMs < slot->lastSeenMs)
            slot = &s;
    }

    if (slot->address != sender)
    {
        slot->address = sender;
        slot->share.reset (nowMs);
    }

    slot->lastSeenMs = nowMs;
    return slot->share.take (nowMs);
}
