#pragma once

/** Where the mix goes besides the paired phone. The session's network thread, the ring's one
    reader, asks it every cycle whether it wants audio, and while it does hands it every frame it
    takes from the ring, so that the audio thread still writes the mix once, to one ring.
*/
class AudioTap
{
public:
    virtual ~AudioTap() = default;

    /** Any thread: whether the tap is there at all (it may come and go). The network thread
        looks at it every cycle only while it is.
    */
    virtual bool isActive() const noexcept = 0;

    /** Network thread, every cycle while active; nowMs on the high-resolution millisecond counter. */
    virtual bool wantsAudio (double nowMs) = 0;

    /** Network thread: interleaved frames just taken from the ring, in order. */
    virtual void takeAudio (const float* interleaved, int frames, int channels, double sampleRate, double nowMs) = 0;
};
