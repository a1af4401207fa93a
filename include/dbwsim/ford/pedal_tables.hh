#ifndef DBWSIM_FORD_PEDAL_TABLES_HH_
#define DBWSIM_FORD_PEDAL_TABLES_HH_

#include <array>
#include <cstddef>

#include "dbwsim/platform/pedal_tables.hh"

namespace dbwsim {
namespace ford {

/// Brake pedal table of the Ford dialect: pedal position (fraction of travel) against total
/// brake torque (N·m). 0.15 is the pedal at rest, 0.33 at full travel.
constexpr std::size_t kBrakeTableSize = 12;
constexpr std::array<float, kBrakeTableSize> kBrakeTablePedal = {
    0.150f, 0.175f, 0.184f, 0.208f, 0.211f, 0.234f, 0.246f, 0.283f, 0.305f, 0.323f, 0.326f, 0.330f};
constexpr std::array<float, kBrakeTableSize> kBrakeTableTorque = {
    0.0f, 0.0f, 4.0f, 108.0f, 519.0f, 521.0f, 816.0f, 1832.0f, 2612.0f, 3316.0f, 3412.0f, 3412.0f};

/// Throttle pedal table: pedal position against throttle fraction (0..1).
constexpr std::size_t kThrottleTableSize = 4;
constexpr std::array<float, kThrottleTableSize> kThrottleTablePedal = {0.150f, 0.165f, 0.166f,
                                                                       0.800f};
constexpr std::array<float, kThrottleTableSize> kThrottleTableThrottle = {0.0f, 0.001f, 0.02f,
                                                                          1.0f};

constexpr float kBrakePedalRest = 0.15f;
constexpr float kBrakePedalFull = 0.33f;
constexpr float kBrakeTorqueMax = 3412.0f;
constexpr float kThrottlePedalRest = 0.15f;
constexpr float kThrottlePedalFull = 0.8f;

/// Piecewise-linear look-up in single precision. Finds the smallest i in 1..n-1 with
/// x[i] > v (strictly); returns 0 when there is none (also for n < 2). Otherwise interpolates
/// between points i-1 and i, or returns the midpoint of y[i-1] and y[i] when the two x values
/// are within 1e-6 of each other. Either column of a table may serve as x.
float tableLookup(const float* x, const float* y, std::size_t n, float v);

/// Brake pedal position -> brake torque (N·m): 0 at or below rest, 3412 at or above full
/// travel, table look-up in between.
float pedalToTorque(float pedal);

/// Brake torque (N·m) -> brake pedal position: 0.15 at or below 0, 0.33 at or above 3412,
/// table look-up in between.
float torqueToPedal(float torque);

/// Throttle pedal position -> throttle fraction: 0 at or below 0.15, 1 at or above 0.8.
float pedalToThrottle(float pedal);

/// Throttle fraction -> throttle pedal position: 0.15 at or below 0, 0.8 at or above 1.
float throttleToPedal(float throttle);

/// The dialect's tables as the platform definitions and the shared platform use them.
inline constexpr PedalTables kPedalTables{pedalToTorque,   torqueToPedal,   pedalToThrottle,
                                          throttleToPedal, kBrakePedalRest, kThrottlePedalRest,
                                          kBrakePedalFull, kBrakeTorqueMax};

}  // namespace ford
}  // namespace dbwsim

#endif  // DBWSIM_FORD_PEDAL_TABLES_HH_
