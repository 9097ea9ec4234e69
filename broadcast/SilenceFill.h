#pragma once

#include <cstdint>

/** Keeps the stream going while no mix comes (the host stopped processing, Stop was pressed):
    after silentAfterMs without audio, silence is due at the stream's own pace, so listeners stay
    connected and the server does not take the source for gone. Audio coming back ends it.
*/
class SilenceFill
{
public:
    static constexpr double silentAfterMs = 500.0;

    /** Audio came at nowMs. */
    void audioArrived (double nowMs) noexcept;

    /** Frames of silence to make now at sampleRate; the caller makes exactly that many. */
    int64_t framesDue (double nowMs, int sampleRate) noexcept;

    bool isFilling() const noexcept { return filling; }

private:
    double lastAudioMs = 0.0, fillStartMs = 0.0;
    int64_t framesMade = 0;
    bool started = false, filling = false;
};
