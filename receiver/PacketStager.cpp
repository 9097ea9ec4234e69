#include "PacketStager.h"

#include "PacketQueue.h"

#include <algorithm>
#include <cstring>
#include <utility>

PacketStager::PacketStager (double rate, bool waits)
    : streamRate (rate), waitsForLatePackets (waits),
      stage ((size_t) QueuedPacket::maxSamples), tail ((size_t) QueuedPacket::maxSamples),
      synth ((size_t) QueuedPacket::maxSamples)
{
}

void PacketStager::startEpoch (int packetFrames) noexcept
{
    frames = packetFrames;
    overlap = std::min (maxOverlap, frames / 2);
    slots.clear();
}

void PacketStager::startAt (int64_t first) noexcept
{
    chunk = first;
    stageStart = first * frames - overlap;
    stagePos = stageLen = 0;
    std::fill (tail.begin(), tail.end(), 0.0f);
    concealer.silence();
    synthetic = true;   // so the first packet fades in
}

PacketStager::Outcome PacketStager::stageNext() noexcept
{
    Outcome outcome;
    outcome.positionBefore = getPosition();

    const auto skipped = spliceIfCut (outcome);
    const auto k = chunk;

    if (slots.has (k))
    {
        stagePacket (k, skipped, outcome.spliced);
        outcome.played = true;
        outcome.arrival = slots.arrivalOf (k);
        slots.release (k);
    }
    else
    {
        const auto anyLater = ! slots.isEmpty() && slots.highest() > k;

        if (synthetic && concealer.isSilent() && ! anyLater)
            return outcome;   // starved

        // Nothing newer has come either: the packet is late rather than lost. Play the
        // concealment before it instead of in its place, and wait for it: the buffer grows by a
        // packet at once, where the clock follower would take a second, dropping late packets
        // all the while.
        outcome.waited = ! anyLater && waitsForLatePackets;
        stageConcealment();
        outcome.concealed = true;
    }

    finishStage (k, skipped, outcome.waited);
    outcome.staged = true;
    return outcome;
}

int PacketStager::spliceIfCut (Outcome& outcome) noexcept
{
    if (cutPending <= 0)
        return 0;

    // Too much buffered: splice forward by that much, crossfading the tail we hold into the
    // frames before the new place (the end of a packet, or a little way into one).
    const auto f = frames, l = overlap;
    const auto cut = std::exchange (cutPending, 0);
    const auto to = chunk + cut / f;
    const auto into = std::min (cut % f, f - l);
    const auto inside = into >= l;

    if (! (inside ? slots.has (to) : to > chunk && slots.has (to - 1) && slots.has (to)))
        return 0;

    const auto* before = inside ? slots.samples (to) + (size_t) (into - l) * 2
                                : slots.samples (to - 1) + (size_t) (f - l) * 2;
    Concealer::crossfade (stage.data(), tail.data(), before, l);

    for (auto k = chunk; k < to; ++k)
        slots.release (k);

    chunk = to;
    outcome.spliced = true;
    synthetic = false;
    return inside ? into : 0;   // the frames of the packet left out
}

void PacketStager::stagePacket (int64_t k, int skipped, bool spliced) noexcept
{
    const auto f = frames, l = overlap;
    auto* st = stage.data();
    const auto* src = slots.samples (k);

    if (spliced)
    {
        // The splice's crossfade fills the overlap: the packet goes on from where it joined.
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
}

void PacketStager::stageConcealment() noexcept
{
    const auto f = frames, l = overlap;
    auto* st = stage.data();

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
}

void PacketStager::finishStage (int64_t k, int skipped, bool waiting) noexcept
{
    // A packet waited for keeps its number for next time, and the stage sits a packet earlier.
    concealer.remember (stage.data(), frames - skipped);
    stageStart = (waiting ? k - 1 : k) * frames - overlap + skipped;
    stagePos = 0;
    stageLen = frames - skipped;
    chunk = waiting ? k : k + 1;
}
