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

/// The brake command reads a deceleration (kDecelBrakeCmdTypes); every other type commands no
/// braking.
inline constexpr auto kFrames =
    ford::tables::platformFrames<kDecelBrakeCmdTypes, kDecelBrakeValueNote>(
        ford::tables::kCommonFrames, ford::tables::kTailFrames);

}  // namespace ford_p5

inline constexpr PlatformDefinition kFordP5{
    "ford_p5",
    Dialect::kFord,
    static_cast<int32_t>(orvane_dbw_common::P_FORD_P5),
    &ford::kPedalTables,
    {kDecelBrakeCmdTypes, kDecelBrakeValueNote, BrakeOnOff::kThreshold, BrakeInfoForm::kFord},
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
