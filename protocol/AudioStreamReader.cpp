#include "AudioStreamReader.h"

bool AudioStreamReader::isSupported (const Protocol::AudioFields& f) noexcept
{
    return f.channels >= minChannels && f.channels <= maxChannels
        && f.frames >= minFrames && f.frames <= maxFrames
        && f.sampleRate >= minSampleRate && f.sampleRate <= maxSampleRate;
}

AudioStreamReader::Packet AudioStreamReader::read (const uint8_t* data, int size)
{
    Packet result;
    const auto packet = data != nullptr ? Protocol::parseAudioPacket (data, size) : std::nullopt;

    if (! packet.has_value())
    {
        ++counts.malformed;
        return result;
    }

    result.audio = *packet;
    const auto& f = packet->fields;

    if (! isSupported (f))
    {
        ++counts.unsupported;
        result.verdict = Verdict::unsupported;
        return result;
    }

    result.arrival = sequence.add (f.sequence);

    if (result.arrival == SequenceTracker::Arrival::duplicate)
    {
        result.verdict = Verdict::duplicate;
        result.epoch = epoch;
        return result;
    }

    const auto changed = ! started || f.channels != format.channels || f.frames != format.frames
                      || f.sampleRate != format.sampleRate || f.sessionId != format.sessionId
                      || packet->protocol != protocol || result.arrival == SequenceTracker::Arrival::restart;

    if (changed)
    {
        if (started)
        {
            ++epoch;
            ++counts.formatChanges;
        }

        started = true;
        format = f;
        protocol = packet->protocol;
        newestSequence = f.sequence;
        newestFrame = 0;
    }

    // Packets of an epoch are all one length, so a distance in numbers is one in frames; one
    // that comes late lands before the newest, where it belongs.
    const auto distance = (int32_t) (f.sequence - newestSequence);
    const auto firstFrame = newestFrame + (int64_t) distance * format.frames;

    if (distance > 0)
    {
        newestSequence = f.sequence;
        newestFrame = firstFrame;
    }

    result.verdict = Verdict::accepted;
    result.epoch = epoch;
    result.startsEpoch = changed;
    result.firstFrame = firstFrame;
    return result;
}
