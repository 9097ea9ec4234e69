#pragma once

#include <cstdint>

/** When the network thread should next look at the ring, so that a packet leaves right after
    the host block that completes it.

    The audio thread stamps every block it captures: the running frame count, the block's size
    and when it was written. From those stamps the pacer learns the blocks' rhythm. While the
    host delivers blocks of one size at the pace of the sample rate, it foresees when the block
    that completes the next packet will be written; the thread sleeps until just before then and
    watches the count for a moment. Blocks that keep no rhythm (an offline bounce, blocks of
    changing size) are looked for often; a host that stopped sending blocks is looked at seldom.

    The rhythm follows where the blocks have come lately, an eighth of each one's distance from
    it at a time, and the thread wakes that far past it as the blocks have lately strayed from
    it: most blocks are in by then, so the count is seldom watched for long, and one that came
    early waits for the thread a fraction of the host's jitter. How early to wake is learnt from
    how late the thread's own waits have ended.

    Pure logic: every time is passed in (ms on a monotonic clock); nothing here waits.
*/
class PacketPacer
{
public:
    /** Learns from the latest stamp the audio thread published; a repeat of the last one is
        ignored. frames counts every frame the host has processed.
    */
    void observe (uint64_t frames, int blockFrames, double writtenMs, double sampleRate) noexcept;

    /** How late a timed wait ended (actual minus asked, ms): how early to wake from now on. */
    void noteWakeUp (double lateByMs) noexcept;

    struct Wake
    {
        double sleepUntilMs = 0.0;       // wait (for the socket) until then
        double watchUntilMs = 0.0;       // then watch the frame count until then, at most
        uint64_t completingFrames = 0;   // the count that completes the next packet (0: nothing to watch for)
    };

    /** What to do once the ready packets are sent: framesReady frames wait in the ring, read
        after the latest stamp was observed, and a packet takes packetFrames.
    */
    Wake next (double nowMs, int framesReady, int packetFrames) const noexcept;

    /** Whether the blocks keep a rhythm that the wake-ups follow. */
    bool isLocked() const noexcept { return haveStamp && consistentBlocks >= lockAfterStamps; }

    /** How early the thread wakes before a foreseen block (ms). */
    double getWakeEarlyMs() const noexcept;

    //==============================================================================
    static constexpr int lockAfterStamps = 4;          // consecutive stamps on the rhythm before the wake-ups follow it
    static constexpr int missesBeforeRelock = 3;       // consecutive late stamps that mean the rhythm moved
    static constexpr double toleranceMs = 0.5;         // how far off the rhythm a stamp may be and still keep it
    static constexpr double followShare = 1.0 / 8.0;   // how much of a stamp's distance from the rhythm the rhythm follows
    static constexpr double watchAfterMs = 0.25;       // how long past the foreseen moment the count is watched
    static constexpr double lookOftenMs = 0.5;         // the wait without a rhythm
    static constexpr double lookSeldomMs = 2.0;        // the wait once blocks stopped coming
    static constexpr double stoppedAfterMs = 50.0;     // no stamp for that long: the host stopped
    static constexpr double longestWaitMs = 50.0;      // the thread looks at least this often anyway
    static constexpr double rateSpanMs = 1000.0;       // stamps this far apart measure the host's clock
    static constexpr double rateRange = 0.02;          // the host's clock may be this far off the nominal rate
    static constexpr double minWakeEarlyMs = 0.01, maxWakeEarlyMs = 1.0;
    static constexpr double initialWakeLateMs = 0.05;     // before any wait was measured
    static constexpr double wakeLateShare = 1.0 / 16.0;   // how much each wait's lateness moves the average

private:
    double predictMs (uint64_t frames) const noexcept { return anchorMs + (double) (int64_t) (frames - anchorFrames) * msPerFrame; }
    void anchorAt (uint64_t frames, double ms, bool keepClock = false) noexcept;

    bool haveStamp = false;
    uint64_t lastFrames = 0;
    int lastBlockFrames = 0;
    double lastStampMs = 0.0;

    // The rhythm: frame count anchorFrames is written at anchorMs, and msPerFrame after that.
    uint64_t anchorFrames = 0;
    double anchorMs = 0.0;
    double nominalMsPerFrame = 0.0, msPerFrame = 0.0;
    double spreadMs = 0.0;   // how far the stamps stray from the rhythm, on average lately
    int consistentBlocks = 0, misses = 0;

    // Where the measurement of the host's clock started.
    uint64_t rateFromFrames = 0;
    double rateFromMs = 0.0;

    double wakeLateMs = initialWakeLateMs;   // how late timed waits end, on average lately
};
