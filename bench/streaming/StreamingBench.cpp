// Figures for the audio path and the stream: what processBlock costs against a plain copy of the
// same bytes, the latency from a block's arrival in processBlock to its packet's arrival at a
// phone on loopback, packets and loss at high sample rates, and the network thread's CPU time.
//
// Every processor here listens on a port of its own.

#include <benchmark/benchmark.h>

#include "streaming/AudioRing.h"
#include "plugin/TessivoProcessor.h"
#include "testkit/TestSignal.h"
#include "phonelink/PhoneClient.h"
#include "phonelink/StreamRecorder.h"

#include <algorithm>
#include <fstream>
#include <thread>

namespace
{
    juce::Array<juce::File> threadsOfThisProcess()
    {
        return juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false);
    }

    /** A processor, and the kernel's record of the network thread it started. */
    struct MeasuredProcessor
    {
        MeasuredProcessor()
        {
            for (const auto& t : threadsOfThisProcess())
                if (! before.contains (t))
                    networkThread = t;
        }

        /** CPU time in nanoseconds that the network thread has used so far. */
        double networkThreadCpuNs() const
        {
            return networkThread.getChildFile ("schedstat").loadFileAsString().upToFirstOccurrenceOf (" ", false, false).getDoubleValue();
        }

        juce::Array<juce::File> before = threadsOfThisProcess();
        TessivoProcessor processor { 0 };   // a port of its own
        juce::File networkThread;
    };

    /** A processor with a phone paired and streaming over loopback. */
    struct StreamingSession
    {
        explicit StreamingSession (double rate = 48000.0, int block = 512, int quality = -1)
        {
            processor.prepareToPlay (rate, block);
            phone.setTarget ("127.0.0.1", processor.getUdpPort());
            paired = phone.hello (processor.getSessionId(), processor.getToken().toStdString(), 1000).value_or (false);

            if (paired && quality >= 0)
                paired = phone.configure (processor.getSessionId(), 1, quality, processor.getToken().toStdString(), 1000).has_value();

            phone.startStream();

            for (int i = 0; i < 1000 && processor.getConnectionState() != ConnectionState::Streaming; ++i)
                juce::Thread::sleep (1);
        }

        bool isStreaming() const { return paired && processor.getConnectionState() == ConnectionState::Streaming; }

        MeasuredProcessor measured;
        TessivoProcessor& processor = measured.processor;
        PhoneClient phone { "127.0.0.1" };
        bool paired = false;
    };

    /** The phone's side of a measured stream: a Ping a second to keep it alive, the packets read
        and let go, on a thread of its own until it goes.
    */
    struct PhoneKeepAlive
    {
        explicit PhoneKeepAlive (StreamingSession& s) : session (s), thread ([this] { run(); }) {}

        ~PhoneKeepAlive()
        {
            stop = true;
            thread.join();
        }

        void run()
        {
            auto lastPing = 0.0;

            while (! stop)
            {
                if (juce::Time::getMillisecondCounterHiRes() - lastPing > pingEveryMs)
                {
                    session.phone.send (Protocol::makeSingleByte (Protocol::MessageType::Ping));
                    lastPing = juce::Time::getMillisecondCounterHiRes();
                }

                session.phone.receive (receiveWaitMs);
            }
        }

        static constexpr double pingEveryMs = 1000.0;
        static constexpr int receiveWaitMs = 20;
        StreamingSession& session;
        std::atomic<bool> stop { false };
        std::thread thread;
    };

    juce::AudioBuffer<float> noiseBlock (int channels, int frames)
    {
        juce::AudioBuffer<float> b (channels, frames);
        juce::Random r (1);

        for (int c = 0; c < channels; ++c)
            for (int f = 0; f < frames; ++f)
                b.setSample (c, f, r.nextFloat() - 0.5f);

        return b;
    }

    double percentile (std::vector<double> v, double p)
    {
        if (v.empty())
            return 0.0;

        std::sort (v.begin(), v.end());
        return v[std::min (v.size() - 1, (size_t) std::ceil (p * (double) v.size()) - (p > 0 ? 1 : 0))];
    }

}

