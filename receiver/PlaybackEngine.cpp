#include "PlaybackEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace
{
    constexpr unsigned int filterLength = 32;   // half-length of the resampler's filter, in input frames
    constexpr int maxOverlap = 32;              // frames crossfaded into and out of concealment
    constexpr double settleSeconds = 10.0;      // after starting, before the buffer error is judged
    constexpr double minimumOutlier = 0.03, outlierMemory = 20.0, burstSeconds = 0.25;
    constexpr int outliersToBelieve = 3;
    constexpr double judgeAfter = 0.1;          // s: longer than the arrival clock takes to see a step
    constexpr double stallHold = 2.0;           // s after a stall during which the loop learns no drift
    constexpr double targetFall = 0.00025;      // s per s: 250 ppm of pitch, far below hearing
    constexpr double fastTargetFall = 0.001;    // s per s, far above what is wanted: 0.1 %, under 2 cents
    constexpr double targetFallTime = 5.0;      // s over which an excess of target is given back
    constexpr double minimumBacklog = 0.012;    // s above the target that is spliced out, not played
    constexpr double stallCutAbove = 0.002;     // s the device lost in a stall that is spliced out
    constexpr double sharedStallAbove = 0.001;  // s late after a stall: the sender lost time too
    constexpr double waitMemory = 0.5;          // s within which waits and a step of the sender belong together
}

PlaybackEngine::PlaybackEngine (double stream, double device, int block, double outLatency,
                                const Settings& s, PlaybackStats& st)
    : streamRate (stream), deviceRate (device), outputLatency (outLatency), maxBlock (std::max (1, block)),
      settings (s), stats (st),
      playable (resampler.setup (device / stream, 2, filterLength) == 0),
      stage ((size_t) QueuedPacket::maxFrames * 2), tail ((size_t) QueuedPacket::maxFrames * 2),
      synth ((size_t) QueuedPacket::maxFrames * 2), mix ((size_t) maxBlock * 2)
{
    resampler.set_rrfilt (50.0);   // smooth each ratio change over some fifty outputs' worth
    clock.reset (frames / streamRate);
    target = settings.fixedTargetMs > 0.0 ? settings.fixedTargetMs / 1000.0 : 0.02;
}

//==============================================================================
void PlaybackEngine::startEpoch (const QueuedPacket& p) noexcept
{
    haveEpoch = true;
    epoch = p.epoch;
    frames = std::clamp (p.frames, 16, QueuedPacket::maxFrames);
    overlap = std::min (maxOverlap, frames / 2);
    lastSequence = p.sequence;
    lastNumber = (int64_t) p.sequence;
    slots.clear();
    clock.reset (frames / streamRate);
    jitter.reset();
    arrivalJitter.reset();
    pendingStart = pendingCount = 0;
    state = State::priming;
}

void PlaybackEngine::take (const QueuedPacket& p) noexcept
{
    if (! haveEpoch || p.epoch != epoch || p.frames != frames)
        startEpoch (p);

    const auto k = lastNumber + (int32_t) (p.sequence - lastSequence);
    lastNumber = k;
    lastSequence = p.sequence;

    const auto lateness = clock.update (k, deviceClock.at (p.arrival));

    // The device asks for a packet only at its next callback: what came since the last one
    // was in time for it even if it came a little later than the clock says.
    const auto sinceCallback = haveCallback ? p.arrival - callbackTime : 0.0;

    if (pendingCount == maxPending)
        judgeLateness (1.0e300);

    pending[(size_t) ((pendingStart + pendingCount++) % maxPending)] = { lateness - sinceCallback, lateness, p.arrival };

    if (const auto step = clock.takeStep(); step != 0.0)
    {
        senderStepped (step);

        // The buffer published has followed the measure (unless a stall of the device held it),
        // and the measure moved, not the buffer.
        if (callbackTime >= uncertainUntil)
            smoothedDelay -= step;
    }

    if (state == State::playing)
    {
        if (k < chunk)
        {
            stats.latePackets.fetch_add (1, std::memory_order_relaxed);
            return;
        }

        if (k >= chunk + PacketSlots::numSlots)
        {
            // Far beyond what the buffer can hold: the stream jumped. Start over from here.
            slots.clear();
            state = State::priming;
        }
    }
    else if (! slots.isEmpty() && std::abs (k - slots.highest()) >= PacketSlots::numSlots)
    {
        slots.clear();
    }

    slots.store (k, p.samples, frames, p.arrival);   // a duplicate finds its slot taken
}

