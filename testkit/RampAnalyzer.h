#pragma once

#include <cstdint>
#include <string>
#include <vector>

/** Tells, for every sample that reached the "speaker", which input frame of the numbered ramp
    it came from (to a fraction of a frame, even through a resampler), and from that the
    figures of a playback: latency against when the source fed each frame, drift, and every
    discontinuity (a gap, a skip, a repeat, concealment, silence).

    Feed blocks in order, each with the time its first sample was output; then finish. A NaN
    sample is one the recorder did not hear (a browser's recorder can lose a render quantum): the
    ramp is expected to have moved on across it, and only a ramp that comes back elsewhere is
    a break.
*/
class RampAnalyzer
{
public:
    struct SourceClock
    {
        /** (frame, monotonic ms) pairs, frames rising: when the source fed each block. */
        std::vector<std::pair<int64_t, double>> blocks;

        bool empty() const noexcept { return blocks.empty(); }

        /** When the frame was fed, interpolated; false outside the log. */
        bool timeOf (double frame, double& ms) const noexcept;

        static SourceClock load (const std::string& file);
    };

    struct Glitch
    {
        double timeSeconds = 0.0;   // since the first ramp sample
        double durationMs = 0.0;    // of the stretch that was not the ramp
        double jumpFrames = 0.0;    // how far the ramp moved past what the time would explain (+: skipped)
    };

    struct Result
    {
        double seconds = 0.0;   // of output analysed, from the first ramp sample
        int glitches = 0;
        double gapMs = 0.0;   // output that was not the ramp, after it started
        double latencyP50 = 0.0, latencyP99 = 0.0, latencyMax = 0.0, latencyMin = 0.0;
        double driftPpm = 0.0;   // source against output, from the ramp's slope
        std::vector<Glitch> glitchList;
        std::vector<std::pair<double, double>> latencyTrace;   // (s, ms) ten times a second
    };

    RampAnalyzer (double outputRate, double sourceRate, SourceClock source);

    void addBlock (const float* samples, int numSamples, double blockStartMs);
    Result finish();

    static constexpr double framesPerWrap = 4194304.0;   // the ramp's period
    static constexpr int maxTurns = 64;                  // of the ramp, either way, that anchoring looks at

private:
    void takeSample (double position, double timeMs);
    void closeGap (double position, double timeMs);
    void closeSegment();
    bool anchor (double u, double timeMs) noexcept;
    bool isLatency (double ms) const noexcept;

    const double outputRate, sourceRate;
    SourceClock source;

    bool started = false, inGap = false, haveSlope = false;
    double expected = 0.0, step = 1.0, lastGood = 0.0, lastGoodMs = 0.0, gapStartMs = 0.0, firstMs = 0.0;
    int64_t okRun = 0, samplesSeen = 0, sinceLatency = 0, firstSample = 0;
    double unwrapOffset = 0.0, runStart = 0.0, runStartMs = 0.0;
    bool anchored = false;
    double nextTraceMs = 0.0;

    // Least squares of position against output time over the ramp samples, for the drift.
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0, segmentT = 0, segmentU = 0, pooledXY = 0, pooledXX = 0;

    std::vector<float> latencies;
    Result result;
};
