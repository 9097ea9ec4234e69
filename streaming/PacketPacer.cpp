#include "PacketPacer.h"

#include <algorithm>
#include <cmath>

void PacketPacer::observe (uint64_t frames, int blockFrames, double writtenMs, double sampleRate) noexcept
{
    if (sampleRate <= 0.0 || blockFrames <= 0)
        return;

    const auto nominal = 1000.0 / sampleRate;

    if (! haveStamp || nominal != nominalMsPerFrame || frames < lastFrames)
    {
        haveStamp = true;
        nominalMsPerFrame = nominal;
        lastFrames = frames;
        lastBlockFrames = blockFrames;
        lastStampMs = writtenMs;
        anchorAt (frames, writtenMs);
        return;
    }

    if (frames == lastFrames)
        return;

    // Blocks of one size in between, as far as the count can tell.
    const auto sameSize = blockFrames == lastBlockFrames && (frames - lastFrames) % (uint64_t) blockFrames == 0;
    const auto previousStampMs = lastStampMs;
    lastFrames = frames;
    lastBlockFrames = blockFrames;
    lastStampMs = writtenMs;

    const auto predicted = predictMs (frames);
    const auto off = writtenMs - predicted;

    // Uneven blocks, faster than real time (an offline bounce), or a host that starts again
    // after a pause: whatever rhythm comes now starts from here.
    if (! sameSize || off < -toleranceMs || (off > toleranceMs && writtenMs - previousStampMs > stoppedAfterMs))
    {
        anchorAt (frames, writtenMs);
        return;
    }

    if (off > toleranceMs)
    {
        // One late block is a stall, after which the host catches up on its old rhythm; several
        // in a row mean the rhythm itself moved, or the host's clock is slower than thought so
        // far, which the measurement going on will tell.
        if (++misses >= missesBeforeRelock)
            anchorAt (frames, writtenMs, true);

        return;
    }

    misses = 0;
    consistentBlocks = std::min (consistentBlocks + 1, lockAfterStamps);
    anchorFrames = frames;
    anchorMs = predicted + off * followShare;
    spreadMs += (std::abs (off) - spreadMs) * followShare;

    // The host's clock runs a little off the machine's (an audio interface's crystal): measured
    // over a long stretch, so that the jitter of single stamps hardly counts.
    if (writtenMs - rateFromMs >= rateSpanMs)
        msPerFrame = std::clamp ((writtenMs - rateFromMs) / (double) (frames - rateFromFrames),
                                 nominalMsPerFrame * (1.0 - rateRange), nominalMsPerFrame * (1.0 + rateRange));
}

void PacketPacer::anchorAt (uint64_t frames, double ms, bool keepClock) noexcept
{
    anchorFrames = frames;
    anchorMs = ms;
    spreadMs = 0.0;
    consistentBlocks = 0;
    misses = 0;

    if (! keepClock)
    {
        rateFromFrames = frames;
        rateFromMs = ms;
        msPerFrame = nominalMsPerFrame;
    }
}

void PacketPacer::noteWakeUp (double lateByMs) noexcept
{
    wakeLateMs += (std::clamp (lateByMs, 0.0, maxWakeEarlyMs) - wakeLateMs) * wakeLateShare;
}

double PacketPacer::getWakeEarlyMs() const noexcept
{
    // Waking as late as waits usually end: the few that end later cost their block a few tens
    // of microseconds; waking for the worst of them would cost a watch that long every time.
    return std::clamp (wakeLateMs, minWakeEarlyMs, maxWakeEarlyMs);
}

PacketPacer::Wake PacketPacer::next (double nowMs, int framesReady, int packetFrames) const noexcept
{
    if (framesReady >= packetFrames)
        return { nowMs, nowMs, 0 };

    if (isLocked())
    {
        const auto needed = packetFrames - std::max (0, framesReady);
        const auto blocks = (needed + lastBlockFrames - 1) / lastBlockFrames;
        const auto completing = lastFrames + (uint64_t) blocks * (uint64_t) lastBlockFrames;
        const auto due = predictMs (completing) + spreadMs;

        if (nowMs <= due + watchAfterMs)
        {
            const auto wakeAt = due - getWakeEarlyMs();

            // Far ahead: look in between anyway, without watching.
            if (wakeAt > nowMs + longestWaitMs)
                return { nowMs + longestWaitMs, nowMs + longestWaitMs, 0 };

            return { wakeAt, due + watchAfterMs, completing };
        }

        // The block is late: looked for like blocks without a rhythm, until it comes.
    }

    const auto stopped = ! haveStamp || nowMs - lastStampMs > stoppedAfterMs;
    const auto wakeAt = nowMs + (stopped ? lookSeldomMs : lookOftenMs);
    return { wakeAt, wakeAt, 0 };
}
