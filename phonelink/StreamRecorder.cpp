#include "StreamRecorder.h"

#include <cmath>
#include <iomanip>
#include <sstream>

bool StreamRecorder::addPacket (const uint8_t* data, int size, double arrivalMs)
{
    const auto packet = reader.read (data, size);
    updateCounts();

    if (packet.verdict == AudioStreamReader::Verdict::malformed || packet.verdict == AudioStreamReader::Verdict::unsupported)
    {
        ++stats.badPackets;
        return false;
    }

    if (packet.verdict == AudioStreamReader::Verdict::duplicate)
        return true;

    const auto& f = packet.audio.fields;

    if (started)
    {
        // Inter-arrival jitter against the packet's own duration, smoothed as RTP does.
        const auto expectedSpacing = 1000.0 * f.frames / (double) f.sampleRate;
        const auto deviation = std::abs ((arrivalMs - lastArrivalMs) - expectedSpacing);
        stats.jitterMs += (deviation - stats.jitterMs) / 16.0;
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
    stats.protocol = packet.audio.protocol;
    stats.frameSize = f.frames;
    stats.quality = packet.audio.protocol == 2 ? (int) f.quality : -1;

    const auto numSamples = (size_t) f.frames * (size_t) f.channels;
    scratch.resize (numSamples);
    Protocol::readSamples (packet.audio.payload, numSamples, scratch.data());

    if (keep)
        samples.insert (samples.end(), scratch.begin(), scratch.end());

    if (onSamples)
        onSamples (scratch.data(), f.frames, f.channels, (uint32_t) f.sampleRate);

    return true;
}

void StreamRecorder::updateCounts()
{
    const auto& c = reader.getSequence();
    stats.lostPackets = c.lost;
    stats.reordered = c.reordered;
    stats.duplicates = c.duplicates;
    stats.restarts = c.restarts;
}

void StreamRecorder::finish()
{
    reader.finish();
    updateCounts();
}

std::string StreamRecorder::summaryLine() const
{
    const auto expected = stats.packets + stats.lostPackets;
    const auto loss = expected > 0 ? 100.0 * (double) stats.lostPackets / (double) expected : 0.0;

    std::ostringstream line;
    line << std::fixed << std::setprecision (3)
         << "summary: packets=" << stats.packets << " lost=" << stats.lostPackets << " bad=" << stats.badPackets
         << " loss=" << loss << "% frames=" << stats.frames << " protocol=" << stats.protocol
         << " frames/packet=" << stats.frameSize << " rate=" << stats.sampleRate << " channels=" << stats.channels
         << " jitter=" << stats.jitterMs << "ms";
    return line.str();
}
