#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

/** The mix handed from the thread that has it (the plug-in's network thread, the bridge's loop)
    to the sender's own thread: one writer, one reader, no lock and no allocation after
    construction, so the writer never waits for the sender whatever the server does.

    Each piece keeps its format (channels, rate) beside its samples. A piece that does not fit
    is dropped whole and counted; the sender's thread empties the fifo every few milliseconds,
    so only a sender that stopped running fills it.
*/
class PcmFifo
{
public:
    explicit PcmFifo (size_t capacitySamples = defaultCapacitySamples);

    struct Piece
    {
        int channels = 0, sampleRate = 0, frames = 0;
        const float* samples = nullptr;   // frames * channels, interleaved; valid until the next pop
    };

    /** Writer: appends one piece, or drops it whole (counted) when there is no room. */
    bool push (const float* interleaved, int frames, int channels, int sampleRate) noexcept;

    /** Reader: the oldest piece, copied out; false when there is none. */
    bool pop (Piece& piece);

    uint64_t getDroppedFrames() const noexcept { return droppedFrames.load(); }

    // Half a second of 384 kHz stereo: far more than the sender's thread leaves unread.
    static constexpr size_t defaultCapacitySamples = 1u << 19;
    static constexpr int headerSamples = 3;

private:
    std::vector<float> ring;
    std::vector<float> scratch;                        // reader only
    std::atomic<uint64_t> written { 0 }, read { 0 };   // in samples, never wrapping
    std::atomic<uint64_t> droppedFrames { 0 };
};
