#include "UploadQueue.h"

#include <algorithm>
#include <cstring>

UploadQueue::UploadQueue (double maxAudioSeconds, double rate)
    : bytesPerSecond (rate), maxBytes ((size_t) (maxAudioSeconds * rate))
{
}

void UploadQueue::push (std::string frames)
{
    if (frames.empty())
        return;

    queuedBytes += frames.size();
    chunks.push_back (std::move (frames));

    // The front chunk, once begun, is finished first; everything after it may go.
    while (queuedBytes > maxBytes && chunks.size() > 1)
    {
        if (frontOffset == 0)
        {
            dropFront();
        }
        else
        {
            const auto second = chunks.begin() + 1;
            queuedBytes -= second->size();
            droppedBytes += second->size();
            chunks.erase (second);
        }
    }
}

void UploadQueue::dropFront()
{
    const auto remaining = chunks.front().size() - frontOffset;
    queuedBytes -= remaining;
    droppedBytes += remaining;
    chunks.pop_front();
    frontOffset = 0;
}

size_t UploadQueue::take (char* destination, size_t wanted)
{
    size_t taken = 0;

    while (taken < wanted && ! chunks.empty())
    {
        const auto& front = chunks.front();
        const auto n = std::min (wanted - taken, front.size() - frontOffset);
        std::memcpy (destination + taken, front.data() + frontOffset, n);
        taken += n;
        frontOffset += n;

        if (frontOffset == front.size())
        {
            chunks.pop_front();
            frontOffset = 0;
        }
    }

    queuedBytes -= taken;
    return taken;
}

void UploadQueue::clear()
{
    while (! chunks.empty())
        dropFront();
}
