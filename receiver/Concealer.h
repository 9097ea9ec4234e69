#pragma once

#include <vector>

/** Fills in for missing packets without clicks. It remembers the stereo frames played so far;
    on a gap it finds the signal's period in the recent past and repeats it, at full level for
    one packet and then fading to silence; the caller crossfades into and out of it.
*/
class Concealer
{
public:
    static constexpr int historyFrames = 4096;

    Concealer();

    /** Everything handed to the output, interleaved stereo, in order: any number of frames over
        any time, of which the last historyFrames are kept.
    */
    void remember (const float* frames, int numFrames) noexcept;

    /** Starts a synthetic continuation of what was remembered last. */
    void begin (int packetFrames, double sampleRate) noexcept;

    /** Continues it (interleaved stereo). */
    void synthesize (float* dest, int numFrames) noexcept;

    /** The continuation has faded out completely. */
    bool isSilent() const noexcept { return ! active || produced >= fullFrames + fadeFrames; }

    /** Starts silent, as after a long gap. */
    void silence() noexcept { active = false; }

    int getPeriod() const noexcept { return period; }

    /** dest = from fading out + to fading in, raised-cosine, interleaved stereo. */
    static void crossfade (float* dest, const float* from, const float* to, int numFrames) noexcept;

    /** The lag in [minLag, maxLag] at which the signal best repeats itself (mono sum). */
    static int findPeriod (const float* history, int numFrames, int minLag, int maxLag, int window) noexcept;

private:
    std::vector<float> history, pattern, linear;
    int writeAt = 0;   // the ring's next frame
    int held = 0;      // frames in the ring, up to historyFrames
    bool active = false;
    int period = 1, phase = 0, produced = 0, fullFrames = 0, fadeFrames = 1;
};
