#include "RampAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace
{
    constexpr double tolerance = 12.0;   // frames: a resampler's rounding stays well within
    constexpr int64_t runToTrust = 32;   // samples in step before the ramp counts as back
    constexpr double traceEveryMs = 100.0;
    constexpr int64_t latencyEvery = 480;   // samples between two latency readings
    constexpr double mergeSeconds = 0.02;
}

bool RampAnalyzer::SourceClock::timeOf (double frame, double& ms) const noexcept
{
    if (blocks.size() < 2 || frame < (double) blocks.front().first || frame > (double) blocks.back().first)
        return false;

    const auto after = std::upper_bound (blocks.begin(), blocks.end(), frame,
                                         [] (double f, const std::pair<int64_t, double>& b) { return f < (double) b.first; });
    const auto& b = *(after - 1);

    if (after == blocks.end())
    {
        ms = b.second;
        return true;
    }

    const auto span = (double) (after->first - b.first);
    ms = b.second + (after->second - b.second) * (frame - (double) b.first) / span;
    return true;
}

RampAnalyzer::SourceClock RampAnalyzer::SourceClock::load (const std::string& file)
{
    SourceClock clock;
    std::ifstream in (file);
    int64_t frame = 0;
    double ms = 0.0;

    while (in >> frame >> ms)
        if (clock.blocks.empty() || frame > clock.blocks.back().first)
            clock.blocks.emplace_back (frame, ms);

    return clock;
}

RampAnalyzer::RampAnalyzer (double out, double in, SourceClock s)
    : outputRate (out), sourceRate (in), source (std::move (s)), step (in / out)
{
}

void RampAnalyzer::addBlock (const float* samples, int numSamples, double blockStartMs)
{
    for (int i = 0; i < numSamples; ++i)
        takeSample ((double) samples[i] * 8388608.0, blockStartMs + 1000.0 * i / outputRate);
}

void RampAnalyzer::takeSample (double p, double timeMs)
{
    ++samplesSeen;

    if (std::isnan (p))
    {
        // Unheard: whatever played here is unknown, so it neither breaks the ramp nor mends it.
        if (started && ! inGap)
            expected += step;
        else
            okRun = 0;

        return;
    }

    // The ramp wraps: take the position nearest to where it should be.
    const auto u = p + std::round ((expected - p) / framesPerWrap) * framesPerWrap;
    const auto error = u - expected;

    if (started && ! inGap)
    {
        if (std::abs (error) <= tolerance)
        {
            expected += step + 0.05 * error;
            lastGood = u;
            lastGoodMs = timeMs;

            const auto t = (double) (samplesSeen - firstSample);
            if (n == 0.0)
            {
                segmentT = t;
                segmentU = u;
            }

            const auto x = t - segmentT, y = u - segmentU;
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
            n += 1.0;

            if (++sinceLatency >= latencyEvery && ! source.empty())
            {
                sinceLatency = 0;

                double fedMs = 0.0;

                // Anchored afresh whenever the frame it names was not fed shortly before now: after
                // a silence longer than half the ramp's period the turn is ambiguous, and a break
                // can leave the output's own count of turns off by one either way.
                if (! anchored || ! source.timeOf (u + unwrapOffset, fedMs) || ! isLatency (timeMs - fedMs))
                    anchored = anchor (u, timeMs);

                if (anchored && source.timeOf (u + unwrapOffset, fedMs))
                {
                    latencies.push_back ((float) (timeMs - fedMs));

                    if (timeMs >= nextTraceMs)
                    {
                        result.latencyTrace.emplace_back ((timeMs - firstMs) / 1000.0, timeMs - fedMs);
                        nextTraceMs = timeMs + traceEveryMs;
                    }
                }
            }

            return;
        }

        inGap = true;
        gapStartMs = timeMs;
        okRun = 0;
        closeSegment();
    }

    // Outside the ramp (or before it began): wait for a run of samples that climbs in step.
    if (okRun > 0 && std::abs (p + std::round ((expected - p) / framesPerWrap) * framesPerWrap - expected) <= tolerance)
        ++okRun;
    else
    {
        okRun = 1;
        runStart = p;
        runStartMs = timeMs;
    }

    expected = p + std::round ((expected - p) / framesPerWrap) * framesPerWrap + step;

    if (okRun >= runToTrust)
    {
        const auto climbed = expected - step - (runStart + std::round ((expected - runStart) / framesPerWrap) * framesPerWrap);

        if (std::abs (climbed - (double) (okRun - 1) * step) <= tolerance)
            closeGap (expected - step, timeMs);
        else
            okRun = 0;
    }
}

