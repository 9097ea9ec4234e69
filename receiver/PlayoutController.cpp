#include "PlayoutController.h"

#include <algorithm>

double PlayoutController::update (double error, double dt) noexcept
{
    // Large errors (a start, a new target) are the proportional term's to take up: the integral
    // learns only the drift, so it never winds up and overshoots.
    integral = std::clamp (integral + ki * std::clamp (error, -maxLearnedError, maxLearnedError) * dt, -maxIntegral, maxIntegral);
    correction = std::clamp (kp * error + integral, -maxCorrection, maxCorrection);
    return 1.0 - correction;
}
