#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

/** The encoded stream on its way to the server: whole MP3 frames, in the order they were made,
    bounded by the audio they hold. When the server takes less than the mix makes (a slow link,
    a stalled server), the oldest chunks go, counted, so the upload never falls further behind
    than the bound and never holds more memory. The chunk being written stays: the server only
    ever receives whole frames, each of which decodes alone.
*/
class UploadQueue
{
public:
    /** bytesPerSecond: the stream's constant rate, which turns bytes into seconds of audio. */
    UploadQueue (double maxAudioSeconds, double bytesPerSecond);

    /** Appends whole frames; drops the oldest untouched chunks beyond the bound. */
    void push (std::string frames);

    /** Copies up to maxBytes into destination and releases them; returns how many. */
    size_t take (char* destination, size_t maxBytes);

    /** Drops everything queued (counted), as when a new connection starts afresh. */
    void clear();

    bool empty() const noexcept { return queuedBytes == 0; }
    size_t getQueuedBytes() const noexcept { return queuedBytes; }
    double getQueuedSeconds() const noexcept { return (double) queuedBytes / bytesPerSecond; }
    uint64_t getDroppedBytes() const noexcept { return droppedBytes; }
    double getDroppedSeconds() const noexcept { return (double) droppedBytes / bytesPerSecond; }

private:
    void dropFront();

    const double bytesPerSecond;
    const size_t maxBytes;
    std::deque<std::string> chunks;
    size_t frontOffset = 0;   // bytes of the front chunk already taken
    size_t queuedBytes = 0;   // not yet taken
    uint64_t droppedBytes = 0;
};
