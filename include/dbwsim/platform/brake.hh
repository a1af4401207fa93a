#ifndef DBWSIM_PLATFORM_BRAKE_HH_
#define DBWSIM_PLATFORM_BRAKE_HH_

// The brake vocabulary: what a brake quantity is, and what a platform's brake command and brake
// reports mean. One enum and one table per platform (its definition's BrakeMeaning) serve the
// platform's command intake, the frame describer, the DBC value names, the host's command
// encoders and scenario reader, and the Kiv wiring.

#include <cstdint>

#include "dbwsim/can/frame_table.hh"

namespace dbwsim {

/// How a brake setpoint is expressed.
enum class BrakeForm {
  kPedal,     ///< pedal position, fraction of travel 0..1
  kFraction,  ///< fraction 0..1 of the platform's full braking (PlatformDefinition::fullBrake)
  kTorque,    ///< brake torque, N·m (vehicle total)
  kDecel,     ///< deceleration, m/s^2
};
inline constexpr BrakeForm kBrakeForms[] = {BrakeForm::kPedal, BrakeForm::kFraction,
                                            BrakeForm::kTorque, BrakeForm::kDecel};

/// "pedal", "fraction", "torque" or "decel": the word of the scenario files and messages.
inline const char* brakeFormName(BrakeForm form) {
  switch (form) {
    case BrakeForm::kPedal:
      return "pedal";
    case BrakeForm::kFraction:
      return "fraction";
    case BrakeForm::kTorque:
      return "torque";
    case BrakeForm::kDecel:
      return "decel";
  }
  return "?";
}

/// One value of the brake command's cmd_type field as a platform reads it. The value field is
/// scaled by the form: pedal and fraction cmd_value/65535, torque 1 N·m and deceleration
/// 0.001 m/s^2 per count.
struct BrakeCmdType {
  uint8_t type;
  const char* name;  ///< value name in the DBC file
  BrakeForm form;
};

/// The brake command read as a deceleration, shared by the platforms that brake that way: type 2
/// a fraction of the vehicle's maximum deceleration, type 6 m/s^2.
inline constexpr BrakeCmdType kDecelBrakeCmdTypes[] = {
    {2, "DECEL_FRACTION", BrakeForm::kFraction},
    {6, "DECEL", BrakeForm::kDecel},
};
inline constexpr const char* kDecelBrakeValueNote =
    "raw counts; cmd_type 2: deceleration = value/65535 x the vehicle's maximum deceleration; "
    "6: deceleration = value x 0.001 m/s^2";

/// How the brake-on-off signal (BrakeReport boo_output, the base's brake_boo_) is formed.
enum class BrakeOnOff {
  /// Hysteresis on the pedal position (on above 0.22, off below 0.2), reported in boo_output.
  kHysteresis,
  /// A plain threshold without memory (0.5 m/s^2 on a deceleration, 0.225 of pedal travel on a
  /// pedal position or the pedal equivalent of a torque); boo_output is 0.
  kThreshold,
};

/// What BrakeInfoReport (0x074) carries.
enum class BrakeInfoForm {
  kFordDrive,  ///< Ford layout with the held drive torque and the longitudinal acceleration
  kFord,       ///< Ford layout, drive torque and acceleration 0
  kFca,        ///< FCA layout: torque, its copy, the ratio to full torque, stationary
};

/// What a platform's brake command and brake reports mean.
struct BrakeMeaning {
  /// The command types the platform reads; every other type commands no braking.
  can::Span<BrakeCmdType> cmd_types;
  /// The DBC comment on cmd_value.
  const char* value_note;
  BrakeOnOff boo;
  BrakeInfoForm info;

  /// The form of command type `type`; nullptr for a type the platform does not read.
  constexpr const BrakeCmdType* find(uint8_t type) const {
    for (const BrakeCmdType& t : cmd_types) {
      if (t.type == type) return &t;
    }
    return nullptr;
  }
  /// Whether some command type of the platform carries `form`.
  constexpr bool reads(BrakeForm form) const {
    for (const BrakeCmdType& t : cmd_types) {
      if (t.form == form) return true;
    }
    return false;
  }
};

/// The DBC value names of a command type table (name per type), for the frame tables.
template <std::size_t N>
constexpr std::array<can::ValueName, N> brakeCmdTypeNames(const BrakeCmdType (&types)[N]) {
  std::array<can::ValueName, N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = {types[i].type, types[i].name};
  return names;
}

}  // namespace dbwsim

#endif  // DBWSIM_PLATFORM_BRAKE_HH_
