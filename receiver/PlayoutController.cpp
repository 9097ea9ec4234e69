#include "PlayoutController.h"

#include <algorithm>

double PlayoutController::update (double error, double measuredDrift, double dt, bool learn) noexcept
{
    // The arrival clock's estimate is already smooth; a slow follower keeps its noise out.
    feedForward += (std::clamp (measuredDrift, -maxDrift, maxDrift) - feedForward) * std::min (1.0, dt / 2.0);

    // Large errors (a start, a new target) are the proportional term's to take up: the integral
    // learns only the drift, so it never winds up and overshoots.
    if (learn)
        integral = std::clamp (integral + ki * std::clamp (error, -maxLearnedError, maxLearnedError) * dt, -maxIntegral, maxIntegral);

    correction = std::clamp (feedForward + kp * error + integral, -maxCorrection, maxCorrection);
    return 1.0 - correction;
}
