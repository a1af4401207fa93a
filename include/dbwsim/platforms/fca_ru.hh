#ifndef DBWSIM_PLATFORMS_FCA_RU_HH_
#define DBWSIM_PLATFORMS_FCA_RU_HH_

// The FCA RU (Chrysler Pacifica) platform: everything that is this platform's own.
// The FCA dialect with the brake commanded as a pedal position (types 0..2) read through the
// FCA brake table; the Kiv controller's brake torque is taken as it is.

#include <array>

#include "dbwsim/fca/frame_tables.hh"
#include "dbwsim/fca/pedal_tables.hh"
#include "dbwsim/kiv/kiv_params.hh"
#include "dbwsim/platform/definition.hh"
#include "dbwsim/platform_version.hh"

namespace dbwsim {
namespace platforms {
namespace fca_ru {

/// How the brake command's cmd_type reads its value; every other type commands no braking.
inline constexpr BrakeCmdType kBrakeCmdTypes[] = {
    {0, "PEDAL", BrakeForm::kPedal},
    {1, "PEDAL", BrakeForm::kPedal},
    {2, "PEDAL", BrakeForm::kPedal},
};
inline constexpr const char* kBrakeValueNote =
    "raw counts; cmd_type 0, 1, 2: pedal position = value/65535, read through the brake pedal "
    "table; other types command no braking";
inline constexpr auto kFrames =
    ford::tables::platformFrames<kBrakeCmdTypes, kBrakeValueNote>(fca::tables::kCommonFrames);

}  // namespace fca_ru

inline constexpr PlatformDefinition kFcaRu{
    "fca_ru",
    Dialect::kFca,
    static_cast<int32_t>(orvane_dbw_common::P_FCA_RU),
    &fca::kPedalTables,
    {fca_ru::kBrakeCmdTypes, fca_ru::kBrakeValueNote, BrakeOnOff::kThreshold, BrakeInfoForm::kFca},
    /*steering_clear_bit=*/false,
    {/*position_frames=*/false, /*inertial_frames=*/false, /*kiv_report_decimated=*/false,
     /*signed_steering_speed=*/true, /*misc1_dlc=*/fca::kMisc1ReportDlc},
    &kiv_params::kFcaRU,
    {/*track_width=*/1.54, /*brake_pedal=*/0.15, 0.6, /*throttle_pedal=*/0.08, 0.892},
    fca_ru::kFrames,
    {},
};

}  // namespace platforms
}  // namespace dbwsim

#endif  // DBWSIM_PLATFORMS_FCA_RU_HH_
