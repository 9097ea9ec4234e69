#pragma once

#include "Mp3Decoder.h"
#include "RampAnalyzer.h"
#include "StreamListeners.h"

#include <algorithm>
#include <cmath>
#include <vector>

/** The numbered ramp after an MP3 encoder and decoder. Its samples no longer name their frames
    exactly, but its level still does: it rises by one 2^23rd a frame, so the mean of each MP3
    frame's worth of decoded samples says which input frames it came from. A straight line
    through those says the level (the slope: the codec passes this slow a ramp at a gain of its
    own, a little under 1), the codec's delay (where the line crosses the first frame), and every
    break (a window off the line by more than half a frame's length).
*/
struct RampThroughMp3
{
    static constexpr int window = 1152;   // one MP3 frame
    static constexpr double framesPerUnit = 8388608.0;
    static constexpr double codecDelayFrames = 1105.0;   // LAME's encoder delay 576, the decoder's 529
    static constexpr double codecRampGain = 0.970;       // what LAME and mpg123 make of a ramp this slow
    static constexpr int skippedWindows = 2;

    int windows = 0;
    double level = 0.0;            // decoded against fed
    double delayFrames = 0.0;      // decoded sample index minus the input frame it holds
    double worstDeviation = 0.0;   // of any window from the line, in frames
    int breaks = 0;

    /** samples: decoded, interleaved; the stream began with input frame 0. */
    static RampThroughMp3 analyse (const std::vector<float>& samples, int channels)
    {
        RampThroughMp3 r;
        const auto frames = (int) (samples.size() / (size_t) channels);
        std::vector<std::pair<double, double>> points;

        for (int start = 0; start + window <= frames; start += window)
        {
            double sum = 0.0;

            for (int i = 0; i < window; ++i)
                sum += samples[(size_t) (start + i) * (size_t) channels];

            const auto position = sum / window * framesPerUnit;

            // The first windows hold the codec's own start (silence, then the ramp fading in), or
            // the decoder's, on a stream joined midway (its first frame lacks the one before).
            if (position < 4.0 * window || start < skippedWindows * window)
                continue;

            points.push_back ({ start + window / 2.0, position });
        }

        r.windows = (int) points.size();

        if (points.size() < 2)
            return r;

        double sx = 0, sy = 0, sxx = 0, sxy = 0;

        for (const auto& [x, y] : points)
        {
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }

        const auto n = (double) points.size();
        r.level = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        const auto intercept = (sy - r.level * sx) / n;
        r.delayFrames = -intercept / r.level;

        for (const auto& [x, y] : points)
        {
            const auto off = std::abs (y - (r.level * x + intercept)) / r.level;
            r.worstDeviation = std::max (r.worstDeviation, off);

            if (off > window / 2.0)
                ++r.breaks;
        }

        return r;
    }

    /** When a listener had each MP3 frame's worth of decoded sound, against when the host fed
        the frames it holds (the host's block log): the delay from the plug-in's block to the
        listener's decoded sound, per window, in ms. Also the delay a player has that starts on
        the first byte and plays on at the stream's own pace (as a media player does).
    */
    struct Delays
    {
        std::vector<double> arrivalMs;   // each window: decoded minus fed
        double playerMs = 0.0;           // the median, for a player from the first byte
    };

    static Delays delays (const std::vector<StreamListeners::Piece>& pieces, const RampAnalyzer::SourceClock& clock)
    {
        Delays d;
        Mp3Decoder decoder;
        std::vector<float> decoded;
        size_t done = 0;
        double firstArrival = 0.0;
        std::vector<double> player;

        for (const auto& piece : pieces)
        {
            decoder.feed (piece.bytes, decoded);

            if (firstArrival == 0.0)
                firstArrival = piece.arrivedMs;

            const auto channels = (size_t) std::max (1, decoder.getChannels());
            const auto rate = std::max (1, decoder.getSampleRate());

            while ((done + window) * channels <= decoded.size())
            {
                double sum = 0.0;

                for (size_t i = 0; i < window; ++i)
                    sum += decoded[(done + i) * channels];

                // The frame fed at the window's middle, as the codec passes the ramp.
                const auto frame = sum / window * framesPerUnit / codecRampGain;
                double fedMs = 0.0;

                if (frame > 4.0 * window && done >= skippedWindows * window && clock.timeOf (frame, fedMs))
                {
                    d.arrivalMs.push_back (piece.arrivedMs - fedMs);
                    player.push_back (firstArrival + (done + window / 2.0) * 1000.0 / rate - fedMs);
                }

                done += window;
            }
        }

        if (! player.empty())
        {
            std::nth_element (player.begin(), player.begin() + (long) player.size() / 2, player.end());
            d.playerMs = player[player.size() / 2];
        }

        return d;
    }

    static double percentile (std::vector<double> values, double p)
    {
        if (values.empty())
            return 0.0;

        std::sort (values.begin(), values.end());
        return values[(size_t) std::min ((double) values.size() - 1.0, p * (double) values.size())];
    }
};
