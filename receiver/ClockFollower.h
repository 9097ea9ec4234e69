#pragma once

/** Holds the buffer at its target delay by nudging the resampling ratio: the drift that the
    arrival clock measures (sender against this machine's clock) is fed forward, and a
    proportional and integral loop on the buffer's error takes up the rest: the device's own
    clock against this machine's, and whatever the measurement missed.

    A stall (of the device, or of the sender's clock) leaves an error that is no drift: while
    the caller says so, the proportional term takes it up and the integral learns nothing.
*/
class ClockFollower
{
public:
    void reset() noexcept { integral = feedForward = correction = 0.0; }

    /** error: buffer delay minus target, seconds; measuredDrift: the sender's clock against
        this machine's (relative); slew: how fast the buffer must shrink for the target's own
        moves (relative); dt: seconds since the last update. Returns the relative ratio for the
        resampler (below 1 consumes the input faster).
    */
    double update (double error, double measuredDrift, double slew, double dt, bool learn = true) noexcept;

    /** The sender's clock against the device's, as the loop has settled on it. */
    double driftPpm() const noexcept { return (feedForward + integral) * 1.0e6; }
    double getCorrection() const noexcept { return correction; }

    // Natural frequency 0.25 rad/s, critically damped: drift is taken up within seconds, and
    // a jittery measurement moves the pitch by far less than is audible.
    static constexpr double kp = 0.5, ki = 0.0625;
    static constexpr double maxIntegral = 0.002, maxCorrection = 0.006, maxLearnedError = 0.001, maxDrift = 0.001;

private:
    double integral = 0.0, feedForward = 0.0, correction = 0.0;
};
