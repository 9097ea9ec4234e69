#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/** Listeners of a streaming server's mount, as media players open it: a plain HTTP GET each,
    then whatever comes. Any number of them on one thread and one event loop (a light client:
    no decoding, only bytes counted), and the first few keep what they got with when each piece
    came, for a decoder to check.
*/
class StreamListeners
{
public:
    /** count listeners of http://127.0.0.1:port/mount; keep: how many of them keep the bytes. */
    StreamListeners (int port, const std::string& mount, int count, int keep = 1);
    ~StreamListeners();

    /** Listeners whose server answered 200 and sent audio since. */
    int getPlaying() const noexcept { return playing.load(); }
    int getEnded() const noexcept { return ended.load(); }
    uint64_t getTotalBytes() const noexcept { return totalBytes.load(); }

    struct Piece
    {
        double arrivedMs = 0.0;   // monotonic (steady_clock)
        std::string bytes;
    };

    /** What a keeping listener received so far, as it came (the answer's head taken off). */
    std::vector<Piece> received (int listener) const;
    std::string body (int listener) const;

    /** The least bytes any listener received (the slowest). */
    uint64_t leastBytes() const;

    void close();

private:
    struct Listener;
    class Loop;

    // Before the loop, whose thread counts in them from its first moment.
    std::atomic<int> playing { 0 }, ended { 0 };
    std::atomic<uint64_t> totalBytes { 0 };
    std::unique_ptr<Loop> loop;
};
