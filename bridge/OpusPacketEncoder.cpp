#include "OpusPacketEncoder.h"

#include <opus.h>
#include <speex/speex_resampler.h>

#include <algorithm>

namespace
{
    constexpr int maxPacketBytes = 1275;   // the most one Opus frame can take (RFC 6716)
}

OpusPacketEncoder::OpusPacketEncoder() = default;

OpusPacketEncoder::~OpusPacketEncoder()
{
    stop();
}

bool OpusPacketEncoder::start (int rate, int numChannels)
{
    stop();

    if ((numChannels != 1 && numChannels != 2) || rate < 8000)
        return false;

    int error = OPUS_OK;
    encoder = opus_encoder_create (rateHz, numChannels, OPUS_APPLICATION_AUDIO, &error);

    if (encoder == nullptr || error != OPUS_OK)
    {
        stop();
        return false;
    }

    opus_encoder_ctl (encoder, OPUS_SET_BITRATE (numChannels == 2 ? stereoBitsPerSecond : monoBitsPerSecond));
    opus_encoder_ctl (encoder, OPUS_SET_VBR (0));
    opus_encoder_ctl (encoder, OPUS_SET_SIGNAL (OPUS_SIGNAL_MUSIC));

    opus_int32 lookahead = 0;
    opus_encoder_ctl (encoder, OPUS_GET_LOOKAHEAD (&lookahead));
    delayFrames = (int) lookahead;

    if (rate != rateHz)
    {
        resampler = speex_resampler_init ((spx_uint32_t) numChannels, (spx_uint32_t) rate, (spx_uint32_t) rateHz,
                                          resamplerQuality, &error);

        if (resampler == nullptr || error != RESAMPLER_ERR_SUCCESS)
        {
            stop();
            return false;
        }

        // The resampler's own delay is left out of its output: its first frame is the input's.
        speex_resampler_skip_zeros (resampler);
    }

    inputRate = rate;
    channels = numChannels;
    pending.assign ((size_t) packetFrames * (size_t) channels, 0.0f);
    packet.assign ((size_t) maxPacketBytes, 0);
    pendingFrames = 0;
    return true;
}

void OpusPacketEncoder::stop()
{
    if (encoder != nullptr)
        opus_encoder_destroy (encoder);

    if (resampler != nullptr)
        speex_resampler_destroy (resampler);

    encoder = nullptr;
    resampler = nullptr;
    inputRate = channels = delayFrames = pendingFrames = 0;
}

int OpusPacketEncoder::take (const float* interleaved, int frames)
{
    auto* destination = pending.data() + (size_t) pendingFrames * (size_t) channels;
    const auto room = packetFrames - pendingFrames;

    if (resampler == nullptr)
    {
        const auto taken = std::min (frames, room);
        std::copy (interleaved, interleaved + (size_t) taken * (size_t) channels, destination);
        pendingFrames += taken;
        return taken;
    }

    auto consumed = (spx_uint32_t) frames;
    auto produced = (spx_uint32_t) room;
    speex_resampler_process_interleaved_float (resampler, interleaved, &consumed, destination, &produced);
    pendingFrames += (int) produced;

    // Whatever the filter does with its history, the input moves on.
    return std::max (1, (int) consumed);
}

int OpusPacketEncoder::encodePending()
{
    const auto bytes = opus_encode_float (encoder, pending.data(), packetFrames, packet.data(), (opus_int32) packet.size());
    pendingFrames = 0;

    // Only a broken state fails; a packet of its table-of-contents byte alone decodes as silence.
    if (bytes < 1)
    {
        packet[0] = 0;
        return 1;
    }

    return bytes;
}
