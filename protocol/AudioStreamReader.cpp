#include "AudioStreamReader.h"

bool AudioStreamReader::isSupported (const Protocol::AudioFields& f) noexcept
{
    return f.channels >= minChannels && f.channels <= maxChannels
        && f.frames >= Protocol::fewestPacketFrames && f.frames <= Protocol::mostPacketFrames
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

AudioStreamReader::Packet AudioStreamReader::readCopy (const Packet& carrier, int i)
{
    Packet result;

    // Only a carrier of the current stream speaks for it: the copies of one that was refused
    // or judged are of nothing known.
    if ((carrier.verdict != Verdict::accepted && carrier.verdict != Verdict::duplicate)
        || i < 1 || i > carrier.audio.copies || ! started)
        return result;

    result.audio = carrier.audio;
    result.audio.fields.sequence = carrier.audio.fields.sequence - (uint32_t) i;
    result.audio.payload = carrier.audio.copy (i);
    result.audio.copies = 0;
    result.isCopy = true;
    result.epoch = epoch;

    // A copy far behind the newest (a number 0 among them) would read as the numbering starting
    // again: too old to play in any case.
    const auto behind = (int32_t) (result.audio.fields.sequence - sequence.getNewest());

    if (behind <= -SequenceTracker::window || (result.audio.fields.sequence == 0 && behind <= -SequenceTracker::restartDistance))
    {
        result.verdict = Verdict::duplicate;
        return result;
    }

    result.arrival = sequence.add (result.audio.fields.sequence);

    if (result.arrival == SequenceTracker::Arrival::duplicate)
    {
        result.verdict = Verdict::duplicate;
        return result;
    }

    // A copy is always older than its carrier, which set the epoch: never a new stream.
    ++counts.recovered;
    const auto distance = (int32_t) (result.audio.fields.sequence - newestSequence);
    result.firstFrame = newestFrame + (int64_t) distance * format.frames;
    result.verdict = Verdict::accepted;
    return result;
}
