#pragma once

#include <bitset>
#include <cstdint>

/** The books of a packet stream numbered by a 32-bit sequence: which numbers arrived, in what
    order, and which never did. A number counts as lost only once it has fallen a whole window
    behind the newest one (or the stream ends), so packets that merely arrive out of order are
    counted as reordered, never as lost.
*/
class SequenceTracker
{
public:
    static constexpr int window = 1024, restartDistance = 8;

    enum class Arrival
    {
        first,
        inOrder,
        ahead,
        reordered,
        duplicate,
        restart
    };

    Arrival add (uint32_t sequence) noexcept;

    /** Counts the numbers still missing below the newest as lost: the stream has ended. */
    void finish() noexcept;

    void reset() noexcept { *this = SequenceTracker(); }

    struct Counts
    {
        long long received = 0, lost = 0, reordered = 0, duplicates = 0, restarts = 0;
    };

    const Counts& getCounts() const noexcept { return counts; }

    /** Numbers missing within the window: lost unless they still come. */
    int getPending() const noexcept;

    uint32_t getNewest() const noexcept { return newest; }

private:
    void advanceTo (uint32_t sequence) noexcept;

    std::bitset<window> seen;
    uint32_t newest = 0, first = 0;
    bool started = false;
    bool firstInWindow = false;   // a number before the first is a straggler, not a copy
    Counts counts;
};
