#ifndef DBWSIM_FCA_FRAME_TABLES_HH_
#define DBWSIM_FCA_FRAME_TABLES_HH_

// The FCA DBW frames (WK2 and RU) as data. Where a frame has the Ford layout its Ford table is
// used as it is; the tables here are the FCA ones: the brake command of each platform, the
// steering command without a clear bit, the steering report with a signed speed, the brake report
// without a brake-on-off bit and the FCA BrakeInfoReport. Neither platform has inertial or position
// frames.

#include "dbwsim/can/frame_table.hh"
#include "dbwsim/fca/frames.hh"
#include "dbwsim/ford/frame_tables.hh"

namespace dbwsim {
namespace fca {
namespace tables {

using can::bind;
using can::flagField;
using can::signedField;
using can::unsignedField;
using can::ValueName;
using ford::tables::cmd;
using ford::tables::report;

/// Bit 17 (the Ford clear request) is not read in this dialect.
inline constexpr auto kSteeringCmd = can::layout(
    bind(&ford::SteeringCmd::angle_cmd, signedField("angle_cmd", 0, 16).scaled(0.1, "deg", 1)),
    bind(&ford::SteeringCmd::enable, flagField("enable", 16)),
    bind(&ford::SteeringCmd::ignore, flagField("ignore", 18)),
    bind(&ford::SteeringCmd::angle_velocity,
         unsignedField("angle_velocity", 24, 8).scaled(2.0, "deg/s", 0)));

/// The Ford layout with speed as a signed field; the Ford record holds its 0..32767 counts.
inline constexpr auto kSteeringReport = can::layout(
    bind(&ford::SteeringReport::angle, signedField("angle", 0, 16).scaled(0.1, "deg", 1)),
    bind(&ford::SteeringReport::angle_cmd,
         signedField("angle_cmd", 16, 15).scaled(0.1, "deg", 1).saturating()),
    bind(&ford::SteeringReport::speed, signedField("speed", 32, 16)
                                           .scaled(0.01, "km/h", 2)
                                           .saturating()
                                           .note("magnitude, never negative")),
    bind(&ford::SteeringReport::enabled, flagField("enabled", 56)),
    bind(&ford::SteeringReport::override, flagField("override", 57)),
    bind(&ford::SteeringReport::timeout, flagField("timeout", 63)));

inline constexpr auto kBrakeReport = can::layout(
    bind(&ford::BrakeReport::pedal_input, ford::tables::pedalField("pedal_input", 0)),
    bind(&ford::BrakeReport::pedal_cmd, ford::tables::pedalField("pedal_cmd", 16)),
    bind(&ford::BrakeReport::pedal_output, ford::tables::pedalField("pedal_output", 32)),
    bind(&ford::BrakeReport::enabled, flagField("enabled", 56)),
    bind(&ford::BrakeReport::override, flagField("override", 57)),
    bind(&ford::BrakeReport::timeout, flagField("timeout", 63)));

inline constexpr auto kBrakeInfoReport = can::layout(
    bind(&BrakeInfoReport::brake_torque, ford::tables::brakeTorqueField("brake_torque", 0)),
    bind(&BrakeInfoReport::brake_torque_copy,
         ford::tables::brakeTorqueField("brake_torque_copy", 12)),
    bind(&BrakeInfoReport::brake_torque_ratio,
         unsignedField("brake_torque_ratio", 24, 8)
             .scaled(0.4, "", 1)
             .saturating()
             .note("brake torque as a multiple of the full 6888 Nm, 0.4 per count")),
    bind(&BrakeInfoReport::stationary, flagField("stationary", 43)));

/// The frames both FCA platforms speak after the brake command, in identifier order (the Kiv
/// frames included).
inline constexpr std::array<can::FrameSpec, 15> kCommonFrames = {{
    report("BrakeReport", ford::kIdBrakeReport, 8, kBrakeReport.signals),
    cmd("ThrottleCmd", ford::kIdThrottleCmd, ford::tables::kThrottleCmd.signals),
    report("ThrottleReport", ford::kIdThrottleReport, 8, ford::tables::kThrottleReport.signals),
    cmd("SteeringCmd", ford::kIdSteeringCmd, kSteeringCmd.signals),
    report("SteeringReport", ford::kIdSteeringReport, 8, kSteeringReport.signals),
    cmd("GearCmd", ford::kIdGearCmd, ford::tables::kGearCmd.signals),
    report("GearReport", ford::kIdGearReport, 2, ford::tables::kGearReport.signals),
    cmd("MiscCmd", ford::kIdMiscCmd, ford::tables::kMiscCmd.signals),
    report("Misc1Report", ford::kIdMisc1Report, kMisc1ReportDlc,
           ford::tables::kMisc1Report.signals),
    report("WheelSpeedReport", ford::kIdWheelSpeedReport, 8,
           ford::tables::kWheelSpeedReport.signals),
    report("BrakeInfoReport", ford::kIdBrakeInfoReport, 8, kBrakeInfoReport.signals),
    kiv::kCmdFrame,
    kiv::kCfgFrame,
    kiv::kReportFrame,
    report("VersionReport", ford::kIdVersionReport, 8, ford::tables::kVersionReport.signals),
}};

}  // namespace tables
}  // namespace fca
}  // namespace dbwsim

#endif  // DBWSIM_FCA_FRAME_TABLES_HH_
