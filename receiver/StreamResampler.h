#pragma once

#include <zita-resampler/vresampler.h>

/** The stream's rate converted to the device's, stereo, at a ratio the clock follower nudges
    (zita-resampler's VResampler). Some pairs of rates are too far apart to convert (more than
    16 times down or 64 times up): then nothing is.
*/
class StreamResampler
{
public:
    /** Half-length of the filter, in input frames (more when converting down). */
    static constexpr unsigned int filterLength = 32;

    StreamResampler (double streamRate, double deviceRate) noexcept;

    bool isPlayable() const noexcept { return playable; }

    /** Empties the filter and fills it with silence, as before the first frame of a stream. */
    void prime() noexcept;

    /** Input frames the filter reads ahead of its output's middle. */
    double getReadAhead() const noexcept { return (double) (resampler.inpsize() / 2 - 1); }

    /** Input frames taken in but not yet through the middle of the filter. */
    double getHeld() const noexcept { return resampler.inpdist(); }

    /** The ratio relative to the rates' own (below 1 consumes the input faster). */
    void setRelativeRatio (double ratio) noexcept { resampler.set_rratio (ratio); }

    struct Step
    {
        int consumed, produced;
    };

    /** Converts what it can of the input (interleaved stereo) into the output. */
    Step process (const float* input, int inputFrames, float* output, int outputFrames) noexcept;

private:
    VResampler resampler;
    const bool playable;
};
