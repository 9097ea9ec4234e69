#include "StreamPlayer.h"

#include <algorithm>
#include <cstring>

namespace
{
    constexpr int maxDeviceBlock = 8192;      // frames rendered at once; a longer block takes turns
    constexpr int maxPacketsPerBlock = 256;   // taken from the queue per block, whatever a flood has queued
}

StreamPlayer::StreamPlayer (const Settings& s)
    : settings (s), scratch ((size_t) QueuedPacket::maxSamples),
      left (new float[maxDeviceBlock]), right (new float[maxDeviceBlock])
{
}

StreamPlayer::~StreamPlayer()
{
    delete engine;
    delete pending.exchange (nullptr);
    delete retired.exchange (nullptr);
}

//==============================================================================
StreamPlayer::Verdict StreamPlayer::addDatagram (const uint8_t* data, int size, double arrival)
{
    collectRetired();

    const auto packet = reader.read (data, size);

    switch (packet.verdict)
    {
        case AudioStreamReader::Verdict::malformed: return Verdict::malformed;
        case AudioStreamReader::Verdict::unsupported: return Verdict::unsupported;
        case AudioStreamReader::Verdict::duplicate: break;   // seen already: nothing to play but its copies
        case AudioStreamReader::Verdict::accepted: break;
    }

    const auto& f = packet.audio.fields;

    // A new layout, rate, sender instance or numbering: the audio side starts afresh.
    if (packet.isAccepted() && packet.startsEpoch)
    {
        info.channels = f.channels;
        info.frames = f.frames;
        info.protocol = packet.audio.protocol;
        info.quality = packet.audio.protocol >= Protocol::configuredVersion ? std::optional (f.quality) : std::nullopt;
        info.sessionId = f.sessionId;

        if ((double) f.sampleRate != info.sampleRate)
        {
            info.sampleRate = (double) f.sampleRate;
            const std::scoped_lock sl (builder);
            streamRate = info.sampleRate;
            rebuildEngine();
        }
    }

    const auto verdict = packet.isAccepted() ? enqueue (packet, arrival) : Verdict::queued;

    // The redundant layout: the frames of the packets before this one, for those that have not
    // come (lost, or still on their way): whichever copy comes first is played.
    for (int i = 1; i <= packet.audio.copies; ++i)
        if (const auto copy = reader.readCopy (packet, i); copy.isAccepted())
            enqueue (copy, arrival);

    return verdict;
}

StreamPlayer::Verdict StreamPlayer::enqueue (const AudioStreamReader::Packet& packet, double arrival)
{
    const auto& f = packet.audio.fields;
    auto* slot = queue.beginPush();

    if (slot == nullptr)
    {
        ++flooded;
        return Verdict::flooded;
    }

    const auto numSamples = (size_t) f.frames * (size_t) f.channels;
    Protocol::readSamples (packet.audio.payload, numSamples, scratch.data());

    if (f.channels == 2)
        std::memcpy (slot->samples, scratch.data(), sizeof (float) * numSamples);
    else
        for (int i = 0; i < f.frames; ++i)
            slot->samples[2 * i] = slot->samples[2 * i + 1] = scratch[(size_t) i];

    slot->sequence = f.sequence;
    slot->epoch = packet.epoch;
    slot->frames = f.frames;
    slot->sampleRate = (double) f.sampleRate;
    slot->arrival = arrival;
    slot->isCopy = packet.isCopy;
    slot->copiesInLayout = packet.audio.copies;
    queue.push();
    return Verdict::queued;
}

StreamPlayer::StreamInfo StreamPlayer::getStreamInfo() const
{
    auto copy = info;
    const auto& counts = reader.getCounts();
    copy.malformed = counts.malformed;
    copy.unsupported = counts.unsupported;
    copy.formatChanges = counts.formatChanges;
    copy.recovered = counts.recovered;
    copy.flooded = flooded;
    copy.sequence = reader.getSequence();
    return copy;
}

void StreamPlayer::finishStream()
{
    reader.finish();
}

//==============================================================================
void StreamPlayer::prepare (double rate, int block, double latency)
{
    const std::scoped_lock sl (builder);
    deviceRate = rate;
    maxBlock = std::clamp (block, 1, maxDeviceBlock);
    outputLatency = latency;
    collectRetired();
    rebuildEngine();
}

void StreamPlayer::rebuildEngine()
{
    if (streamRate <= 0.0 || deviceRate <= 0.0)
        return;

    auto* fresh = new PlaybackEngine (streamRate, deviceRate, maxBlock, outputLatency, settings, stats);

    // Refused once for each pair of rates (not at every restart of the device); the engine still
    // takes over, silent, so that nothing of the stream before goes on playing.
    if (fresh->isPlayable())
    {
        refusal.clear();
    }
    else
    {
        auto why = "cannot play a stream at " + std::to_string ((long long) streamRate) + " Hz on a device at "
            + std::to_string ((long long) deviceRate) + " Hz: the rates are too far apart to convert";

        if (why != refusal)
            stats.refusedStreams.fetch_add (1, std::memory_order_relaxed);

        refusal = std::move (why);
    }

    delete pending.exchange (fresh);
}

std::string StreamPlayer::getRefusal() const
{
    const std::scoped_lock sl (builder);
    return refusal;
}

void StreamPlayer::collectRetired()
{
    delete retired.exchange (nullptr);
}

//==============================================================================
void StreamPlayer::render (float* const* outputs, int numOutputs, int numFrames, double nowSeconds) noexcept
{
    // A new engine waits: take it once the previous one has been collected.
    if (retired.load (std::memory_order_acquire) == nullptr)
    {
        if (auto* fresh = pending.exchange (nullptr, std::memory_order_acq_rel))
        {
            retired.store (engine, std::memory_order_release);
            engine = fresh;
        }
    }

    // Bounded work per block.
    for (int n = 0; n < maxPacketsPerBlock; ++n)
    {
        const auto* p = queue.front();

        if (p == nullptr)
            break;

        if (engine != nullptr && p->sampleRate == engine->getStreamRate())
            engine->take (*p);

        queue.pop();
    }

    for (int done = 0; done < numFrames;)
    {
        const auto n = std::min (numFrames - done, engine != nullptr ? engine->getMaxBlock() : maxDeviceBlock);

        if (engine != nullptr)
            engine->render (left.get(), right.get(), n, nowSeconds + done / engine->getDeviceRate());
        else
        {
            std::fill (left.get(), left.get() + n, 0.0f);
            std::fill (right.get(), right.get() + n, 0.0f);
        }

        if (numOutputs == 1)
        {
            for (int i = 0; i < n; ++i)
                outputs[0][done + i] = 0.5f * (left[(size_t) i] + right[(size_t) i]);
        }
        else
        {
            for (int c = 0; c < numOutputs; ++c)
                if (outputs[c] != nullptr)
                {
                    if (c < 2)
                        std::memcpy (outputs[c] + done, (c == 0 ? left : right).get(), sizeof (float) * (size_t) n);
                    else
                        std::fill (outputs[c] + done, outputs[c] + done + n, 0.0f);
                }
        }

        done += n;
    }
}