void PlaybackEngine::senderStepped (double step) noexcept
{
    // The sender's clock moved (it stalled): what was judged before is off by the step, and the
    // error it leaves is no drift.
    for (int i = 0; i < pendingCount; ++i)
    {
        auto& e = pending[(size_t) ((pendingStart + i) % maxPending)];
        e.lateness -= step;
        e.raw -= step;
    }

    learnAfter = callbackTime + stallHold;

    // Of a stall of the device, what the sender lost too did not pile up.
    stallLost = std::max (0.0, stallLost - step);

    // Packets waited for just now were late by the sender's stall, not by the network's jitter:
    // the target they raised comes back down with the buffer they grew, which the step shows
    // for what it is.
    if (step > 0.0 && callbackTime - lastWait < waitMemory)
    {
        const auto undo = std::min (waitRise, step);
        target -= undo;
        aim -= undo;
        waitRise -= undo;
    }
}

//==============================================================================
double PlaybackEngine::readPosition() const noexcept
{
    return (double) (stageStart + stagePos) - resampler.inpdist();
}

double PlaybackEngine::bufferDelay() const noexcept
{
    const auto arrived = clock.packetsAt (deviceClock.getTime()) * frames;
    return (arrived - readPosition()) * clock.getPeriod() / frames;
}

void PlaybackEngine::judgeLateness (double now) noexcept
{
    while (pendingCount > 0)
    {
        const auto& e = pending[(size_t) pendingStart];

        if (e.arrival > now - judgeAfter)
            break;

        // A lone stall (the sender, the network or this machine held everything for a moment)
        // would set the target for minutes to come: the burst it leaves counts only once such
        // bursts keep coming back.
        if (e.raw > std::max (minimumOutlier, 2.0 * target))
        {
            if (e.arrival - lastOutlier > 1.0)
                outlierEvents = e.arrival - lastOutlier < outlierMemory ? outlierEvents + 1 : 1;

            lastOutlier = e.arrival;
        }

        if (outlierEvents >= outliersToBelieve || e.arrival - lastOutlier > burstSeconds)
        {
            jitter.add (e.lateness);
            arrivalJitter.add (e.raw);
        }

        pendingStart = (pendingStart + 1) % maxPending;
        --pendingCount;
    }
}

void PlaybackEngine::updateTarget (double now, int numFrames) noexcept
{
    judgeLateness (now);

    if (now - lastAged >= 1.0)
    {
        jitter.age();
        arrivalJitter.age();
        lastAged = now;
    }

    // A packet is wanted a packet's duration plus the read-ahead before it is nominally all in,
    // and a whole device block before it is played: with the margin, the least that plays a
    // perfect link whole. A fixed buffer asked below it would starve at every callback.
    const auto readAhead = (overlap + (double) filterLength) / streamRate + numFrames / deviceRate;
    const auto least = frames / streamRate + readAhead + settings.marginMs / 1000.0;

    if (settings.fixedTargetMs > 0.0)
    {
        target = std::max (settings.fixedTargetMs / 1000.0, least);
        followTarget (numFrames / deviceRate);
        return;
    }

    const auto& judged = state == State::priming ? arrivalJitter : jitter;
    const auto lateness = judged.count() > 0.0 ? std::max (0.0, judged.quantile (settings.jitterShare)) : 0.005;
    const auto wanted = lateness + least;

    // Until playing, wherever the packets so far say; then up at once, and down slowly.
    const auto dt = numFrames / deviceRate;
    const auto fall = std::clamp ((target - wanted) / targetFallTime, targetFall, fastTargetFall);
    target = state == State::priming || wanted > target ? wanted : std::max (wanted, target - fall * dt);
    followTarget (dt);
}

