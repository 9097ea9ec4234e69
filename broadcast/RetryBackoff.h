#pragma once

/** How long to wait before the next attempt to reach the server: short at first, doubling up
    to a ceiling, each wait spread by a random share so that many senders cut off at once do not
    come back in step. A connection that held long enough starts the series again.
*/
class RetryBackoff
{
public:
    static constexpr double firstDelayMs = 500.0;
    static constexpr double longestDelayMs = 4000.0;   // a server back is found again within this (plus the spread)
    static constexpr double spread = 0.25;             // each wait is within +-25 % of its step
    static constexpr double stableAfterMs = 10000.0;   // a connection this long resets the series

    /** The wait before the next attempt; random is uniform in [0, 1). */
    double nextDelayMs (double random) noexcept;

    /** A connection was up for upMs: long enough, and the next failure waits the shortest time again. */
    void connectionHeld (double upMs) noexcept;

    void reset() noexcept { step = 0; }
    int getFailures() const noexcept { return step; }

private:
    int step = 0;
};
