#include "Impairment.h"

#include <algorithm>

double Impairment::delay()
{
    return std::max (0.0, settings.delayMs + settings.jitterMs * (2.0 * uniform (random) - 1.0));
}

int Impairment::schedule (double nowMs, double sendAtMs[2])
{
    ++counts.in;

    // Every decision draws the same numbers whatever the outcome, so one setting's change
    // does not reshuffle the others.
    const auto lost = chance (settings.lossPercent);
    const auto held = chance (settings.reorderPercent);
    const auto twice = chance (settings.duplicatePercent);
    const auto first = delay(), second = delay();

    if (lost)
    {
        ++counts.dropped;
        return 0;
    }

    sendAtMs[0] = nowMs + first + (held ? settings.reorderDelayMs : 0.0);

    if (held)
        ++counts.reordered;

    if (! twice)
        return 1;

    ++counts.duplicated;
    sendAtMs[1] = nowMs + second;
    return 2;
}
