#include "ListenerQueue.h"

void ListenerQueue::push (Message message)
{
    queuedAudio += message.audioSeconds;
    messages.push_back (std::move (message));

    auto i = messages.begin() + (inFlight ? 1 : 0);

    while (queuedAudio > maxAudio + 1.0e-9 && i != messages.end())
    {
        if (i->audioSeconds > 0.0)
        {
            queuedAudio -= i->audioSeconds;
            i = messages.erase (i);
            ++dropped;
        }
        else
        {
            ++i;
        }
    }

    if (messages.empty() || queuedAudio < 1.0e-9)
        queuedAudio = 0.0;
}

void ListenerQueue::pop()
{
    if (messages.empty())
        return;

    queuedAudio -= messages.front().audioSeconds;
    messages.pop_front();
    inFlight = false;

    if (messages.empty() || queuedAudio < 1.0e-9)
        queuedAudio = 0.0;
}
