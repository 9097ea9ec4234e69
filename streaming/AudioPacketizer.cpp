#include "AudioPacketizer.h"

#include <algorithm>

void AudioPacketizer::startPairing() noexcept
{
    protocol.store (Protocol::firstVersion);
    copies = 0;
    quality.store (QualityMode::Normal);
}

void AudioPacketizer::endPairing() noexcept
{
    protocol.store (Protocol::firstVersion);
    copies = 0;
}

bool AudioPacketizer::configure (QualityMode newQuality, int copiesWanted) noexcept
{
    const auto previous = quality.exchange (newQuality);
    copies = copiesWanted;
    protocol.store (copies > 0 ? Protocol::redundantVersion : Protocol::configuredVersion);

    if (newQuality == previous)
        return false;

    nextSequence = 0;
    forgetSent();
    return true;
}

int AudioPacketizer::getPacketFrames (int hostBlockFrames) const noexcept
{
    const auto layout = getProtocol();
    const auto frames = Protocol::packetFrames (layout, getQuality());

    return layout == Protocol::redundantVersion ? Protocol::redundantPacketFrames (hostBlockFrames, frames) : frames;
}

const Protocol::Bytes& AudioPacketizer::makeNext (Protocol::AudioFields fields, const float* samples)
{
    fields.sequence = nextSequence++;
    fields.quality = getQuality();
    const auto numSamples = (size_t) fields.frames * (size_t) fields.channels;
    const auto layout = getProtocol();

    if (layout == Protocol::firstVersion)
    {
        Protocol::writeAudioPacketV1 (packet, fields, samples, numSamples);
        return packet;
    }

    if (layout == Protocol::configuredVersion)
    {
        Protocol::writeAudioPacketV2 (packet, fields, samples, numSamples);
        return packet;
    }

    // The packets just before this one, as long as they are its numbering, rate and layout.
    const float* earlier[Protocol::maxCopies] {};
    int carried = 0;

    for (int i = 1; i <= std::min (copies, Protocol::maxCopies); ++i)
    {
        const auto& p = sent[(size_t) ((newestSent - (i - 1) + Protocol::maxCopies) % Protocol::maxCopies)];

        if (! p.valid || p.sequence != fields.sequence - (uint32_t) i || p.frames != fields.frames
            || p.channels != fields.channels || p.sampleRate != fields.sampleRate)
            break;

        earlier[carried++] = p.samples.data();
    }

    Protocol::writeAudioPacketV3 (packet, fields, samples, numSamples, earlier, carried);
    keepSent (fields, samples, numSamples);
    return packet;
}

void AudioPacketizer::keepSent (const Protocol::AudioFields& fields, const float* samples, size_t numSamples)
{
    // The vectors keep their capacity: no allocation once streaming.
    newestSent = (newestSent + 1) % Protocol::maxCopies;
    auto& kept = sent[(size_t) newestSent];
    kept.valid = true;
    kept.sequence = fields.sequence;
    kept.frames = fields.frames;
    kept.channels = fields.channels;
    kept.sampleRate = fields.sampleRate;
    kept.samples.assign (samples, samples + numSamples);
}

void AudioPacketizer::forgetSent() noexcept
{
    for (auto& p : sent)
        p.valid = false;
}
