#include "PlaybackEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double judgedBeforeStartSeconds = 0.25;   // of packets, before an adaptive target starts playing
    constexpr double phaseMemorySeconds = 60.0;         // over which the lateness histograms remember
}

PlaybackEngine::PlaybackEngine (double stream, double device, int block, double outLatency,
                                const Settings& s, PlaybackStats& st)
    : streamRate (stream), deviceRate (device), outputLatency (outLatency), maxBlock (std::max (1, block)),
      settings (s), stats (st),
      resampler (stream, device),
      stager (stream, settings.fixedTargetMs <= 0.0),
      target (settings),
      figures (st),
      mix ((size_t) maxBlock * 2)
{
    clock.reset (stager.getFrames() / streamRate);
}

//==============================================================================
void PlaybackEngine::startEpoch (const QueuedPacket& p) noexcept
{
    haveEpoch = true;
    epoch = p.epoch;
    stager.startEpoch (std::clamp (p.frames, Protocol::fewestPacketFrames, Protocol::mostPacketFrames));
    lastSequence = p.sequence;
    lastNumber = firstNumber = (int64_t) p.sequence;
    clock.reset (stager.getFrames() / streamRate);
    lateness.reset();
    layoutCopies = 0;
    target.useShare (settings.jitterShare);
    state = State::priming;
}

