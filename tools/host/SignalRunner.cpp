#include "SignalRunner.h"

#include <chrono>
#include <limits>
#include <thread>

SignalRunner::SignalRunner (juce::AudioPluginInstance& p, SignalSource& s, const Options& o)
    : plugin (p), source (s), options (o)
{
    block.setSize (options.channels, options.blockSize);
    original.setSize (options.channels, options.blockSize);

    if (options.onsetLog != juce::File())
    {
        options.onsetLog.deleteFile();
        onsets = options.onsetLog.createOutputStream();
    }

    if (options.blockLog != juce::File())
    {
        options.blockLog.deleteFile();
        blocks = options.blockLog.createOutputStream();
    }
}

void SignalRunner::processOne (int frames)
{
    block.setSize (options.channels, frames, false, false, true);
    source.fill (block);
    original.makeCopyOf (block, true);

    const auto fedAt = juce::Time::getMillisecondCounterHiRes();
    plugin.processBlock (block, midi);

    if (blocks != nullptr)
    {
        *blocks << result.frames << " " << juce::String (fedAt, 3) << "\n";

        if (fedAt - lastBlockFlush > 500.0)
        {
            blocks->flush();
            lastBlockFlush = fedAt;
        }
    }

    if (onsets != nullptr)
    {
        // Once a second at most; flushed at once so that a phone can read it while we run.
        for (auto frame : source.onsetsWithin (result.frames, frames))
        {
            *onsets << "onset frame=" << frame << " ms=" << juce::String (fedAt, 3) << "\n";
            onsets->flush();
        }
    }

    bool same = true;

    for (int c = 0; c < options.channels; ++c)
    {
        const auto* out = block.getReadPointer (c);
        same = same && std::memcmp (out, original.getReadPointer (c), sizeof (float) * (size_t) frames) == 0;

        for (int i = 0; i < frames; ++i)
            if (! std::isfinite (out[i]))
                ++result.nonFiniteSamples;
    }

    if (! same)
        ++result.mismatchedBlocks;

    ++result.blocks;
    result.frames += frames;
}

void SignalRunner::runBlocks (const std::atomic<bool>& stop)
{
    const auto totalFrames = options.seconds > 0.0 ? (juce::int64) (options.seconds * options.sampleRate)
                                                   : std::numeric_limits<juce::int64>::max();
    const auto start = juce::Time::getMillisecondCounterHiRes();

    while (result.frames < totalFrames && ! stop.load())
    {
        auto frames = options.varyBlockSizes ? 1 + random.nextInt (options.blockSize) : options.blockSize;
        frames = (int) juce::jmin ((juce::int64) frames, totalFrames - result.frames);

        if (options.realtime && options.deviceFrames)
        {
            // Due when the device's clock, run drift ppm fast, has played the frames so far.
            const auto speed = 1.0 + options.driftPpm * 1.0e-6;

            // Woken when due, not at the next millisecond: a sender's blocks leave on its
            // device's time.
            for (auto ahead = (double) result.frames - options.deviceFrames() * speed; ahead > 0.0 && ! stop.load();
                 ahead = (double) result.frames - options.deviceFrames() * speed)
                std::this_thread::sleep_for (std::chrono::microseconds (juce::jlimit (20, 1000, (int) (1.0e6 * ahead / (speed * options.sampleRate)))));
        }
        else if (options.realtime)
        {
            // A block is due once the previous one has been played, by a clock that may run
            // off the machine's as an audio interface's crystal does.
            const auto due = start + 1000.0 * (double) result.frames / (options.sampleRate * (1.0 + options.driftPpm * 1.0e-6));
            auto now = juce::Time::getMillisecondCounterHiRes();

            if (now - due > 1000.0 * options.blockSize / options.sampleRate)
                ++result.lateBlocks;

            // Woken when due, as by an audio device's interrupt: not up to a millisecond early or
            // late, which a sleep of whole milliseconds would make of it.
            for (; due > now && ! stop.load(); now = juce::Time::getMillisecondCounterHiRes())
                std::this_thread::sleep_for (std::chrono::microseconds (juce::jlimit (20, 1000, (int) (1000.0 * (due - now)))));
        }

        processOne (frames);
    }

    if (onsets != nullptr)
        onsets->flush();

    if (blocks != nullptr)
        blocks->flush();
}

SignalRunner::Result SignalRunner::run (const std::atomic<bool>& stop)
{
    start (stop);

    while (! isFinished())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    return finish();
}

void SignalRunner::start (const std::atomic<bool>& stop)
{
    plugin.prepareToPlay (options.sampleRate, options.blockSize);

    if (! options.realtime)
    {
        runBlocks (stop);
        finished = true;
        return;
    }

    struct AudioThread final : juce::Thread
    {
        AudioThread (SignalRunner& r, const std::atomic<bool>& s) : juce::Thread ("tessivo-host audio"), runner (r), stop (s) {}

        void run() override
        {
            runner.runBlocks (stop);
            runner.finished = true;
        }

        SignalRunner& runner;
        const std::atomic<bool>& stop;
    };

    audioThread = std::make_unique<AudioThread> (*this, stop);

    if (! audioThread->startRealtimeThread (juce::Thread::RealtimeOptions { 8, 0 }))
        audioThread->startThread (juce::Thread::Priority::highest);
}

SignalRunner::Result SignalRunner::finish()
{
    if (audioThread != nullptr)
        audioThread->stopThread (-1);

    plugin.releaseResources();
    return result;
}
