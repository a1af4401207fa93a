/*
 * Maps brake pedal position to brake torque and throttle pedal position to throttle fraction, and
 * back again, using the same piecewise-linear tables searched in either direction. Each mapping
 * handles inputs at or past the rest and full ends directly and interpolates with tableLookup only
 * in between.
 */
#include "dbwsim/ford/pedal_tables.hh"

#include <cmath>

namespace dbwsim {
namespace ford {

// Needs x in ascending order. It finds the first x[i] above v and interpolates between points i-1
// and i: with x={0,1}, y={0,10} and v=0.25 it returns 2.5.
float tableLookup(const float* x, const float* y, std::size_t n, float v) {
  for (std::size_t i = 1; i < n; ++i) {
    if (x[i] > v) {
      const float dx = x[i] - x[i - 1];
      const float dy = y[i] - y[i - 1];
      // Near-duplicate x points would divide by almost zero, so the midpoint of the two y values
      // is returned instead.
      if (std::fabs(dx) <= 1e-6f) {
        return y[i - 1] + 0.5f * dy;
      }
      return y[i - 1] + (v - x[i - 1]) * dy / dx;
    }
  }
  // Reached when no point after the first lies above v, which includes n below 2.
  return 0.0f;
}

float pedalToTorque(float pedal) {
  if (pedal <= kBrakePedalRest) return 0.0f;
  if (pedal >= kBrakePedalFull) return kBrakeTorqueMax;
  return tableLookup(kBrakeTablePedal.data(), kBrakeTableTorque.data(), kBrakeTableSize, pedal);
}

float torqueToPedal(float torque) {
  if (torque <= 0.0f) return kBrakePedalRest;
  if (torque >= kBrakeTorqueMax) return kBrakePedalFull;
  // The inverse swaps the columns, so the torque column must also rise for the search to work.
  return tableLookup(kBrakeTableTorque.data(), kBrakeTablePedal.data(), kBrakeTableSize, torque);
}

float pedalToThrottle(float pedal) {
  if (pedal <= kThrottlePedalRest) return 0.0f;
  if (pedal >= kThrottlePedalFull) return 1.0f;
  return tableLookup(kThrottleTablePedal.data(), kThrottleTableThrottle.data(), kThrottleTableSize,
                     pedal);
}

float throttleToPedal(float throttle) {
  if (throttle <= 0.0f) return kThrottlePedalRest;
  if (throttle >= 1.0f) return kThrottlePedalFull;
  return tableLookup(kThrottleTableThrottle.data(), kThrottleTablePedal.data(), kThrottleTableSize,
                     throttle);
}

}  // namespace ford
}  // namespace dbwsim
