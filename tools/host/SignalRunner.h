#pragma once

#include "SignalSource.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** Feeds a signal through a hosted plug-in block by block, either as fast as possible or at the
    pace of the sample rate on an audio thread of its own, and checks that every block comes
    back untouched.
*/
class SignalRunner
{
public:
    struct Options
    {
        double sampleRate = 48000.0;
        int blockSize = 512;
        int channels = 2;
        double seconds = 1.0;   // 0: until stop is set
        bool realtime = false;
        bool varyBlockSizes = false;   // random sizes from 1 to blockSize
        juce::File onsetLog;           // bursts: where each onset's block was fed, for latency
        double driftPpm = 0.0;         // real time: this far off the machine's clock
        juce::File blockLog;           // real time: when each block was fed

        /** Real time: frames elapsed on the clock to follow, when not this machine's. */
        std::function<double()> deviceFrames;
    };

    struct Result
    {
        juce::int64 blocks = 0, frames = 0, mismatchedBlocks = 0, nonFiniteSamples = 0, lateBlocks = 0;

        bool ok() const { return blocks > 0 && mismatchedBlocks == 0 && nonFiniteSamples == 0; }
    };

    SignalRunner (juce::AudioPluginInstance& plugin, SignalSource& source, const Options& options);

    /** Runs to the end (or until stop is set), on the calling thread. */
    Result run (const std::atomic<bool>& stop);

    /** Real time: starts the audio thread and returns; the caller keeps the message thread
        going (an open editor needs it) until isFinished, then collects the result.
    */
    void start (const std::atomic<bool>& stop);
    bool isFinished() const { return finished.load(); }
    Result finish();

private:
    void runBlocks (const std::atomic<bool>& stop);
    void processOne (int frames);

    juce::AudioPluginInstance& plugin;
    SignalSource& source;
    Options options;
    Result result;
    juce::AudioBuffer<float> block, original;
    juce::MidiBuffer midi;
    juce::Random random { 99 };
    std::unique_ptr<juce::FileOutputStream> onsets, blocks;
    double lastBlockFlush = 0.0;
    std::atomic<bool> finished { false };
    std::unique_ptr<juce::Thread> audioThread;
};
