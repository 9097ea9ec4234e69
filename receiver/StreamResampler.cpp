#include "StreamResampler.h"

namespace
{
    constexpr int channels = 2;
    constexpr double ratioFilterOutputs = 50.0;       // each ratio change smoothed over some fifty outputs' worth
    constexpr unsigned int primeOutputs = 1u << 16;   // room for whatever priming makes, thrown away
}

StreamResampler::StreamResampler (double streamRate, double deviceRate) noexcept
    : playable (resampler.setup (deviceRate / streamRate, channels, filterLength) == 0)
{
    resampler.set_rrfilt (ratioFilterOutputs);
}

void StreamResampler::prime() noexcept
{
    resampler.reset();
    resampler.inp_count = (unsigned int) (resampler.inpsize() / 2 - 1);
    resampler.inp_data = nullptr;
    resampler.out_count = primeOutputs;
    resampler.out_data = nullptr;
    resampler.process();
}

StreamResampler::Step StreamResampler::process (const float* input, int inputFrames, float* output, int outputFrames) noexcept
{
    resampler.inp_count = (unsigned int) inputFrames;
    resampler.inp_data = const_cast<float*> (input);
    resampler.out_count = (unsigned int) outputFrames;
    resampler.out_data = output;
    resampler.process();
    return { inputFrames - (int) resampler.inp_count, outputFrames - (int) resampler.out_count };
}
