#ifndef DBWSIM_FCA_PEDAL_TABLES_HH_
#define DBWSIM_FCA_PEDAL_TABLES_HH_

// Pedal tables of the FCA dialect (WK2 and RU). The look-up rule is the Ford dialect's
// (ford::tableLookup): a value equal to a breakpoint takes that breakpoint's output.

#include <array>
#include <cstddef>

#include "dbwsim/platform/pedal_tables.hh"

namespace dbwsim {
namespace fca {

/// Brake pedal table: pedal position (fraction of travel) against total brake torque (N·m).
/// 0.15 is the pedal at rest, 0.6 at full travel.
constexpr std::size_t kBrakeTableSize = 12;
constexpr std::array<float, kBrakeTableSize> kBrakeTablePedal = {
    0.15f, 0.166f, 0.168f, 0.2f, 0.225f, 0.25f, 0.3f, 0.35f, 0.4f, 0.434f, 0.566f, 0.6f};
constexpr std::array<float, kBrakeTableSize> kBrakeTableTorque = {
    0.0f, 0.0f, 4.0f, 56.0f, 194.0f, 456.0f, 1312.0f, 2352.0f, 3716.0f, 4740.0f, 6888.0f, 6888.0f};

/// Throttle pedal table: pedal position against throttle fraction (0..1).
constexpr std::size_t kThrottleTableSize = 5;
constexpr std::array<float, kThrottleTableSize> kThrottleTablePedal = {0.08f, 0.114f, 0.497f, 0.89f,
                                                                       0.892f};
constexpr std::array<float, kThrottleTableSize> kThrottleTableThrottle = {0.0f, 0.001f, 0.5f,
                                                                          0.998f, 1.0f};

constexpr float kBrakePedalRest = 0.15f;
constexpr float kBrakePedalFull = 0.6f;
constexpr float kBrakeTorqueMax = 6888.0f;
constexpr float kThrottlePedalRest = 0.08f;
constexpr float kThrottlePedalFull = 0.892f;

/// Brake pedal position -> brake torque (N·m): 0 at or below rest, 6888 at or above full
/// travel, table look-up in between.
float pedalToTorque(float pedal);

/// Brake torque (N·m) -> brake pedal position: 0.15 at or below 0, 0.6 at or above 6888,
/// table look-up in between. The result jumps from about 0.566 to 0.6 at the top of the range.
float torqueToPedal(float torque);

/// Throttle pedal position -> throttle fraction: 0 at or below 0.08, 1 at or above 0.892.
float pedalToThrottle(float pedal);

/// Throttle fraction -> throttle pedal position: 0.08 at or below 0, 0.892 at or above 1.
float throttleToPedal(float throttle);

/// The dialect's tables as the platform definitions and the shared platform use them.
inline constexpr PedalTables kPedalTables{pedalToTorque,   torqueToPedal,   pedalToThrottle,
                                          throttleToPedal, kBrakePedalRest, kThrottlePedalRest,
                                          kBrakePedalFull, kBrakeTorqueMax};

}  // namespace fca
}  // namespace dbwsim

#endif  // DBWSIM_FCA_PEDAL_TABLES_HH_
