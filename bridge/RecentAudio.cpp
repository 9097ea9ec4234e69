#include "RecentAudio.h"

void RecentAudio::add (std::shared_ptr<const std::string> data, double audioSeconds, double nowSeconds)
{
    messages.push_back ({ std::move (data), audioSeconds });
    heldAudio += audioSeconds;
    newestAt = nowSeconds;

    // The oldest goes once the rest hold enough without it.
    while (messages.size() > 1 && heldAudio - messages.front().audioSeconds >= held - 1.0e-9)
    {
        heldAudio -= messages.front().audioSeconds;
        messages.pop_front();
    }
}

const std::deque<RecentAudio::Message>& RecentAudio::at (double nowSeconds)
{
    if (! messages.empty() && nowSeconds - newestAt > stale)
        clear();

    return messages;
}
