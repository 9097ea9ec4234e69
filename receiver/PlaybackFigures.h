#pragma once

#include "PlaybackStats.h"

/** Publishes the figures of one callback for anyone to read: whether it plays, the buffer
    (smoothed, so that the figure shown holds still through the jitter of each measure), the
    target, the drift the clock follower settled on, and once settled the buffer's worst error.
*/
class PlaybackFigures
{
public:
    explicit PlaybackFigures (PlaybackStats& s) noexcept : stats (s) {}

    /** Playing starts at nowSeconds, with the buffer at the target. */
    void started (double nowSeconds, double target) noexcept;

    /** The buffer moved (or its measure did) by that many seconds at once. */
    void shift (double seconds) noexcept { smoothedDelay += seconds; }

    void publish (double delay, double target, bool playing, double driftPpm, double nowSeconds) noexcept;

private:
    PlaybackStats& stats;
    double smoothedDelay = 0.0, playingSince = 0.0;
};
