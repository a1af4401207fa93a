#include "dbwsim/fca/pedal_tables.hh"

#include "dbwsim/ford/pedal_tables.hh"

namespace dbwsim {
namespace fca {

namespace {

// Look-up from column x to column y, with the input clamped to the first and last x first.
template <std::size_t N>
float clampedLookup(const std::array<float, N>& x, const std::array<float, N>& y, float v) {
  if (v <= x.front()) return y.front();
  if (v >= x.back()) return y.back();
  return ford::tableLookup(x.data(), y.data(), N, v);
}

}  // namespace

float pedalToTorque(float pedal) {
  return clampedLookup(kBrakeTablePedal, kBrakeTableTorque, pedal);
}

float torqueToPedal(float torque) {
  return clampedLookup(kBrakeTableTorque, kBrakeTablePedal, torque);
}

float pedalToThrottle(float pedal) {
  return clampedLookup(kThrottleTablePedal, kThrottleTableThrottle, pedal);
}

float throttleToPedal(float throttle) {
  return clampedLookup(kThrottleTableThrottle, kThrottleTablePedal, throttle);
}

}  // namespace fca
}  // namespace dbwsim
