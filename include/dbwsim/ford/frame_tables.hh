#ifndef DBWSIM_FORD_FRAME_TABLES_HH_
#define DBWSIM_FORD_FRAME_TABLES_HH_

// The Ford DBW frames (CD4 and P5) as data: every field of every frame once, bound to the
// members of the records in frames.hh. The codecs in frames.hh, the frame describer and the
// DBC files are derived from these tables; the precision rules that turn physical values into
// counts stay in frames.cc.

#include "dbwsim/can/frame_table.hh"
#include "dbwsim/ford/frames.hh"
#include "dbwsim/kiv/kiv_frames.hh"
#include "dbwsim/platform/brake.hh"

namespace dbwsim {
namespace ford {
namespace tables {

using can::bind;
using can::Direction;
using can::flagField;
using can::signedField;
using can::unsignedField;
using can::ValueName;

inline constexpr ValueName kGearNames[] = {{0, "NONE"},    {1, "PARK"},  {2, "REVERSE"},
                                           {3, "NEUTRAL"}, {4, "DRIVE"}, {5, "LOW"}};
inline constexpr ValueName kTurnSignalNames[] = {{0, "NONE"}, {1, "LEFT"}, {2, "RIGHT"}};
inline constexpr ValueName kThrottleCmdTypes[] = {{1, "PEDAL"}, {2, "FRACTION"}};
inline constexpr const char* kThrottleValueNote =
    "raw counts; cmd_type 1: pedal position = value/65535; 2: throttle fraction = value/65535";

/// Brake and throttle commands share one layout; the command types and the reading of the
/// value differ.
template <typename Cmd>
constexpr auto pedalCmdLayout(can::Span<ValueName> types, const char* value_note) {
  return can::layout(bind(&Cmd::cmd_value, unsignedField("cmd_value", 0, 16).note(value_note)),
                     bind(&Cmd::cmd_type, unsignedField("cmd_type", 20, 4).named(types)),
                     bind(&Cmd::enable, flagField("enable", 24)),
                     bind(&Cmd::clear, flagField("clear", 25)),
                     bind(&Cmd::ignore, flagField("ignore", 26)));
}

/// The brake command's bits, for its codec. What its types mean is each platform's own: the
/// platform definitions (dbwsim/platforms/) give its table with their value names and notes.
inline constexpr auto kBrakeCmd = pedalCmdLayout<BrakeCmd>({}, "");
inline constexpr auto kThrottleCmd =
    pedalCmdLayout<ThrottleCmd>(kThrottleCmdTypes, kThrottleValueNote);

inline constexpr auto kSteeringCmd = can::layout(
    bind(&SteeringCmd::angle_cmd, signedField("angle_cmd", 0, 16).scaled(0.1, "deg", 1)),
    bind(&SteeringCmd::enable, flagField("enable", 16)),
    bind(&SteeringCmd::clear, flagField("clear", 17)),
    bind(&SteeringCmd::ignore, flagField("ignore", 18)),
    bind(&SteeringCmd::angle_velocity,
         unsignedField("angle_velocity", 24, 8).scaled(2.0, "deg/s", 0)));

inline constexpr auto kGearCmd =
    can::layout(bind(&GearCmd::gear_cmd, unsignedField("gear_cmd", 0, 3).named(kGearNames)));

inline constexpr auto kMiscCmd = can::layout(bind(
    &MiscCmd::turn_signal_cmd, unsignedField("turn_signal_cmd", 0, 2).named(kTurnSignalNames)));

constexpr can::Signal pedalField(const char* name, unsigned start) {
  return unsignedField(name, start, 16).scaled(1.0 / 65535.0, "", 5);
}

inline constexpr auto kBrakeReport = can::layout(
    bind(&BrakeReport::pedal_input, pedalField("pedal_input", 0)),
    bind(&BrakeReport::pedal_cmd, pedalField("pedal_cmd", 16)),
    bind(&BrakeReport::pedal_output, pedalField("pedal_output", 32)),
    bind(&BrakeReport::boo_output, flagField("boo_output", 50).note("brake-on-off; 0 on P5")),
    bind(&BrakeReport::enabled, flagField("enabled", 56)),
    bind(&BrakeReport::override, flagField("override", 57)),
    bind(&BrakeReport::timeout, flagField("timeout", 63)));

inline constexpr auto kThrottleReport =
    can::layout(bind(&ThrottleReport::pedal_input, pedalField("pedal_input", 0)),
                bind(&ThrottleReport::pedal_cmd, pedalField("pedal_cmd", 16)),
                bind(&ThrottleReport::pedal_output, pedalField("pedal_output", 32)),
                bind(&ThrottleReport::enabled, flagField("enabled", 56)),
                bind(&ThrottleReport::override, flagField("override", 57)),
                bind(&ThrottleReport::timeout, flagField("timeout", 63)));

inline constexpr auto kSteeringReport = can::layout(
    bind(&SteeringReport::angle, signedField("angle", 0, 16).scaled(0.1, "deg", 1)),
    bind(&SteeringReport::angle_cmd,
         signedField("angle_cmd", 16, 15).scaled(0.1, "deg", 1).saturating()),
    bind(&SteeringReport::speed, unsignedField("speed", 32, 16).scaled(0.01, "km/h", 2)),
    bind(&SteeringReport::enabled, flagField("enabled", 56)),
    bind(&SteeringReport::override, flagField("override", 57)),
    bind(&SteeringReport::timeout, flagField("timeout", 63)));

inline constexpr auto kGearReport =
    can::layout(bind(&GearReport::state, unsignedField("state", 0, 3).named(kGearNames)),
                bind(&GearReport::reject, flagField("reject", 3)),
                bind(&GearReport::cmd, unsignedField("cmd", 4, 3).named(kGearNames)));

inline constexpr auto kMisc1Report = can::layout(
    bind(&Misc1Report::turn_signal, unsignedField("turn_signal", 0, 2).named(kTurnSignalNames)));

constexpr can::Signal wheelSpeedField(const char* name, unsigned start) {
  return signedField(name, start, 16).scaled(0.01, "rad/s", 2);
}

inline constexpr auto kWheelSpeedReport =
    can::layout(bind(&WheelSpeedReport::front_left, wheelSpeedField("front_left", 0)),
                bind(&WheelSpeedReport::front_right, wheelSpeedField("front_right", 16)),
                bind(&WheelSpeedReport::rear_left, wheelSpeedField("rear_left", 32)),
                bind(&WheelSpeedReport::rear_right, wheelSpeedField("rear_right", 48)));

/// The fields as sent, 0.01 m/s² per count. The vehicle forms lateral and vertical from its
/// inertial y and z with the sign inverted (accelLateralCounts, accelVerticalCounts); the
/// notes say what a positive value means on the wire.
inline constexpr auto kAccelReport = can::layout(
    bind(&AccelReport::lateral,
         signedField("lateral", 0, 16)
             .scaled(0.01, "m/s^2", 2)
             .note("positive to the left: speed x yaw rate, positive in a left turn driving "
                   "forward; 0 standing level")),
    bind(&AccelReport::longitudinal,
         signedField("longitudinal", 16, 16)
             .scaled(0.01, "m/s^2", 2)
             .note("positive when the speed's magnitude grows (forward or reverse), plus "
                   "gravity along the car's axis (negative facing uphill); 0 standing level")),
    bind(&AccelReport::vertical, signedField("vertical", 32, 16)
                                     .scaled(0.01, "m/s^2", 2)
                                     .note("positive downward: gravity, +9.81 standing level")));

inline constexpr auto kGyroReport = can::layout(
    bind(&GyroReport::roll_rate, signedField("roll_rate", 0, 16).scaled(0.0002, "rad/s", 4)),
    bind(&GyroReport::yaw_rate, signedField("yaw_rate", 16, 16).scaled(0.0002, "rad/s", 4)));

/// One count of a GpsPositionReport coordinate, degrees (1/3,000,000 as the platform has it).
inline constexpr double kGpsCoordinateScale = 3.3333333249174757e-7;

inline constexpr auto kGpsPositionReport =
    can::layout(bind(&GpsPositionReport::latitude,
                     signedField("latitude", 0, 31).scaled(kGpsCoordinateScale, "deg", 7)),
                bind(&GpsPositionReport::latitude_flag, flagField("latitude_flag", 31)),
                bind(&GpsPositionReport::longitude,
                     signedField("longitude", 32, 31).scaled(kGpsCoordinateScale, "deg", 7)),
                bind(&GpsPositionReport::longitude_flag, flagField("longitude_flag", 63)));

inline constexpr auto kGpsAuxReport = can::layout<GpsAuxReport>();

/// One count of GpsHeadingReport's speed, m/s (about one mile per hour).
inline constexpr double kGpsSpeedScale = 0.44699999690055847;

inline constexpr auto kGpsHeadingReport = can::layout(
    bind(&GpsHeadingReport::heading, unsignedField("heading", 16, 16).scaled(0.01, "deg", 2)),
    bind(&GpsHeadingReport::speed, signedField("speed", 32, 8).scaled(kGpsSpeedScale, "m/s", 3)));

constexpr can::Signal brakeTorqueField(const char* name, unsigned start) {
  return unsignedField(name, start, 12).scaled(4.0, "Nm", 0).saturating();
}

inline constexpr auto kBrakeInfoReport = can::layout(
    bind(&BrakeInfoReport::brake_torque, brakeTorqueField("brake_torque", 0)),
    bind(&BrakeInfoReport::stationary, flagField("stationary", 15)),
    bind(&BrakeInfoReport::brake_torque_copy, brakeTorqueField("brake_torque_copy", 16)),
    bind(&BrakeInfoReport::wheel_torque,
         signedField("wheel_torque", 32, 14).scaled(4.0, "Nm", 0).saturating().note("0 on P5")),
    bind(&BrakeInfoReport::longitudinal_accel,
         signedField("longitudinal_accel", 48, 10).scaled(0.035, "m/s^2", 3).note("0 on P5")));

inline constexpr auto kVersionReport =
    can::layout(bind(&VersionReport::module, unsignedField("module", 0, 8)),
                bind(&VersionReport::platform, unsignedField("platform", 8, 8)),
                bind(&VersionReport::major, unsignedField("major", 16, 16)),
                bind(&VersionReport::minor, unsignedField("minor", 32, 16)),
                bind(&VersionReport::build, unsignedField("build", 48, 16)));

// ---------------------------------------------------------------------------------------------
// The frames each platform speaks, in identifier order (the Kiv frames included).

constexpr can::FrameSpec cmd(const char* name, uint32_t id, can::Span<can::Signal> signals) {
  return {name, id, 8, Direction::kCommand, signals, ""};
}
constexpr can::FrameSpec report(const char* name, uint32_t id, uint8_t dlc,
                                can::Span<can::Signal> signals) {
  return {name, id, dlc, Direction::kReport, signals, ""};
}

/// Frames both platforms send and receive between the brake command and the position frames.
inline constexpr std::array<can::FrameSpec, 12> kCommonFrames = {{
    report("BrakeReport", kIdBrakeReport, 8, kBrakeReport.signals),
    cmd("ThrottleCmd", kIdThrottleCmd, kThrottleCmd.signals),
    report("ThrottleReport", kIdThrottleReport, 8, kThrottleReport.signals),
    cmd("SteeringCmd", kIdSteeringCmd, kSteeringCmd.signals),
    report("SteeringReport", kIdSteeringReport, 8, kSteeringReport.signals),
    cmd("GearCmd", kIdGearCmd, kGearCmd.signals),
    report("GearReport", kIdGearReport, 2, kGearReport.signals),
    cmd("MiscCmd", kIdMiscCmd, kMiscCmd.signals),
    report("Misc1Report", kIdMisc1Report, 8, kMisc1Report.signals),
    report("WheelSpeedReport", kIdWheelSpeedReport, 8, kWheelSpeedReport.signals),
    report("AccelReport", kIdAccelReport, 6, kAccelReport.signals),
    report("GyroReport", kIdGyroReport, 4, kGyroReport.signals),
}};

/// The position frames (not sent on every platform of the dialect).
inline constexpr std::array<can::FrameSpec, 3> kPositionFrames = {{
    report("GpsPositionReport", kIdGpsPositionReport, 8, kGpsPositionReport.signals),
    report("GpsAuxReport", kIdGpsAuxReport, 8, kGpsAuxReport.signals),
    report("GpsHeadingReport", kIdGpsHeadingReport, 8, kGpsHeadingReport.signals),
}};

/// Brake information, the Kiv frames and the version report.
inline constexpr std::array<can::FrameSpec, 5> kTailFrames = {{
    report("BrakeInfoReport", kIdBrakeInfoReport, 8, kBrakeInfoReport.signals),
    kiv::kCmdFrame,
    kiv::kCfgFrame,
    kiv::kReportFrame,
    report("VersionReport", kIdVersionReport, 8, kVersionReport.signals),
}};

/// The brake command as one platform reads it: the layout with the platform's command types
/// (`Types`, a BrakeCmdType array) as value names and its note on cmd_value, and its frame.
template <const auto& Types, const char* const& Note>
struct PlatformBrakeCmd {
  static constexpr auto kTypeNames = brakeCmdTypeNames(Types);
  static constexpr auto kLayout = pedalCmdLayout<BrakeCmd>(kTypeNames, Note);
  static constexpr std::array<can::FrameSpec, 1> kFrame = {
      {cmd("BrakeCmd", kIdBrakeCmd, kLayout.signals)}};
};

/// A platform's frame list: its brake command (see PlatformBrakeCmd), then the dialect's lists
/// it speaks, in identifier order.
template <const auto& Types, const char* const& Note, std::size_t... Ns>
constexpr auto platformFrames(const std::array<can::FrameSpec, Ns>&... lists) {
  return can::join(PlatformBrakeCmd<Types, Note>::kFrame, lists...);
}

}  // namespace tables
}  // namespace ford
}  // namespace dbwsim

#endif  // DBWSIM_FORD_FRAME_TABLES_HH_
