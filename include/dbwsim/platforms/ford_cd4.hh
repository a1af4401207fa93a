#ifndef DBWSIM_PLATFORMS_FORD_CD4_HH_
#define DBWSIM_PLATFORMS_FORD_CD4_HH_

// The Ford CD4 (Lincoln MKZ, Ford Fusion) platform: everything that is this platform's own.
// Brake commands as a pedal position, a fraction of the full 3412 N·m or a torque; brake-on-off
// with hysteresis; the 1 Hz position frames; the Kiv report decimated after a command time-out;
// the drive torque and acceleration in BrakeInfoReport.

#include <array>

#include "dbwsim/ford/frame_tables.hh"
#include "dbwsim/ford/pedal_tables.hh"
#include "dbwsim/kiv/kiv_params.hh"
#include "dbwsim/platform/definition.hh"
#include "dbwsim/platform_version.hh"

namespace dbwsim {
namespace platforms {
namespace ford_cd4 {

/// How the brake command's cmd_type reads its value; every other type commands no braking.
inline constexpr BrakeCmdType kBrakeCmdTypes[] = {
    {1, "PEDAL", BrakeForm::kPedal},
    {2, "TORQUE_FRACTION", BrakeForm::kFraction},
    {3, "TORQUE", BrakeForm::kTorque},
    {4, "TORQUE_ALT", BrakeForm::kTorque},
};
inline constexpr const char* kBrakeValueNote =
    "raw counts; cmd_type 1: pedal position = value/65535; 2: torque = value/65535 x 3412 Nm; "
    "3, 4: torque = value x 1 Nm";
inline constexpr auto kFrames = ford::tables::platformFrames<kBrakeCmdTypes, kBrakeValueNote>(
    ford::tables::kCommonFrames, ford::tables::kPositionFrames, ford::tables::kTailFrames);

}  // namespace ford_cd4

inline constexpr PlatformDefinition kFordCd4{
    "ford_cd4",
    Dialect::kFord,
    static_cast<int32_t>(orvane_dbw_common::P_FORD_CD4),
    &ford::kPedalTables,
    {ford_cd4::kBrakeCmdTypes, ford_cd4::kBrakeValueNote, BrakeOnOff::kHysteresis,
     BrakeInfoForm::kFordDrive},
    /*steering_clear_bit=*/true,
    {/*position_frames=*/true, /*inertial_frames=*/true, /*kiv_report_decimated=*/true,
     /*signed_steering_speed=*/false, /*misc1_dlc=*/8},
    &kiv_params::kFordCD4,
    {/*track_width=*/1.582, /*brake_pedal=*/0.15, 0.33, /*throttle_pedal=*/0.15, 0.8},
    ford_cd4::kFrames,
    {},
};

}  // namespace platforms
}  // namespace dbwsim

#endif  // DBWSIM_PLATFORMS_FORD_CD4_HH_