void PlaybackEngine::followTarget (double dt) noexcept
{
    // The loop is led to a target that rose along the path its proportional term would take,
    // with that pace fed forward, and down with the target's own slow fall: the error the
    // integral sees is then drift alone, never a move of the target.
    const auto before = aim;
    const auto playing = state == State::playing;
    aim = playing && target > aim ? aim + (target - aim) * std::min (1.0, PlayoutController::kp * dt) : target;
    aimSlew = playing ? (aim - before) / dt : 0.0;
}

bool PlaybackEngine::tryStart (double now) noexcept
{
    // An adaptive target waits for a quarter of a second of packets to be judged first.
    if (slots.isEmpty() || ! clock.isLocked() || (settings.fixedTargetMs <= 0.0 && jitter.count() < 0.25 * streamRate / frames))
        return false;

    auto first = slots.lowest();
    const auto arrived = clock.packetsAt (deviceClock.getTime()) * frames;
    const auto secondsPerFrame = clock.getPeriod() / frames;

    // After a stall the backlog may exceed the target: start late enough in it.
    while (first < slots.highest() && (arrived - (double) (first + 1) * frames) * secondsPerFrame >= target)
        slots.release (first++);

    // Playback will read from the overlap before the first packet, through the filter's delay.
    const auto readAhead = overlap + (double) (resampler.inpsize() / 2 - 1);

    if ((arrived - (double) first * frames + readAhead) * secondsPerFrame < target)
        return false;

    resampler.reset();
    resampler.inp_count = (unsigned int) (resampler.inpsize() / 2 - 1);
    resampler.inp_data = nullptr;
    resampler.out_count = 1u << 16;
    resampler.out_data = nullptr;
    resampler.process();

    chunk = first;
    stageStart = first * frames - overlap;
    stagePos = stageLen = 0;
    std::fill (tail.begin(), tail.end(), 0.0f);
    concealer.silence();
    synthetic = true;   // so the first packet fades in
    controller.reset();
    state = State::playing;
    playingSince = now;
    smoothedDelay = target;
    return true;
}

