// How browsers hear the mix: the framer's fold to mono and its epochs, and the page's three forms
// (WebAudioEncoder): the mix itself, 16 bits with dither, and Opus, decoded here by libopus.
#include <gtest/gtest.h>

#include "bridge/OpusPacketEncoder.h"
#include "bridge/WebAudioEncoder.h"
#include "bridge/WebMixFramer.h"
#include "bridge/WebAudioMessage.h"
#include "testkit/TestSignal.h"

#include <opus.h>

#include <cmath>

namespace
{
    struct Sent
    {
        WebAudioMessage::Header header;
        std::vector<float> samples;
        QualityMode quality;
    };

    WebMixFramer::Publish into (std::vector<Sent>& sent)
    {
        return [&sent] (std::string message, double, QualityMode quality) {
            const auto h = *WebAudioMessage::read (message);
            std::vector<float> samples ((size_t) (h.frames * h.channels));
            WebAudioMessage::readFloats (message, h, samples.data());
            sent.push_back ({ h, std::move (samples), quality });
        };
    }

    std::vector<float> rampFrames (uint64_t first, int frames, int channels)
    {
        std::vector<float> v;

        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                v.push_back (TestSignal::ramp (first + (uint64_t) i, c));

        return v;
    }

    /** A layout 1 message of the mix. */
    WebAudioEncoder::Message mixMessage (const std::vector<float>& samples, int channels, uint32_t rate, double position, uint32_t epoch = 0)
    {
        WebAudioMessage::Header h;
        h.channels = channels;
        h.frames = (int) samples.size() / channels;
        h.sampleRate = rate;
        h.position = position;
        h.epoch = epoch;
        return std::make_shared<const std::string> (WebAudioMessage::make (h, samples.data()));
    }

    constexpr double twoPi = 6.283185307179586;
}

//==============================================================================
TEST (WebMixFramer, MonoIsTheSumOfTheChannelsAtHalfGainAndANewChoiceANewEpoch)
{
    std::vector<Sent> sent;
    WebMixFramer framer (into (sent));
    const auto stereo = rampFrames (1000, 512, 2);

    framer.push (stereo.data(), 256, 2, 48000.0, 0.0);
    framer.setChoice ({ QualityMode::Lossless, true });
    framer.push (stereo.data() + 512, 256, 2, 48000.0, 0.0);
    framer.setChoice ({ QualityMode::Low, true });
    framer.push (stereo.data(), 256, 2, 48000.0, 0.0);

    ASSERT_EQ (sent.size(), 3u);
    EXPECT_EQ (sent[0].header.channels, 2);
    EXPECT_EQ (sent[0].quality, QualityMode::Normal);   // what a new framer is told until the window says
    EXPECT_EQ (sent[0].samples, std::vector<float> (stereo.begin(), stereo.begin() + 512));

    EXPECT_EQ (sent[1].header.channels, 1);
    EXPECT_EQ (sent[1].header.epoch, 1u);
    EXPECT_EQ (sent[1].header.position, 0.0);
    EXPECT_EQ (sent[1].quality, QualityMode::Lossless);

    for (int i = 0; i < 256; ++i)
    {
        const auto left = stereo[(size_t) (512 + 2 * i)], right = stereo[(size_t) (512 + 2 * i + 1)];
        ASSERT_EQ (sent[1].samples[(size_t) i], (left + right) * 0.5f) << i;
    }

    // A centred source keeps its level.
    EXPECT_EQ (WebMixFramer::monoFoldGain * 2.0f, 1.0f);
    EXPECT_EQ (sent[2].header.epoch, 2u);
    EXPECT_EQ (sent[2].quality, QualityMode::Low);
}

TEST (WebMixFramer, AMonoBusStaysMonoEitherWay)
{
    for (const auto mono : { false, true })
    {
        std::vector<Sent> sent;
        WebMixFramer framer (into (sent));
        framer.setChoice ({ QualityMode::Lossless, mono });
        const auto one = rampFrames (0, 256, 1);
        framer.push (one.data(), 256, 1, 44100.0, 0.0);

        ASSERT_EQ (sent.size(), 1u);
        EXPECT_EQ (sent[0].header.channels, 1);
        EXPECT_EQ (sent[0].samples, one);
    }
}

//==============================================================================
TEST (WebAudioEncoder, LosslessIsTheMixItselfNormalSixteenBitsWithinADitheredStep)
{
    WebAudioEncoder encoder;
    std::vector<float> mix (2 * 256);

    // Anywhere in the range, and beyond it where the 16 bits clip.
    for (size_t i = 0; i < mix.size(); ++i)
        mix[i] = (float) std::sin ((double) i * 0.37) * 0.999f;

    mix[10] = 1.5f;
    mix[11] = -1.5f;

    const auto message = mixMessage (mix, 2, 48000, 0.0);
    std::vector<WebAudioEncoder::Message> out;
    encoder.encode (message, QualityMode::Lossless, out);
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0], message);   // shared, not copied

    double sum = 0.0, squares = 0.0;
    int n = 0;

    for (int block = 0; block < 200; ++block)
    {
        out.clear();
        encoder.encode (mixMessage (mix, 2, 48000, 256.0 * block), QualityMode::Normal, out);
        ASSERT_EQ (out.size(), 1u);

        const auto h = *WebAudioMessage::read (*out[0]);
        ASSERT_EQ (h.layout, WebAudioMessage::Layout::int16);
        ASSERT_EQ (out[0]->size(), (size_t) WebAudioMessage::headerSize + mix.size() * 2);
        EXPECT_EQ (h.position, 256.0 * block);
        const auto* s16 = reinterpret_cast<const uint8_t*> (out[0]->data()) + WebAudioMessage::headerSize;

        for (size_t i = 0; i < mix.size(); ++i)
        {
            const auto value = (int16_t) (s16[2 * i] | s16[2 * i + 1] << 8);

            if (i == 10 || i == 11)
            {
                EXPECT_EQ (value, i == 10 ? 32767 : -32768);
                continue;
            }

            const auto errorSteps = value - (double) mix[i] * WebAudioEncoder::int16Scale;
            ASSERT_LE (std::abs (errorSteps), 1.5) << i;   // a step of dither, half a step of rounding
            sum += errorSteps;
            squares += errorSteps * errorSteps;
            ++n;
        }
    }

    // Triangular dither of a step each way: no bias, and a quarter of a step squared in all.
    EXPECT_NEAR (sum / n, 0.0, 0.01);
    EXPECT_NEAR (squares / n, 0.25, 0.01);
}

