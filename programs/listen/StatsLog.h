#pragma once

#include "receiver/PlaybackStats.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

/** The player's state every statsLogMs, a line each, for plots: "S buffer_ms=... playing=1". */
class StatsLog
{
public:
    /** Opens the file (relative to the working folder) afresh; a problem when it cannot. */
    std::string open (const std::string& path);

    /** Writes a line when one is due, stamped with the time since the stream started (none while
        the log is not open).
    */
    void write (double sinceStartMs, const PlaybackStats&);

    static constexpr double statsLogMs = 100.0;

private:
    std::unique_ptr<juce::FileOutputStream> out;
    double lastMs = 0.0;   // since the stream started
};