bool PlaybackEngine::stageNext (double now) noexcept
{
    const auto f = frames, l = overlap;
    auto j = chunk;
    auto* st = stage.data();

    // Too much buffered: splice forward by that much, crossfading the tail we hold into the
    // frames before the new place (the end of a packet, or a little way into one).
    auto skipped = 0;   // frames of packet j left out
    auto spliced = false;

    if (cutPending > 0)
    {
        const auto cut = std::exchange (cutPending, 0);
        const auto to = j + cut / f;
        const auto into = std::min (cut % f, f - l);
        const auto inside = into >= l;

        if (inside ? slots.has (to) : to > j && slots.has (to - 1) && slots.has (to))
        {
            const auto* before = inside ? slots.samples (to) + (size_t) (into - l) * 2
                                        : slots.samples (to - 1) + (size_t) (f - l) * 2;
            Concealer::crossfade (st, tail.data(), before, l);

            for (auto k = j; k < to; ++k)
                slots.release (k);

            j = chunk = to;
            skipped = inside ? into : 0;
            spliced = true;
            synthetic = false;
            stats.skips.fetch_add (1, std::memory_order_relaxed);
        }
    }

    if (slots.has (j))
    {
        const auto* src = slots.samples (j);

        if (spliced)
        {
            std::memcpy (st + l * 2, src + skipped * 2, sizeof (float) * (size_t) (f - l - skipped) * 2);
        }
        else
        {
            std::memcpy (st, tail.data(), sizeof (float) * (size_t) l * 2);

            if (synthetic)
            {
                // Back from concealment (or silence): crossfade over the packet's first frames.
                concealer.synthesize (synth.data(), l);
                Concealer::crossfade (st + l * 2, synth.data(), src, l);
                std::memcpy (st + l * 4, src + l * 2, sizeof (float) * (size_t) (f - 2 * l) * 2);
                synthetic = false;
            }
            else
            {
                std::memcpy (st + l * 2, src, sizeof (float) * (size_t) (f - l) * 2);
            }
        }

        std::memcpy (tail.data(), src + (f - l) * 2, sizeof (float) * (size_t) l * 2);

        // When this packet's first frame will reach the output.
        const auto secondsPerFrame = clock.getPeriod() / f;
        const auto untilHeard = (l + resampler.inpdist()) * secondsPerFrame;
        stats.addLatency (now + producedInCallback / deviceRate + untilHeard + outputLatency - slots.arrivalOf (j));
        slots.release (j);
    }
    else
    {
        const auto anyLater = ! slots.isEmpty() && slots.highest() > j;

        if (synthetic && concealer.isSilent() && ! anyLater)
            return false;   // nothing left to play or to hide: starved

        // Nothing newer has come either: the packet is late rather than lost. Play the
        // concealment before it instead of in its place, and wait for it: the buffer grows by a
        // packet at once, where the clock follower would take a second, dropping late packets
        // all the while. A buffer fixed by the user keeps its delay: the concealment takes the
        // packet's place, and the packet is dropped when it comes.
        waiting = ! anyLater && settings.fixedTargetMs <= 0.0;

        // The jitter was worse than the target allowed for: hold the packet more from now on
        // (unless the arrival clock, not the target, was wrong: it had them in already).
        if (waiting)
        {
            smoothedDelay += f / streamRate;

            // The buffer as the loop measures it, at the start of this callback. A buffer already
            // short of its target (the sender lost time) explains the wait: only what the packet
            // it grows by takes the buffer beyond the target is jitter's.
            const auto before = bufferDelay() + producedInCallback / deviceRate;
            const auto packet = f / streamRate;

            if (before < target + 0.5 * packet)
            {
                const auto rise = std::clamp (before + packet - target, 0.0, packet);
                target += rise;
                aim += rise;
                waitRise = now - lastWait < waitMemory ? waitRise + rise : rise;
                lastWait = now;
            }
        }

        if (! synthetic)
        {
            concealer.begin (f, streamRate);
            concealer.synthesize (synth.data(), l);
            Concealer::crossfade (st, tail.data(), synth.data(), l);
            synthetic = true;
        }
        else
        {
            std::memcpy (st, tail.data(), sizeof (float) * (size_t) l * 2);
        }

        concealer.synthesize (synth.data(), f);
        std::memcpy (st + l * 2, synth.data(), sizeof (float) * (size_t) (f - l) * 2);
        std::memcpy (tail.data(), synth.data() + (f - l) * 2, sizeof (float) * (size_t) l * 2);
        stats.concealedPackets.fetch_add (1, std::memory_order_relaxed);
    }

    concealer.remember (st, f - skipped);
    stageStart = (waiting ? j - 1 : j) * f - l + skipped;
    stagePos = 0;
    stageLen = f - skipped;
    chunk = waiting ? j : j + 1;
    waiting = false;
    return true;
}

