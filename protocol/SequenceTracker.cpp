#include "SequenceTracker.h"

SequenceTracker::Arrival SequenceTracker::add (uint32_t sequence) noexcept
{
    if (! started)
    {
        started = firstInWindow = true;
        seen.set();   // nothing before the first packet is missing
        newest = first = sequence;
        ++counts.received;
        return Arrival::first;
    }

    const auto distance = (int32_t) (sequence - newest);

    if (distance > 0)
    {
        advanceTo (sequence);
        ++counts.received;
        return distance == 1 ? Arrival::inOrder : Arrival::ahead;
    }

    // Numbering started again (the sender's quality changed): a new stream. A zero well
    // behind the newest is a restart, not a straggler from the start.
    if (distance <= -window || (sequence == 0 && distance <= -restartDistance))
    {
        finish();
        const auto restarts = counts.restarts + 1;
        const auto kept = counts;
        reset();
        counts = kept;
        counts.restarts = restarts;
        add (sequence);
        return Arrival::restart;
    }

    const auto bit = sequence % window;

    if (firstInWindow && (int32_t) (sequence - first) < 0)
    {
        // From before the first packet: it was overtaken, it is no duplicate.
        ++counts.received;
        ++counts.reordered;
        return Arrival::reordered;
    }

    if (seen.test (bit))
    {
        ++counts.duplicates;
        return Arrival::duplicate;
    }

    seen.set (bit);
    ++counts.received;
    ++counts.reordered;
    return Arrival::reordered;
}

void SequenceTracker::advanceTo (uint32_t sequence) noexcept
{
    const auto distance = (uint32_t) (sequence - newest);

    if (distance >= (uint32_t) window)
    {
        counts.lost += (long long) (window - seen.count()) + (long long) (distance - window);
        seen.reset();
    }
    else
    {
        for (uint32_t s = newest + 1; s != sequence; ++s)
        {
            // The slot now taken by s held s - window, which has left the window.
            if (! seen.test (s % window))
                ++counts.lost;

            seen.reset (s % window);
        }

        if (! seen.test (sequence % window))
            ++counts.lost;
    }

    seen.set (sequence % window);
    newest = sequence;

    // Once the first packet has left the window, whatever comes within it followed the first.
    if ((uint32_t) (newest - first) >= (uint32_t) window)
        firstInWindow = false;
}

int SequenceTracker::getPending() const noexcept
{
    return started ? window - (int) seen.count() : 0;
}

void SequenceTracker::finish() noexcept
{
    counts.lost += getPending();
    seen.set();
}
