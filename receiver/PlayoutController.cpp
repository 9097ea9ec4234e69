#include "PlayoutController.h"

#include <algorithm>

double PlayoutController::update (double error, double dt) noexcept
{
    integral = std::clamp (integral + ki * error * dt, -maxIntegral, maxIntegral);
    correction = std::clamp (kp * error + integral, -maxCorrection, maxCorrection);
    return 1.0 - correction;
}
