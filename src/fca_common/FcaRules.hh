#ifndef DBWSIM_SRC_FCA_COMMON_FCARULES_HH_
#define DBWSIM_SRC_FCA_COMMON_FCARULES_HH_

// The two FCA platforms as rules records of the shared platform (ford::FordPlatform): the FCA
// pedal tables, the FCA BrakeInfoReport layout, Misc1Report with six bytes, no steering clear
// bit, a signed SteeringReport speed, no inertial or position frames, and the Kiv report on every
// 50 Hz call. WK2 and RU differ only in how they read the brake command and in their vehicle data:
//
//                      WK2                                  RU
//   BrakeCmd value     deceleration: type 2 fraction of     pedal position cmd_value/65535
//                      max_brake_decel, type 6 in 0.001     for types 0..2 (byte 2 up to
//                      m/s^2; other types none              0x2F); other types none
//   brake_cmd_         decel x mass_ x wheel_radius_        pedal_to_torque(pedal)
//   brake_boo_         decel >= 0.5 m/s^2                   pedal > 0.225
//   Kiv brake          deceleration x mass x radius         torque as it is
//   wheelbase/track    2.91 m / 1.65 m                      3.08 m / 1.54 m
//   steering ratio     15.15                                16.2
//
// Mass 2282 kg, wheel radius 0.365 m and the steering limits are the same on both (the Kiv
// parameter records hold the vehicle data of each).

#include "FordPlatform.hh"
#include "dbwsim/fca/PedalTables.hh"

namespace dbwsim {
namespace fca {

inline constexpr ford::PedalTables kPedalTables{
    pedalToTorque,   torqueToPedal,      pedalToThrottle, throttleToPedal,
    kBrakePedalRest, kThrottlePedalRest, kBrakeTorqueMax};

//                                                WK2                        RU
inline constexpr ford::PlatformRules kWK2Rules{&kPedalTables,
                                               ford::BrakeCmdForm::kDecel,
                                               /*boo_hysteresis=*/false,
                                               /*position_frames=*/false,
                                               /*kiv_report_decimated=*/false,
                                               ford::BrakeInfoForm::kFca,
                                               /*inertial_frames=*/false,
                                               /*steering_clear_bit=*/false,
                                               /*signed_steering_speed=*/true,
                                               /*misc1_dlc=*/6,
                                               &dbwsim::kiv_params::kFcaWK2.vehicle,
                                               1.65,
                                               0.15,
                                               0.6,
                                               0.08,
                                               0.892};
inline constexpr ford::PlatformRules kRURules{&kPedalTables,
                                              ford::BrakeCmdForm::kPedal,
                                              /*boo_hysteresis=*/false,
                                              /*position_frames=*/false,
                                              /*kiv_report_decimated=*/false,
                                              ford::BrakeInfoForm::kFca,
                                              /*inertial_frames=*/false,
                                              /*steering_clear_bit=*/false,
                                              /*signed_steering_speed=*/true,
                                              /*misc1_dlc=*/6,
                                              &dbwsim::kiv_params::kFcaRU.vehicle,
                                              1.54,
                                              0.15,
                                              0.6,
                                              0.08,
                                              0.892};

}  // namespace fca
}  // namespace dbwsim

#endif  // DBWSIM_SRC_FCA_COMMON_FCARULES_HH_
