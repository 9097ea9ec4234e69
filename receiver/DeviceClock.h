#pragma once

/** Time as the audio device keeps it: from one callback to the next it advances by the block the
    device played, whatever this machine's clock says, except across a stall, which counts for as
    long as it lasted (and the callbacks that then come at once to catch up count for nothing).

    The sender's packets are placed on this time line, not on the machine's monotonic clock: a
    device whose pace wanders against the machine (a timer-driven server under load) then takes
    the sender's arrivals with it when both run off one clock, and what the buffer holds is
    measured as the device will play it. The device's own stalls still show at once as the time
    they took, as on the monotonic clock.

    Times are seconds; the line starts at the monotonic time of the first callback.
*/
class DeviceClock
{
public:
    /** A callback at monotonic time nowSeconds; blockSeconds: what the previous one played. Returns how
        long the device stalled before it (0 when it came in time, give or take its ordinary
        unevenness).
    */
    double callback (double nowSeconds, double blockSeconds) noexcept;

    /** This callback's time on the device's line. */
    double getTime() const noexcept { return time; }

    /** A monotonic instant since the last callback (or a little before it), on the device's line. */
    double at (double t) const noexcept { return started ? time + (t - lastCallback) : t; }

private:
    bool started = false;
    double time = 0.0, lastCallback = 0.0;
    double catchUp = 0.0;   // of the last stall, what quick callbacks may still make up
};
