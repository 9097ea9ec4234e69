#pragma once

#include "AudioTap.h"

/** Two taps as one, for the session's one tap: the mix to browsers and to a streaming server at
    once, each taking it only while it wants it.
*/
class AudioTapPair final : public AudioTap
{
public:
    AudioTapPair (AudioTap& first, AudioTap& second) noexcept : a (first), b (second) {}

    bool isActive() const noexcept override;
    bool wantsAudio (double nowMs) override;
    void takeAudio (const float* interleaved, int frames, int channels, double sampleRate, double nowMs) override;

private:
    AudioTap& a;
    AudioTap& b;
    bool aWants = false, bWants = false;   // network thread only
};