//==============================================================================
static void BM_MemcpyOfABlock (benchmark::State& state)
{
    const auto frames = (int) state.range (0);
    std::vector<float> from ((size_t) frames * 2, 0.25f), to ((size_t) frames * 2);

    for (auto _ : state)
    {
        std::memcpy (to.data(), from.data(), to.size() * sizeof (float));
        benchmark::DoNotOptimize (to.data());
        benchmark::ClobberMemory();
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) from.size() * 4);
}

static void BM_ProcessBlockStreamingOff (benchmark::State& state)
{
    TessivoProcessor processor { 0 };   // a port of its own
    processor.prepareToPlay (48000.0, (int) state.range (0));
    auto block = noiseBlock (2, (int) state.range (0));
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        processor.processBlock (block, midi);
        benchmark::ClobberMemory();
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * block.getNumSamples() * 2 * 4);
}

/** While streaming, each block is also copied into the ring. The network thread empties it only
    about ten times faster than real time, so the blocks go in back to back in batches that fit
    the ring; between batches, off the clock, the ring is emptied. The phone keeps the stream
    alive meanwhile.
*/
static void BM_ProcessBlockStreamingOn (benchmark::State& state)
{
    const auto frames = (int) state.range (0);
    StreamingSession session (48000.0, frames);

    if (! session.isStreaming())
    {
        state.SkipWithError ("could not start a stream");
        return;
    }

    const PhoneKeepAlive phone (session);

    auto block = noiseBlock (2, frames);
    juce::MidiBuffer midi;
    const auto blocksPerBatch = 150000 / (frames * 2);
    using Clock = std::chrono::steady_clock;
    bool allWritten = true;

    for (auto _ : state)
    {
        const auto t0 = Clock::now();

        for (int b = 0; b < blocksPerBatch; ++b)
            session.processor.processBlock (block, midi);

        const auto t1 = Clock::now();
        state.SetIterationTime (std::chrono::duration<double> (t1 - t0).count() / blocksPerBatch);

        // Every block of the batch must have reached the ring: the stream is still on.
        allWritten = allWritten && session.processor.getConnectionState() == ConnectionState::Streaming;

        session.processor.setStreaming (true);   // empties the ring before the next batch
        juce::Thread::sleep (15);
    }

    if (! allWritten)
        state.SkipWithError ("the stream stopped during the measurement");

    state.SetBytesProcessed ((int64_t) state.iterations() * frames * 2 * 4);
}

/** The same call at the pace of the sample rate, as a DAW makes it, while the network thread
    sends each packet as its block comes: the call's own duration, median and p99. Back to back
    (above) the network thread reads the ring while the batch is written, which costs the
    writer its caches; at the pace of the audio each block is read once, well after the writer
    has moved on.
*/
static void BM_ProcessBlockStreamingOnInRealTime (benchmark::State& state)
{
    const auto frames = (int) state.range (0);
    constexpr double rate = 48000.0, seconds = 3.0;
    StreamingSession session (rate, frames);

    if (! session.isStreaming())
    {
        state.SkipWithError ("could not start a stream");
        return;
    }

    const PhoneKeepAlive phone (session);

    auto block = noiseBlock (2, frames);
    juce::MidiBuffer midi;
    using Clock = std::chrono::steady_clock;
    std::vector<double> durations;

    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto blocks = (int) (seconds * rate / frames);

        for (int b = 0; b < blocks; ++b)
        {
            const auto due = start + 1000.0 * b * frames / rate;

            while (juce::Time::getMillisecondCounterHiRes() < due)
                std::this_thread::sleep_for (std::chrono::microseconds (50));

            const auto t0 = Clock::now();
            session.processor.processBlock (block, midi);
            durations.push_back (std::chrono::duration<double, std::nano> (Clock::now() - t0).count());
        }

        state.SetIterationTime (percentile (durations, 0.5) * 1.0e-9);
    }

    state.counters["median_ns"] = percentile (durations, 0.5);
    state.counters["p99_ns"] = percentile (durations, 0.99);
}