TEST (WebAudioEncoder, LowIsOpusAtAConstantRateThatDecodesToTheMixItsDelayLate)
{
    for (const auto rate : { 44100, 48000, 96000 })
        for (const auto channels : { 1, 2 })
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, " + std::to_string (channels) + " ch");
            WebAudioEncoder encoder;
            const auto messageFrames = WebMixFramer::framesPerMessage (rate);
            const auto seconds = 2;
            std::vector<WebAudioEncoder::Message> out;

            // A tone, a different one in each channel.
            const auto tone = [] (double t, int c) { return 0.4 * std::sin (twoPi * (c == 0 ? 997.0 : 1499.0) * t); };

            for (int m = 0; m * messageFrames < seconds * rate; ++m)
            {
                std::vector<float> mix;

                for (int i = 0; i < messageFrames; ++i)
                    for (int c = 0; c < channels; ++c)
                        mix.push_back ((float) tone ((m * messageFrames + i) / (double) rate, c));

                encoder.encode (mixMessage (mix, channels, (uint32_t) rate, (double) m * messageFrames), QualityMode::Low, out);
            }

            ASSERT_GE ((int) out.size(), seconds * 100 - 2);

            int error = 0;
            auto* decoder = opus_decoder_create (48000, channels, &error);
            ASSERT_EQ (error, OPUS_OK);
            std::vector<float> decoded;
            std::vector<float> frame (480 * (size_t) channels);

            for (size_t i = 0; i < out.size(); ++i)
            {
                const auto h = *WebAudioMessage::read (*out[i]);
                ASSERT_EQ (h.layout, WebAudioMessage::Layout::opus);
                ASSERT_EQ (h.sampleRate, 48000u);
                ASSERT_EQ (h.frames, 480);
                ASSERT_EQ (h.channels, channels);
                ASSERT_EQ (h.position, 480.0 * (double) i);

                // Constant bit rate: 10 ms at 128 kbit/s stereo or 64 mono.
                const auto packetBytes = (int) out[i]->size() - WebAudioMessage::headerSize;
                EXPECT_EQ (packetBytes, channels == 2 ? 160 : 80);

                const auto* packet = reinterpret_cast<const uint8_t*> (out[i]->data()) + WebAudioMessage::headerSize;
                ASSERT_EQ (opus_decode_float (decoder, packet, packetBytes, frame.data(), 480, 0), 480);
                decoded.insert (decoded.end(), frame.begin(), frame.end());
            }

            opus_decoder_destroy (decoder);

            // After the first half second, what it decodes to is the tone, the codec's delay late.
            const auto delay = 312;
            double signal = 0.0, noise = 0.0;

            for (size_t n = 24000; n < decoded.size() / (size_t) channels; ++n)
                for (int c = 0; c < channels; ++c)
                {
                    const auto expected = tone (((double) n - delay) / 48000.0, c);
                    const auto got = decoded[n * (size_t) channels + (size_t) c];
                    signal += expected * expected;
                    noise += (got - expected) * (got - expected);
                }

            EXPECT_GT (10.0 * std::log10 (signal / noise), 20.0) << "signal to noise, dB";
        }
}

TEST (WebAudioEncoder, ANewEpochOrQualityStartsTheFormAfresh)
{
    WebAudioEncoder encoder;
    const std::vector<float> silence (2 * 256, 0.0f);
    std::vector<WebAudioEncoder::Message> out;

    for (int m = 0; m < 4; ++m)
        encoder.encode (mixMessage (silence, 2, 48000, 256.0 * m, 7), QualityMode::Low, out);

    ASSERT_EQ (out.size(), 2u);   // 1024 frames: two packets, the rest waits
    EXPECT_EQ (WebAudioMessage::read (*out[1])->position, 480.0);

    // The next epoch begins at its own first packet; an epoch joined later at the packet that
    // follows its position.
    out.clear();
    encoder.encode (mixMessage (std::vector<float> (2 * 512, 0.0f), 2, 48000, 0.0, 8), QualityMode::Low, out);
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (WebAudioMessage::read (*out[0])->epoch, 8u);
    EXPECT_EQ (WebAudioMessage::read (*out[0])->position, 0.0);

    out.clear();
    encoder.encode (mixMessage (std::vector<float> (2 * 512, 0.0f), 2, 48000, 10000.0, 9), QualityMode::Low, out);
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (WebAudioMessage::read (*out[0])->position, 21.0 * 480);

    // Other messages give nothing.
    out.clear();
    encoder.encode (std::make_shared<const std::string> ("{\"type\":\"state\"}"), QualityMode::Low, out);
    EXPECT_TRUE (out.empty());
}
