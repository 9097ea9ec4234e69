#include "SignalRunner.h"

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
}

void SignalRunner::processOne (int frames)
{
    block.setSize (options.channels, frames, false, false, true);
    source.fill (block);
    original.makeCopyOf (block, true);

    const auto fedAt = juce::Time::getMillisecondCounterHiRes();
    plugin.processBlock (block, midi);

    if (onsets != nullptr)
        for (auto frame : source.onsetsWithin (result.frames, frames))
            *onsets << "onset frame=" << frame << " ms=" << juce::String (fedAt, 3) << "\n";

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
    const auto totalFrames = (juce::int64) (options.seconds * options.sampleRate);
    const auto start = juce::Time::getMillisecondCounterHiRes();

    while (result.frames < totalFrames && ! stop.load())
    {
        auto frames = options.varyBlockSizes ? 1 + random.nextInt (options.blockSize) : options.blockSize;
        frames = (int) juce::jmin ((juce::int64) frames, totalFrames - result.frames);

        if (options.realtime)
        {
            // A block is due once the previous one has been played.
            const auto due = start + 1000.0 * (double) result.frames / options.sampleRate;
            const auto now = juce::Time::getMillisecondCounterHiRes();

            if (due > now + 1.0)
                juce::Thread::sleep ((int) (due - now));
            else if (now - due > 1000.0 * options.blockSize / options.sampleRate)
                ++result.lateBlocks;
        }

        processOne (frames);
    }

    if (onsets != nullptr)
        onsets->flush();
}

SignalRunner::Result SignalRunner::run (const std::atomic<bool>& stop)
{
    plugin.prepareToPlay (options.sampleRate, options.blockSize);

    if (! options.realtime)
    {
        runBlocks (stop);
    }
    else
    {
        std::atomic<bool> finished { false };

        juce::Thread::launch ([this, &stop, &finished]
        {
            runBlocks (stop);
            finished = true;
        });

        while (! finished.load())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    plugin.releaseResources();
    return result;
}
