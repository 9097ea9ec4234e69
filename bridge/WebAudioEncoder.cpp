#include "WebAudioEncoder.h"

#include <algorithm>
#include <cmath>

int16_t WebAudioEncoder::toInt16 (float x, float ditherSteps) noexcept
{
    const auto scaled = std::floor ((double) x * int16Scale + (double) ditherSteps + 0.5);
    return (int16_t) std::clamp (scaled, -32768.0, 32767.0);
}

float WebAudioEncoder::nextDither() noexcept
{
    // Triangular: the sum of two uniform values in [-0.5, 0.5) steps.
    const auto uniform = [this] {
        noise ^= noise << 13;
        noise ^= noise >> 7;
        noise ^= noise << 17;
        return (float) (noise >> 40) / 16777216.0f - 0.5f;
    };

    return uniform() + uniform();
}

bool WebAudioEncoder::follows (const WebAudioMessage::Header& h, QualityMode quality) const noexcept
{
    return started && quality == lastQuality && h.epoch == last.epoch && h.sampleRate == last.sampleRate
        && h.channels == last.channels && h.position == last.position + last.frames;
}

void WebAudioEncoder::encode (const Message& mix, QualityMode quality, std::vector<Message>& out)
{
    const auto header = WebAudioMessage::read (*mix);

    if (! header.has_value() || header->layout != WebAudioMessage::Layout::float32)
        return;

    const auto continues = follows (*header, quality);
    started = true;
    lastQuality = quality;
    last = *header;

    if (quality == QualityMode::Lossless)
    {
        opus.stop();
        out.push_back (mix);
        return;
    }

    samples.resize ((size_t) header->frames * (size_t) header->channels);
    WebAudioMessage::readFloats (*mix, *header, samples.data());

    if (quality == QualityMode::Normal)
    {
        opus.stop();
        encodeInt16 (*header, out);
        return;
    }

    if (! continues || ! opus.isStarted())
    {
        if (! opus.start ((int) header->sampleRate, header->channels))
            return;

        // Packets counted from where this input lies, so that they never go back within the epoch.
        const auto at = std::ceil (header->position * OpusPacketEncoder::rateHz / header->sampleRate / OpusPacketEncoder::packetFrames);
        opusPosition = at * OpusPacketEncoder::packetFrames;
    }

    encodeOpus (*header, out);
}

void WebAudioEncoder::encodeInt16 (const WebAudioMessage::Header& h, std::vector<Message>& out)
{
    quantised.resize (samples.size());

    for (size_t i = 0; i < samples.size(); ++i)
        quantised[i] = toInt16 (samples[i], nextDither());

    auto form = h;
    form.layout = WebAudioMessage::Layout::int16;
    out.push_back (std::make_shared<const std::string> (WebAudioMessage::makeInt16 (form, quantised.data())));
}

void WebAudioEncoder::encodeOpus (const WebAudioMessage::Header& h, std::vector<Message>& out)
{
    packets.clear();
    opus.push (samples.data(), h.frames, [this] (const uint8_t* packet, int bytes) {
        packets.emplace_back (reinterpret_cast<const char*> (packet), (size_t) bytes);
    });

    // When the server had what each packet decodes to: the codec plays it its delay late, and
    // the input the packets hold ended before what still waits for the next one.
    const auto msPerFrame = 1000.0 / OpusPacketEncoder::rateHz;
    const auto lastEndMs = h.serverMs - (opus.getPendingFrames() + opus.getDelayFrames()) * msPerFrame;

    WebAudioMessage::Header form;
    form.layout = WebAudioMessage::Layout::opus;
    form.channels = h.channels;
    form.sampleRate = (uint32_t) OpusPacketEncoder::rateHz;
    form.frames = OpusPacketEncoder::packetFrames;
    form.epoch = h.epoch;

    for (size_t i = 0; i < packets.size(); ++i)
    {
        form.position = opusPosition;
        form.serverMs = lastEndMs - (double) (packets.size() - 1 - i) * OpusPacketEncoder::packetFrames * msPerFrame;
        out.push_back (std::make_shared<const std::string> (
            WebAudioMessage::makeOpus (form, reinterpret_cast<const uint8_t*> (packets[i].data()), (int) packets[i].size())));
        opusPosition += OpusPacketEncoder::packetFrames;
    }
}
