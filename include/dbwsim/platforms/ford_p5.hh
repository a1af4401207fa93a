#ifndef DBWSIM_PLATFORMS_FORD_P5_HH_
#define DBWSIM_PLATFORMS_FORD_P5_HH_

// The Ford P5 (Ford F-150) platform: everything that is this platform's own.
// The Ford dialect with the brake commanded as a deceleration (a fraction of the vehicle's
// maximum or m/s^2), brake-on-off as a threshold, no position frames, the Kiv report on every
// call and no drive torque or acceleration in BrakeInfoReport.

#include <array>

#include "dbwsim/ford/frame_tables.hh"
#include "dbwsim/ford/pedal_tables.hh"
#include "dbwsim/kiv/kiv_params.hh"
#include "dbwsim/platform/definition.hh"
#include "dbwsim/platform_version.hh"

namespace dbwsim {
namespace platforms {
namespace ford_p5 {

/// How the brake command's cmd_type reads its value; every other type commands no braking.
inline constexpr BrakeCmdType kBrakeCmdTypes[] = {
    {2, "DECEL_FRACTION", BrakeForm::kFraction},
    {6, "DECEL", BrakeForm::kDecel},
};
inline constexpr const char* kBrakeValueNote =
    "raw counts; cmd_type 2: deceleration = value/65535 x the vehicle's maximum deceleration; "
    "6: deceleration = value x 0.001 m/s^2";
inline constexpr auto kBrakeCmdTypeNames = brakeCmdTypeNames(kBrakeCmdTypes);
inline constexpr auto kBrakeCmd =
    ford::tables::pedalCmdLayout<ford::BrakeCmd>(kBrakeCmdTypeNames, kBrakeValueNote);

inline constexpr auto kFrames = can::join(std::array<can::FrameSpec, 1>{{ford::tables::cmd(
                                              "BrakeCmd", ford::kIdBrakeCmd, kBrakeCmd.signals)}},
                                          ford::tables::kCommonFrames, ford::tables::kTailFrames);

}  // namespace ford_p5

inline constexpr PlatformDefinition kFordP5{
    "ford_p5",
    Dialect::kFord,
    static_cast<int32_t>(orvane_dbw_common::P_FORD_P5),
    &ford::kPedalTables,
    {ford_p5::kBrakeCmdTypes, ford_p5::kBrakeValueNote, BrakeOnOff::kThreshold,
     BrakeInfoForm::kFord},
    /*steering_clear_bit=*/true,
    {/*position_frames=*/false, /*inertial_frames=*/true, /*kiv_report_decimated=*/false,
     /*signed_steering_speed=*/false, /*misc1_dlc=*/8},
    &kiv_params::kFordP5,
    {/*track_width=*/1.7, /*brake_pedal=*/0.15, 0.6, /*throttle_pedal=*/0.08, 0.892},
    ford_p5::kFrames,
    ford::tables::kPositionFrames,
};

}  // namespace platforms
}  // namespace dbwsim

#endif  // DBWSIM_PLATFORMS_FORD_P5_HH_