void PlaybackEngine::take (const QueuedPacket& p) noexcept
{
    if (! haveEpoch || p.epoch != epoch || p.frames != stager.getFrames())
        startEpoch (p);

    // The stream's first packets carry fewer copies than the rest (there was nothing before them).
    if (p.copiesInLayout > layoutCopies)
    {
        layoutCopies = p.copiesInLayout;
        target.useShare (layoutCopies >= settings.copiesForRedundantShare ? settings.redundantJitterShare : settings.jitterShare);
    }

    const auto k = lastNumber + (int32_t) (p.sequence - lastSequence);
    lastNumber = k;
    lastSequence = p.sequence;

    // The copies that the stream's first packet carried are of packets from before it: their
    // lateness would be counted from a start they never had.
    if (p.isCopy && k < firstNumber)
        return;

    // A copy in a later packet came when that one did: its lateness counts (it is when these
    // frames came), but it says nothing of the sender's pace.
    const auto late = p.isCopy ? clock.latenessOf (k, deviceClock.at (p.arrival)) : clock.update (k, deviceClock.at (p.arrival));

    // The device asks for a packet only at its next callback: what came since the last one
    // was in time for it even if it came a little later than the clock says.
    const auto sinceCallback = haveCallback ? p.arrival - callbackTime : 0.0;
    lateness.add (late - sinceCallback, late, p.arrival, target.getTarget());

    if (const auto step = clock.takeStep(); step != 0.0)
    {
        senderStepped (step);

        // The buffer published has followed the measure (unless a stall of the device held it),
        // and the measure moved, not the buffer.
        if (! stalls.isUncertain (callbackTime))
            figures.shift (-step);
    }

    auto& slots = stager.getSlots();

    if (state == State::playing)
    {
        if (k < stager.getNext())
        {
            stats.latePackets.fetch_add (1, std::memory_order_relaxed);
            return;
        }

        if (k >= stager.getNext() + PacketSlots::numSlots)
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

    // A duplicate finds its slot taken.
    if (slots.store (k, p.samples, stager.getFrames(), p.arrival) && p.isCopy)
        stats.recoveredPackets.fetch_add (1, std::memory_order_relaxed);
}

void PlaybackEngine::senderStepped (double step) noexcept
{
    // The sender's clock moved (it stalled): what was judged before is off by the step, and the
    // error it leaves is no drift.
    lateness.shift (step);
    stalls.senderStepped (step, callbackTime);
    target.senderStepped (step, callbackTime);
}

//==============================================================================
double PlaybackEngine::bufferDelay() const noexcept
{
    return bufferDelayAt (stager.getPosition());
}

double PlaybackEngine::bufferDelayAt (double position) const noexcept
{
    // Playback is as far as the stager's position, less what the resampler holds.
    const auto frames = stager.getFrames();
    const auto arrived = clock.packetsAt (deviceClock.getTime()) * frames;
    return (arrived - (position - resampler.getHeld())) * clock.getPeriod() / frames;
}

void PlaybackEngine::updateTarget (double nowSeconds, int numFrames) noexcept
{
    lateness.judge (nowSeconds, target.getTarget());
    lateness.age (nowSeconds);

    // A packet is wanted a packet's duration plus the read-ahead before it is nominally all in,
    // and a whole device block before it is played.
    const auto readAhead = (stager.getOverlap() + (double) StreamResampler::filterLength) / streamRate + numFrames / deviceRate;
    const auto least = target.least (stager.getFrames() / streamRate, readAhead);

    // Playback starts at what the lateness at arrival asks for, which holds whatever the phase of
    // the device's callbacks against the packets' arrivals; then the lateness the device saw
    // counts, and the target comes down slowly as the phases that the clocks' drift brings round
    // are seen.
    const auto playing = state == State::playing;
    const auto phaseMove = clock.knowsDrift() ? std::abs (clock.driftPpm()) * 1.0e-6 * phaseMemorySeconds : 1.0e9;
    target.update (least, numFrames / deviceRate, playing, playing ? lateness.atCallbacks() : lateness.atArrival(),
                   lateness.atArrival(), phaseMove);
}

bool PlaybackEngine::tryStart (double nowSeconds) noexcept
{
    auto& slots = stager.getSlots();
    const auto frames = stager.getFrames();

    // An adaptive target waits for some packets to be judged first.
    if (slots.isEmpty() || ! clock.isLocked()
        || (settings.fixedTargetMs <= 0.0 && lateness.atCallbacks().count() < judgedBeforeStartSeconds * streamRate / frames))
        return false;

    auto first = slots.lowest();
    const auto arrived = clock.packetsAt (deviceClock.getTime()) * frames;
    const auto secondsPerFrame = clock.getPeriod() / frames;

    // After a stall the backlog may exceed the target: start late enough in it.
    while (first < slots.highest() && (arrived - (double) (first + 1) * frames) * secondsPerFrame >= target.getTarget())
        slots.release (first++);

    // Playback will read from the overlap before the first packet, through the filter's delay.
    const auto readAhead = stager.getOverlap() + resampler.getReadAhead();

    if ((arrived - (double) first * frames + readAhead) * secondsPerFrame < target.getTarget())
        return false;

    resampler.prime();
    stager.startAt (first);
    clockFollower.reset();
    state = State::playing;
    figures.started (nowSeconds, target.getTarget());
    return true;
}

bool PlaybackEngine::stageNext (double nowSeconds) noexcept
{
    const auto staged = stager.stageNext();
    const auto frames = stager.getFrames();

    if (staged.spliced)
        stats.skips.fetch_add (1, std::memory_order_relaxed);

    if (! staged.staged)
        return false;

    if (staged.played)
    {
        // When this packet's first frame will reach the output.
        const auto secondsPerFrame = clock.getPeriod() / frames;
        const auto untilHeard = (stager.getOverlap() + resampler.getHeld()) * secondsPerFrame;
        stats.addLatency (nowSeconds + producedInCallback / deviceRate + untilHeard + outputLatency - staged.arrival);
    }

    // The jitter was worse than the target allowed for: hold the packet more from now on. The
    // buffer is measured as the loop measured it, at the start of this callback.
    if (staged.waited)
    {
        const auto packet = frames / streamRate;
        figures.shift (packet);
        target.waited (bufferDelayAt (staged.positionBefore) + producedInCallback / deviceRate, packet, nowSeconds);
    }

    if (staged.concealed)
        stats.concealedPackets.fetch_add (1, std::memory_order_relaxed);

    return true;
}

//==============================================================================
void PlaybackEngine::render (float* left, float* right, int numFrames, double nowSeconds) noexcept
{
    numFrames = std::min (numFrames, maxBlock);

    if (! resampler.isPlayable())
    {
        std::fill (left, left + numFrames, 0.0f);
        std::fill (right, right + numFrames, 0.0f);
        stats.playing.store (false, std::memory_order_relaxed);
        return;
    }

    if (const auto stall = deviceClock.callback (nowSeconds, blockSeconds); stall > 0.0)
    {
        stats.deviceStalls.fetch_add (1, std::memory_order_relaxed);
        stalls.deviceStalled (nowSeconds, stall);
    }

    callbackTime = nowSeconds;
    haveCallback = true;
    blockSeconds = numFrames / deviceRate;
    producedInCallback = 0;
    updateTarget (nowSeconds, numFrames);

    if (state == State::priming && ! tryStart (nowSeconds))
    {
        std::fill (left, left + numFrames, 0.0f);
        std::fill (right, right + numFrames, 0.0f);
        publish (clock.isLocked() && ! stager.getSlots().isEmpty() ? bufferDelay() : 0.0);
        return;
    }

    auto delay = bufferDelay();
    auto error = delay - target.getTarget();

    if (stalls.isUncertain (nowSeconds))
    {
        error = stalls.getHeldError();
        delay = target.getTarget() + error;
    }
    else
    {
        if (const auto senderLost = stalls.senderLoss (clock); senderLost > 0.0)
        {
            clock.step (senderLost);
            senderStepped (clock.takeStep());
            delay = bufferDelay();
            error = delay - target.getTarget();
        }

        if (const auto cut = stalls.cut (error, target.getTarget(), nowSeconds, clock); cut > 0.0)
            stager.cutAhead ((int) (cut * streamRate));
    }

    resampler.setRelativeRatio (clockFollower.update (error + target.getTarget() - target.getAim(), clock.driftPpm() * 1.0e-6,
                                                      -target.getSlew(), numFrames / deviceRate, stalls.mayLearn (nowSeconds)));

    while (producedInCallback < numFrames)
    {
        if (stager.getStagedFrames() <= 0 && ! stageNext (nowSeconds))
        {
            stats.underruns.fetch_add (1, std::memory_order_relaxed);
            state = State::priming;
            std::fill (mix.begin() + producedInCallback * 2, mix.begin() + numFrames * 2, 0.0f);
            producedInCallback = numFrames;
            break;
        }

        const auto step = resampler.process (stager.getStaged(), stager.getStagedFrames(),
                                             mix.data() + producedInCallback * 2, numFrames - producedInCallback);
        stager.consume (step.consumed);
        producedInCallback += step.produced;

        // A resampler that neither reads nor writes would hold this thread here for good.
        if (step.consumed == 0 && step.produced == 0)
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
    figures.publish (delay, target.getTarget(), state == State::playing, clockFollower.driftPpm(), callbackTime);
}
