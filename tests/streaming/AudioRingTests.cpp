#include <gtest/gtest.h>

#include "streaming/AudioRing.h"

#include <thread>

namespace
{
    /** A planar block whose every sample names its frame and channel. */
    struct Block
    {
        Block (int channels, int frames, int firstFrame = 0, int stride = 2)
            : data ((size_t) channels, std::vector<float> ((size_t) frames))
        {
            for (int c = 0; c < channels; ++c)
            {
                for (int f = 0; f < frames; ++f)
                    data[(size_t) c][(size_t) f] = valueOf (firstFrame + f, c, stride);

                pointers.push_back (data[(size_t) c].data());
            }
        }

        /** Distinct for up to stride channels; exact in a float below 2^24 / stride frames. */
        static float valueOf (int frame, int channel, int stride = 2) { return (float) (frame * stride + channel); }

        std::vector<std::vector<float>> data;
        std::vector<const float*> pointers;
    };

    std::vector<float> readAll (AudioRing& ring)
    {
        std::vector<float> out ((size_t) ring.getNumReady());
        ring.read (out.data(), (int) out.size());
        return out;
    }
}

TEST (AudioRing, WritesInterleavedFrameByFrame)
{
    AudioRing ring;
    Block block (2, 512);
    ASSERT_TRUE (ring.writeBlock (block.pointers.data(), 2, 512));

    const auto samples = readAll (ring);
    ASSERT_EQ (samples.size(), 1024u);

    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ (samples[(size_t) i], Block::valueOf (i / 2, i % 2)) << i;
}

TEST (AudioRing, EmptyBlocksWriteNothing)
{
    AudioRing ring;
    Block block (2, 16);
    EXPECT_TRUE (ring.writeBlock (block.pointers.data(), 2, 0));
    EXPECT_TRUE (ring.writeBlock (block.pointers.data(), 0, 16));
    EXPECT_TRUE (ring.writeBlock (nullptr, 0, 0));
    EXPECT_EQ (ring.getNumReady(), 0);
}

TEST (AudioRing, ABlockThatDoesNotFitIsDroppedWhole)
{
    AudioRing ring;

    // 96000 stereo frames are 192000 samples: one more than the ring can ever hold.
    Block huge (2, 96000);
    EXPECT_FALSE (ring.writeBlock (huge.pointers.data(), 2, 96000));
    EXPECT_EQ (ring.getNumReady(), 0);

    Block block (2, 1000);
    int written = 0;

    while (ring.writeBlock (block.pointers.data(), 2, 1000))
        ++written;

    EXPECT_EQ (written, 95);   // 95 x 2000 samples fit in 191999
    EXPECT_EQ (ring.getNumReady(), 190000);
    EXPECT_EQ (ring.getFreeSpace(), 1999);

    // Reading makes room again, and the ring wraps around without tearing a block.
    std::vector<float> scratch (1500);
    ring.read (scratch.data(), 1500);
    EXPECT_TRUE (ring.writeBlock (block.pointers.data(), 2, 1000));
}

TEST (AudioRing, WrapsInTheMiddleOfAFrame)
{
    // A one-sample block shifts the positions off the frame grid, so that later blocks of 2 and
    // 5 channels wrap around the end of the ring part-way through a frame.
    for (const auto channels : { 2, 5 })
    {
        AudioRing ring;
        Block one (1, 1);
        ring.writeBlock (one.pointers.data(), 1, 1);
        std::vector<float> scratch (1);
        ring.read (scratch.data(), 1);

        const auto frames = 999;
        const auto perBlock = channels * frames;
        std::vector<float> out ((size_t) perBlock);
        int firstFrame = 0;

        for (int round = 0; round < 2 * AudioRing::capacity / perBlock; ++round)
        {
            Block block (channels, frames, firstFrame, 8);
            ASSERT_TRUE (ring.writeBlock (block.pointers.data(), channels, frames));
            ring.read (out.data(), perBlock);

            for (int i = 0; i < perBlock; ++i)
                ASSERT_EQ (out[(size_t) i], Block::valueOf (firstFrame + i / channels, i % channels, 8))
                    << channels << " channels, round " << round << ", sample " << i;

            firstFrame += frames;
        }
    }
}

TEST (AudioRing, ResetRequestEmptiesBeforeTheNextRead)
{
    AudioRing ring;
    Block block (1, 300);
    ring.writeBlock (block.pointers.data(), 1, 300);

    ring.requestReset();
    ring.writeBlock (block.pointers.data(), 1, 300);
    EXPECT_EQ (ring.getNumReady(), 300);   // only what came before the request is dropped

    ring.requestReset();
    EXPECT_EQ (ring.getNumReady(), 0);

    ring.discardAll();
    EXPECT_EQ (ring.getNumReady(), 0);
}

// One writer, one reader and two threads that keep asking for resets: whatever the reader
// gets must be whole frames, in order, each block starting where its writer began it.
TEST (AudioRing, ConcurrentResetsNeverTearFrames)
{
    constexpr int channels = 2;
    constexpr int framesPerBlock = 333;
    constexpr int blocks = 20000;   // keeps every frame number exact in a float

    AudioRing ring;
    std::atomic<bool> writerDone { false };
    std::atomic<int> resets { 0 };

    std::thread writer ([&] {
        for (int b = 0; b < blocks; ++b)
        {
            Block block (channels, framesPerBlock, b * framesPerBlock);

            while (! ring.writeBlock (block.pointers.data(), channels, framesPerBlock))
                std::this_thread::yield();
        }

        writerDone = true;
    });

    const auto resetter = [&] {
        while (! writerDone)
        {
            ring.requestReset();
            ++resets;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    };

    std::thread resetterA (resetter), resetterB (resetter);

    int lastFrame = -1;
    long long framesRead = 0;
    std::vector<float> chunk;

    const auto readChunk = [&] {
        // Read whole frames only, in uneven amounts.
        const auto ready = ring.getNumReady();
        const auto frames = std::min (ready / channels, 1 + (int) (framesRead % 517));

        if (frames == 0)
            return false;

        chunk.resize ((size_t) (frames * channels));
        ring.read (chunk.data(), (int) chunk.size());

        for (int f = 0; f < frames; ++f)
        {
            const auto left = chunk[(size_t) (f * channels)];
            const auto right = chunk[(size_t) (f * channels + 1)];
            const auto frame = (int) left / 2;

            EXPECT_EQ (left, Block::valueOf (frame, 0));
            EXPECT_EQ (right, Block::valueOf (frame, 1)) << "torn frame";
            EXPECT_GT (frame, lastFrame) << "out of order";

            // After a reset the stream may jump ahead, but only to the start of a block.
            if (frame != lastFrame + 1)
            {
                EXPECT_EQ (frame % framesPerBlock, 0) << "resumed mid-block";
            }

            lastFrame = frame;
        }

        framesRead += frames;
        return true;
    };

    while (! writerDone)
        if (! readChunk())
            std::this_thread::yield();

    writer.join();
    resetterA.join();
    resetterB.join();

    while (readChunk())
    {}

    EXPECT_GT (framesRead, 0);
    EXPECT_GT (resets.load(), 0);
}