/** The limit for the call above: the same bytes copied with memcpy into a destination that
    moves through a ring-sized buffer, back to back.
*/
static void BM_MemcpyIntoARing (benchmark::State& state)
{
    const auto frames = (int) state.range (0);
    const auto bytes = (size_t) frames * 2 * sizeof (float);
    std::vector<float> from ((size_t) frames * 2, 0.25f), ring (192000);
    size_t offset = 0;

    for (auto _ : state)
    {
        if (offset + from.size() > ring.size())
            offset = 0;

        std::memcpy (ring.data() + offset, from.data(), bytes);
        benchmark::ClobberMemory();
        offset += from.size();
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) bytes);
}

BENCHMARK (BM_MemcpyOfABlock)->Arg (128)->Arg (512);
BENCHMARK (BM_ProcessBlockStreamingOff)->Arg (128)->Arg (512);
BENCHMARK (BM_ProcessBlockStreamingOn)->Arg (128)->Arg (512)->UseManualTime()->Iterations (150);
BENCHMARK (BM_ProcessBlockStreamingOnInRealTime)->Arg (128)->Arg (512)->UseManualTime()->Iterations (1);
BENCHMARK (BM_MemcpyIntoARing)->Arg (128)->Arg (512);

//==============================================================================
/** Feeds the ramp at the pace of the sample rate on an audio thread, while the phone takes
    the packets; every received frame names itself, so each packet's newest frame is matched to
    the moment its block went into processBlock.
*/
static void BM_EndToEndOnLoopback (benchmark::State& state)
{
    const auto frames = (int) state.range (0);
    const auto rate = (double) state.range (1);
    const auto quality = (int) state.range (2);
    const auto seconds = 3.0;

    StreamingSession session (rate, frames, quality);

    if (! session.isStreaming())
    {
        state.SkipWithError ("could not start a stream");
        return;
    }

    const auto totalBlocks = (size_t) (seconds * rate / frames);
    std::vector<double> fedAt (totalBlocks + 1, 0.0);
    std::atomic<bool> done { false };

    for (auto _ : state)
    {
        std::thread audio ([&] {
            juce::AudioBuffer<float> block (2, frames);
            juce::MidiBuffer midi;
            const auto start = juce::Time::getMillisecondCounterHiRes();

            for (size_t b = 0; b < totalBlocks; ++b)
            {
                const auto due = start + 1000.0 * (double) (b * (size_t) frames) / rate;

                while (juce::Time::getMillisecondCounterHiRes() < due)
                    std::this_thread::sleep_for (std::chrono::microseconds (100));

                for (int c = 0; c < 2; ++c)
                    for (int f = 0; f < frames; ++f)
                        block.setSample (c, f, TestSignal::ramp (b * (size_t) frames + (size_t) f, c));

                fedAt[b] = juce::Time::getMillisecondCounterHiRes();
                session.processor.processBlock (block, midi);
            }

            done = true;
        });

        const auto cpuBefore = session.measured.networkThreadCpuNs();
        const auto wallBefore = juce::Time::getMillisecondCounterHiRes();

        StreamRecorder receiver;
        std::vector<double> latencies;
        double arrivalMs = 0.0;
        auto lastPing = wallBefore;

        // Every frame of the ramp names itself: a packet's newest frame tells which block it
        // came from, and so when that block went into processBlock.
        receiver.onSamples = [&] (const float* samples, int numFrames, int channels, uint32_t) {
            const auto newest = TestSignal::frameOf (samples[(size_t) (numFrames - 1) * (size_t) channels], 0);
            const auto blockIndex = (size_t) newest / (size_t) frames;

            if (newest >= 0 && blockIndex < fedAt.size() && fedAt[blockIndex] > 0.0)
                latencies.push_back (arrivalMs - fedAt[blockIndex]);
        };

        while (! done || juce::Time::getMillisecondCounterHiRes() - receiver.getLastArrivalMs() < 100.0)
        {
            if (juce::Time::getMillisecondCounterHiRes() - lastPing > 2000.0)
            {
                session.phone.send (Protocol::makeSingleByte (Protocol::MessageType::Ping));
                lastPing = juce::Time::getMillisecondCounterHiRes();
            }

            auto d = session.phone.receive (50);

            if (! d.has_value())
            {
                if (done)
                    break;

                continue;
            }

            if (Protocol::typeOf (d->bytes.data(), (int) d->bytes.size()) == Protocol::MessageType::PingReply)
                continue;

            arrivalMs = d->arrivalMs;
            receiver.addPacket (d->bytes.data(), (int) d->bytes.size(), d->arrivalMs);
        }

        audio.join();

        const auto wall = (juce::Time::getMillisecondCounterHiRes() - wallBefore) / 1000.0;
        const auto& stats = receiver.getStats();

        state.counters["latency_p50_ms"] = percentile (latencies, 0.5);
        state.counters["latency_p99_ms"] = percentile (latencies, 0.99);
        state.counters["packets_per_s"] = (double) stats.packets / wall;
        state.counters["lost_packets"] = (double) stats.lostPackets;
        state.counters["bad_packets"] = (double) stats.badPackets;
        state.counters["net_cpu_ms_per_s"] = (session.measured.networkThreadCpuNs() - cpuBefore) / 1.0e6 / wall;
    }
}