//==============================================================================
void PlaybackEngine::render (float* left, float* right, int numFrames, double now) noexcept
{
    numFrames = std::min (numFrames, maxBlock);

    if (! playable)
    {
        std::fill (left, left + numFrames, 0.0f);
        std::fill (right, right + numFrames, 0.0f);
        stats.playing.store (false, std::memory_order_relaxed);
        return;
    }

    // Callbacks that stopped for a while: the device stalled. The buffer's error that follows is
    // no drift, and for a moment it is not even known: if the sender stalled too (both run off
    // one clock), its packets come late from now on and the arrival clock has yet to step.
    // Otherwise what is too much once that is judged is the time the device lost: spliced out.
    // (Whether packets came during the stall tells nothing when this whole machine was held
    // up, the thread that stamps them included.)
    if (const auto stall = deviceClock.callback (now, blockSeconds); stall > 0.0)
    {
        stats.deviceStalls.fetch_add (1, std::memory_order_relaxed);
        learnAfter = now + stallHold;
        uncertainUntil = now + judgeAfter;
        stallLost += stall;
    }

    callbackTime = now;
    haveCallback = true;
    blockSeconds = numFrames / deviceRate;
    producedInCallback = 0;
    updateTarget (now, numFrames);

    if (state == State::priming && ! tryStart (now))
    {
        std::fill (left, left + numFrames, 0.0f);
        std::fill (right, right + numFrames, 0.0f);
        publish (clock.isLocked() && ! slots.isEmpty() ? bufferDelay() : 0.0);
        return;
    }

    auto delay = bufferDelay();
    auto error = delay - target;

    if (now < uncertainUntil)
    {
        error = heldError;
        delay = target + error;
    }
    else
    {
        // Packets still late after a stall of the device say the sender lost that much of it
        // too (both run off one clock): the arrival clock steps by it now, where jitter could
        // hide a step of a few milliseconds from its own test for seconds. The rest of what the
        // device lost piled up.
        if (stallLost > 0.0 && clock.recentCameAtPace())
        {
            const auto senderLost = clock.recentLateness();

            if (senderLost > sharedStallAbove && senderLost < stallLost + stallCutAbove)
            {
                clock.step (senderLost);
                senderStepped (clock.takeStep());
                delay = bufferDelay();
                error = delay - target;
            }
        }

        heldError = error;

        // A backlog well beyond what the jitter asks for (the device lost time, or a burst came
        // after a stall) would take seconds to play down at an inaudible pitch: spliced out.
        // After a stall, what the device lost is cut even when it is small, but never more than
        // the stall lasted; packets that still come late by much of the error say the sender
        // lost the time too, and the arrival clock is about to step: nothing to cut.
        const auto lost = std::min (error, stallLost);

        if (error > std::max (minimumBacklog, 0.5 * target) && now - lastSkip > 1.0)
        {
            cutPending = (int) (error * streamRate);
            lastSkip = now;
        }
        else if (lost > stallCutAbove && clock.recentLateness() < 0.5 * error)
        {
            cutPending = (int) (lost * streamRate);
            lastSkip = now;
        }

        stallLost = 0.0;
    }

    resampler.set_rratio (controller.update (error + target - aim, clock.driftPpm() * 1.0e-6, -aimSlew,
                                             numFrames / deviceRate, now >= learnAfter));

    while (producedInCallback < numFrames)
    {
        if (stagePos >= stageLen && ! stageNext (now))
        {
            stats.underruns.fetch_add (1, std::memory_order_relaxed);
            state = State::priming;
            std::fill (mix.begin() + producedInCallback * 2, mix.begin() + numFrames * 2, 0.0f);
            producedInCallback = numFrames;
            break;
        }

        const auto given = (unsigned int) (stageLen - stagePos);
        resampler.inp_count = given;
        resampler.inp_data = stage.data() + stagePos * 2;
        resampler.out_count = (unsigned int) (numFrames - producedInCallback);
        resampler.out_data = mix.data() + producedInCallback * 2;
        resampler.process();

        const auto consumed = (int) (given - resampler.inp_count);
        const auto produced = numFrames - (int) resampler.out_count - producedInCallback;
        stagePos += consumed;
        producedInCallback += produced;

        // A resampler that neither reads nor writes would hold this thread here for good.
        if (consumed == 0 && produced == 0)
        {
            std::fill (mix.begin() + producedInCallback * 2, mix.begin() + numFrames * 2, 0.0f);
            producedInCallback = numFrames;
        }
    }

    for (int i = 0; i < numFrames; ++i)
    {
        left[i] = mix[(size_t) i * 2];
        right[i] = mix[(size_t) i * 2 + 1];
    }

    stats.playedFrames.fetch_add (numFrames, std::memory_order_relaxed);
    publish (delay);
}

void PlaybackEngine::publish (double delay) noexcept
{
    const auto playing = state == State::playing;
    smoothedDelay += (delay - smoothedDelay) * 0.02;

    stats.playing.store (playing, std::memory_order_relaxed);
    stats.bufferMs.store ((float) (smoothedDelay * 1000.0), std::memory_order_relaxed);
    stats.targetMs.store ((float) (target * 1000.0), std::memory_order_relaxed);
    // The drift reported is the one the loop has settled on: the sender's clock against the
    // device's, stalls left out.
    if (playing)
        stats.driftPpm.store ((float) controller.driftPpm(), std::memory_order_relaxed);

    if (playing)
    {
        stats.playingCallbacks.fetch_add (1, std::memory_order_relaxed);

        if (callbackTime - playingSince > settleSeconds)
        {
            const auto err = (float) std::abs ((smoothedDelay - target) * 1000.0);

            if (err > stats.worstBufferErrorMs.load (std::memory_order_relaxed))
                stats.worstBufferErrorMs.store (err, std::memory_order_relaxed);
        }
    }
}
