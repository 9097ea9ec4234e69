#pragma once

#include "testkit/TestSignal.h"

#include <algorithm>
#include <cmath>
#include <vector>
#include <cstdio>
#include <cstdlib>

/** The numbered ramp after an MP3 encoder and decoder. Its samples no longer name their frames
    exactly, but its level still does: it rises by one 2^23rd a frame, so the mean of each MP3
    frame's worth of decoded samples says which input frames it came from. A straight line
    through those says the level (the slope: the codec passes this slow a ramp at a gain of its
    own, a little under 1), the codec's delay (where the line crosses the first frame), and every
    break (a window off the line by more than half a frame's length).
*/
struct RampThroughMp3
{
    static constexpr int window = 1152;                  // one MP3 frame
    static constexpr double framesPerUnit = 8388608.0;
    static constexpr double codecDelayFrames = 1105.0;   // LAME's encoder delay 576, the decoder's 529
    static constexpr double codecRampGain = 0.970;       // what LAME and mpg123 make of a ramp this slow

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

            // The first windows hold the codec's own start (silence, then the ramp fading in).
            if (position < 4.0 * window)
                continue;

            points.push_back ({ start + window / 2.0, position });
        }

        r.windows = (int) points.size();

        if (points.size() < 2)
            return r;

        double sx = 0, sy = 0, sxx = 0, sxy = 0;

        for (const auto& [x, y] : points)
        {
            sx += x; sy += y; sxx += x * x; sxy += x * y;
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
};
