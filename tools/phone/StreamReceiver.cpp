#include "StreamReceiver.h"

bool StreamReceiver::addPacket (const uint8_t* data, int size, double arrivalMs)
{
    const auto packet = Protocol::parseAudioPacket (data, size);

    if (! packet.has_value())
    {
        ++stats.badPackets;
        return false;
    }

    const auto& f = packet->fields;
    const auto arrival = sequence.add (f.sequence);
    updateCounts();

    if (arrival == SequenceTracker::Arrival::duplicate)
        return true;

    if (started)
    {
        // Inter-arrival jitter against the packet's own duration, smoothed as RTP does.
        if (f.sampleRate > 0)
        {
            const auto expectedSpacing = 1000.0 * f.frames / (double) f.sampleRate;
            const auto deviation = std::abs ((arrivalMs - lastArrivalMs) - expectedSpacing);
            stats.jitterMs += (deviation - stats.jitterMs) / 16.0;
        }
    }
    else
    {
        started = true;
        stats.channels = f.channels;
        stats.sampleRate = (uint32_t) f.sampleRate;
        stats.sessionId = f.sessionId;
    }

    lastArrivalMs = arrivalMs;
    lastFields = f;

    ++stats.packets;
    stats.frames += f.frames;
    stats.protocol = packet->protocol;
    stats.frameSize = f.frames;
    stats.quality = packet->protocol == 2 ? (int) f.quality : -1;

    const auto numSamples = (size_t) f.frames * (size_t) f.channels;
    scratch.resize (numSamples);
    Protocol::readSamples (packet->payload, numSamples, scratch.data());

    if (keep)
        samples.insert (samples.end(), scratch.begin(), scratch.end());

    if (onSamples)
        onSamples (scratch.data(), f.frames, f.channels, (uint32_t) f.sampleRate);

    return true;
}

void StreamReceiver::updateCounts()
{
    const auto& c = sequence.getCounts();
    stats.lostPackets = c.lost;
    stats.reordered = c.reordered;
    stats.duplicates = c.duplicates;
    stats.restarts = c.restarts;
}

void StreamReceiver::finish()
{
    sequence.finish();
    updateCounts();
}