bool RampAnalyzer::isLatency (double ms) const noexcept
{
    // Far less than half a turn of the ramp, and not before the source fed it (give or take a
    // second of the two clocks' reading).
    return ms >= -1000.0 && ms <= 0.45 * framesPerWrap / sourceRate * 1000.0;
}

bool RampAnalyzer::anchor (double u, double timeMs) noexcept
{
    // Which turn of the ramp: the one the source fed shortly before now.
    double fedMs = 0.0;

    for (int k = -maxTurns; k <= maxTurns; ++k)
        if (source.timeOf (u + k * framesPerWrap, fedMs) && isLatency (timeMs - fedMs))
        {
            unwrapOffset = k * framesPerWrap;
            return true;
        }

    return false;
}

void RampAnalyzer::closeGap (double u, double timeMs)
{
    const auto runMs = (double) (okRun - 1) * 1000.0 / outputRate;

    if (! started)
    {
        started = true;
        firstMs = timeMs - runMs;
        firstSample = samplesSeen;
        nextTraceMs = firstMs;
    }
    else
    {
        const auto backAtMs = timeMs - runMs;
        const auto durationMs = backAtMs - gapStartMs;
        const auto elapsed = (backAtMs - lastGoodMs) * outputRate / 1000.0;
        // A whole turn of the ramp cannot be told from none.
        const auto jump = std::remainder ((u - (double) (okRun - 1) * step) - lastGood - elapsed * step, framesPerWrap);
        const auto nearWrap = std::abs (std::remainder (lastGood, framesPerWrap)) < 256.0;

        // A resampler rings for a few dozen samples where the ramp wraps: not a glitch. Breaks
        // close together (a concealed packet repeats pieces of the past) are one glitch.
        if (! (nearWrap && std::abs (jump) <= tolerance && durationMs < 3.0))
        {
            const auto at = (gapStartMs - firstMs) / 1000.0;
            auto& list = result.glitchList;

            if (! list.empty() && at - (list.back().timeSeconds + list.back().durationMs / 1000.0) < mergeSeconds)
            {
                const auto extended = (at - list.back().timeSeconds) * 1000.0 + durationMs;
                result.gapMs += extended - list.back().durationMs;
                list.back().durationMs = extended;
                list.back().jumpFrames += jump;
            }
            else
            {
                list.push_back ({ at, durationMs, jump });
                result.gapMs += durationMs;
            }
        }
    }

    inGap = false;
    lastGood = u;
    lastGoodMs = timeMs;
}

void RampAnalyzer::closeSegment()
{
    // Each stretch of ramp gives its own slope; pooling them ignores the jumps between them.
    if (n > 1.0)
    {
        pooledXY += sxy - sx * sy / n;
        pooledXX += sxx - sx * sx / n;
    }

    sx = sy = sxx = sxy = n = 0.0;
}

RampAnalyzer::Result RampAnalyzer::finish()
{
    closeSegment();

    // A gap still open at the end is the stream stopping before the capture did: not counted.
    result.glitches = (int) result.glitchList.size();
    result.seconds = started ? (lastGoodMs - firstMs) / 1000.0 : 0.0;

    if (! latencies.empty())
    {
        std::sort (latencies.begin(), latencies.end());
        const auto at = [this] (double q) { return (double) latencies[std::min (latencies.size() - 1, (size_t) (q * (double) latencies.size()))]; };
        result.latencyP50 = at (0.5);
        result.latencyP99 = at (0.99);
        result.latencyMax = latencies.back();
        result.latencyMin = latencies.front();
    }

    if (pooledXX > 0.0)
        result.driftPpm = (pooledXY / pooledXX * outputRate / sourceRate - 1.0) * 1.0e6;

    return result;
}
