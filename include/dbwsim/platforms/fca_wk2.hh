#ifndef DBWSIM_PLATFORMS_FCA_WK2_HH_
#define DBWSIM_PLATFORMS_FCA_WK2_HH_

// The FCA WK2 (no vehicle of its own) platform: everything that is this platform's own.
// The FCA dialect with the brake commanded as a deceleration, as on Ford P5. It announces no
// firmware versions.

#include <array>

#include "dbwsim/fca/frame_tables.hh"
#include "dbwsim/fca/pedal_tables.hh"
#include "dbwsim/kiv/kiv_params.hh"
#include "dbwsim/platform/definition.hh"
#include "dbwsim/platform_version.hh"

namespace dbwsim {
namespace platforms {
namespace fca_wk2 {

/// The brake command reads a deceleration (kDecelBrakeCmdTypes); every other type commands no
/// braking.
inline constexpr auto kFrames =
    ford::tables::platformFrames<kDecelBrakeCmdTypes, kDecelBrakeValueNote>(
        fca::tables::kCommonFrames);

}  // namespace fca_wk2

inline constexpr PlatformDefinition kFcaWk2{
    "fca_wk2",
    Dialect::kFca,
    -1,
    &fca::kPedalTables,
    {kDecelBrakeCmdTypes, kDecelBrakeValueNote, BrakeOnOff::kThreshold, BrakeInfoForm::kFca},
    /*steering_clear_bit=*/false,
    {/*position_frames=*/false, /*inertial_frames=*/false, /*kiv_report_decimated=*/false,
     /*signed_steering_speed=*/true, /*misc1_dlc=*/fca::kMisc1ReportDlc},
    &kiv_params::kFcaWK2,
    {/*track_width=*/1.65, /*brake_pedal=*/0.15, 0.6, /*throttle_pedal=*/0.08, 0.892},
    fca_wk2::kFrames,
    {},
};

}  // namespace platforms
}  // namespace dbwsim

#endif  // DBWSIM_PLATFORMS_FCA_WK2_HH_