// Args: host block size, sample rate, quality (-1: protocol 1).
BENCHMARK (BM_EndToEndOnLoopback)
    ->Args ({ 128, 48000, -1 })
    ->Args ({ 512, 48000, -1 })
    ->Args ({ 512, 48000, 1 })
    ->Args ({ 512, 96000, 1 })
    ->Args ({ 512, 192000, 1 })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();

//==============================================================================
static void BM_NetworkThreadIdle (benchmark::State& state)
{
    auto measured = std::make_unique<MeasuredProcessor>();

    for (auto _ : state)
    {
        const auto cpuBefore = measured->networkThreadCpuNs();
        juce::Thread::sleep (3000);
        const auto used = measured->networkThreadCpuNs() - cpuBefore;
        state.counters["net_cpu_ms_per_s"] = used / 1.0e6 / 3.0;
        state.counters["net_cpu_percent_of_core"] = used / 1.0e7 / 3.0;

        // How soon a request is answered while nothing streams, and how soon the thread leaves.
        PhoneClient phone { "127.0.0.1" };
        phone.setTarget ("127.0.0.1", measured->processor.getUdpPort());
        std::vector<double> answers;

        // As many as one address may ask at once (the budget for strangers).
        for (int i = 0; i < (int) RequestBudget::senderBurst; ++i)
        {
            juce::Thread::sleep (50);
            const auto asked = juce::Time::getMillisecondCounterHiRes();

            if (phone.requestInfo (1000).has_value())
                answers.push_back (juce::Time::getMillisecondCounterHiRes() - asked);
        }

        state.counters["answer_ms_p50"] = percentile (answers, 0.5);
        state.counters["answer_ms_max"] = answers.empty() ? 0.0 : *std::max_element (answers.begin(), answers.end());

        const auto stopping = juce::Time::getMillisecondCounterHiRes();
        measured.reset();
        state.counters["destroy_ms"] = juce::Time::getMillisecondCounterHiRes() - stopping;
    }
}

BENCHMARK (BM_NetworkThreadIdle)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI libraryInitialiser;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

/** The ring alone: the interleaving copy that streaming adds to each block. */
static void BM_RingWriteOnly (benchmark::State& state)
{
    const auto frames = (int) state.range (0);
    AudioRing ring;
    auto block = noiseBlock (2, frames);
    const auto blocksPerBatch = 150000 / (frames * 2);
    int inBatch = 0;

    for (auto _ : state)
    {
        ring.writeBlock (block.getArrayOfReadPointers(), 2, frames);

        if (++inBatch == blocksPerBatch)
        {
            state.PauseTiming();
            ring.discardAll();
            inBatch = 0;
            state.ResumeTiming();
        }
    }
}

BENCHMARK (BM_RingWriteOnly)->Arg (128)->Arg (512);
