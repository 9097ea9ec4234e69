#pragma once

#include <juce_core/juce_core.h>

#include "protocol/Protocol.h"

/** The stream's diagnostic line: the packets sent since the last line, and when the next is due.

    Plain bookkeeping with the time passed in (the high-resolution millisecond counter): no
    clock, no logger. Network thread only.
*/
class StreamDiagnostics
{
public:
    /** A line at most this often, and only while streaming. */
    static constexpr double intervalMs = 2000.0;

    /** What the line tells besides the packet rate. */
    struct Figures
    {
        double sampleRate = 0.0;
        QualityMode quality = QualityMode::Normal;
        int protocol = Protocol::firstVersion;
        int blockSize = 0;
        int packetFrames = 0;
        int ringFrames = 0;
        uint32_t nextSequence = 0;
    };

    void packetSent() noexcept { ++packetsSinceLine; }

    /** Whether a line is due: the first time at once, then intervalMs after the last. */
    bool isDue (double nowMs) const noexcept { return nowMs - lastLineMs >= intervalMs; }

    /** The line for these figures; the packets are counted afresh from now on. */
    juce::String takeLine (double nowMs, const Figures&);

private:
    int packetsSinceLine = 0;
    double lastLineMs = 0.0;
};
