#pragma once

/** Holds the buffer at its target delay by nudging the resampling ratio: a proportional and
    integral loop on the buffer's error. In the steady state the integral is the drift between
    the sender's clock and the device's, which it reports.
*/
class PlayoutController
{
public:
    void reset() noexcept                  { integral = 0.0; correction = 0.0; }

    /** error: buffer delay minus target, seconds; dt: seconds since the last update. Returns the
        relative ratio for the resampler (below 1 consumes the input faster).
    */
    double update (double error, double dt) noexcept;

    double driftPpm() const noexcept       { return integral * 1.0e6; }
    double getCorrection() const noexcept  { return correction; }

    // Natural frequency 0.25 rad/s, critically damped: drift is taken up within seconds, and
    // a jittery measurement moves the pitch by far less than is audible.
    static constexpr double kp = 0.5, ki = 0.0625;
    static constexpr double maxIntegral = 0.002, maxCorrection = 0.004, maxLearnedError = 0.001;

private:
    double integral = 0.0, correction = 0.0;
};
