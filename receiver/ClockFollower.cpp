#include "ClockFollower.h"

#include <algorithm>

double ClockFollower::update (double error, double measuredDrift, double slew, double dt, bool learn) noexcept
{
    // The arrival clock's estimate is already smooth; a slow follower keeps its noise out.
    feedForward += (std::clamp (measuredDrift, -maxDrift, maxDrift) - feedForward) * std::min (1.0, dt / 2.0);

    // Large errors (a start, a new target, a stall) are the proportional term's to take up: the
    // integral learns only near the target, where what is left is drift, so it never winds up.
    if (learn && std::abs (error) < maxLearnedError)
        integral = std::clamp (integral + ki * error * dt, -maxIntegral, maxIntegral);

    correction = std::clamp (feedForward + slew + kp * error + integral, -maxCorrection, maxCorrection);
    return 1.0 - correction;
}
