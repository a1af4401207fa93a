#ifndef DBWSIM_KIV_KIV_PARAMS_HH_
#define DBWSIM_KIV_KIV_PARAMS_HH_

// Parameter records of the Kiv emulator, one per platform. Every value that differs between
// the platforms lives here and nowhere else; the emulator code is the same on all of them.

#include "dbwsim/platform/brake.hh"

namespace dbwsim {
namespace kiv_params {

/// Per-platform constants of the speed controller (all other gains are common).
struct SpeedParams {
  float throttle_off;       ///< THoff: throttle below this hands over to the brake
  float brake_off;          ///< BRoff: brake below this hands over to the throttle
  float brake_low;          ///< BRlow: brake below this may hand over on a positive reference
  float gamma1;             ///< adaptation rate of theta1
  float s_init;             ///< initial throttle integral
  float ke;                 ///< throttle error gain
  float alpha;              ///< weight of the throttle target filter
  float kpb;                ///< brake proportional gain
  float kib;                ///< brake integral gain
  float ib;                 ///< brake integral bound
  float wheel_radius;       ///< m, used for the brake torque
  float max_torque;         ///< N·m, brake torque limit
  float max_decel_request;  ///< m/s²; above 0.001 the controller works in deceleration form
};

/// Per-platform constants of the lateral (steering) part.
struct SteerParams {
  float wheelbase;       ///< m
  float steering_ratio;  ///< steering-wheel angle per road-wheel angle
  float max_sw_angle;    ///< steering-wheel angle limit, rad
  float max_sw_rate;     ///< steering-wheel rate limit, rad/s
  float max_curvature;   ///< 1/m
};

/// The emulator's copy of the vehicle data (the same values the platform gives its base).
struct VehicleParams {
  double mass;                ///< kg
  double wheel_radius;        ///< m
  double steering_ratio;      ///< -
  double wheelbase;           ///< m
  double max_steering_angle;  ///< steering-wheel angle limit, rad
  double max_steering_rate;   ///< steering-wheel rate limit, rad/s
  double standstill_torque;   ///< brake torque holding the stopped vehicle, N·m (torque form)
  double standstill_decel;    ///< deceleration holding the stopped vehicle, m/s² (decel form)
};

struct PlatformParams {
  const char* name;
  /// How the speed controller commands the brakes: BrakeForm::kTorque (N·m) or
  /// BrakeForm::kDecel (m/s², converted to torque by the platform).
  BrakeForm brake_form;
  SpeedParams speed;
  SteerParams steer;
  VehicleParams vehicle;
};

// 5/6 and 1/15 rounded to float.
inline constexpr float kKeDefault = static_cast<float>(5.0 / 6.0);
inline constexpr float kAlphaDefault = static_cast<float>(1.0 / 15.0);

inline constexpr PlatformParams kFordCD4{
    "ford_cd4",
    BrakeForm::kTorque,
    //  THoff  BRoff  BRlow  g1     Sinit  Ke           alpha          Kpb   Kib    Ib
    {0.01f, 1.0f, 250.0f, 0.05f, 0.25f, kKeDefault, kAlphaDefault, 8.0f, 35.0f, 20.0f,
     //  r      Tmax     Dreq
     0.33f, 3412.0f, 0.0f},
    // L     N      sw angle sw rate max curvature
    {2.85f, 14.8f, 8.2f, 9.7f, 0.2f},
    {1687.0, 0.33, 14.8, 2.85, 8.203047484373348, 8.7, 700.0, 0.0},
};

inline constexpr PlatformParams kFordP5{
    "ford_p5",
    BrakeForm::kDecel,
    {-0.01f, 0.1f, 0.3f, 0.05f, 0.25f, kKeDefault, kAlphaDefault, 0.0f, 0.0f, 0.0f, 0.4f, 0.0f,
     5.0f},
    {3.67f, 18.0f, 9.6f, 9.7f, 0.2f},
    {2383.0, 0.4, 18.0, 3.67, 9.599310885968812, 8.7, 0.0, 1.0},
};

// The controller's wheel radius (0.368) and steering wheelbase (2.916) on the FCA platforms are
// its own tuning values and differ on purpose from the vehicle data (0.365, 2.91).
inline constexpr PlatformParams kFcaWK2{
    "fca_wk2",
    BrakeForm::kDecel,
    {0.01f, 0.01f, 0.1f, 0.01f, 0.15f, 0.5f, 0.04f, 0.0f, 0.0f, 0.0f, 0.368f, 0.0f, 4.4f},
    {2.916f, 15.15f, 9.6f, 14.0f, 0.2f},
    {2282.0, 0.365, 15.15, 2.91, 9.599310885968812, 8.7, 0.0, 1.0},
};

inline constexpr PlatformParams kFcaRU{
    "fca_ru",
    BrakeForm::kTorque,
    {-0.03f, 20.0f, 250.0f, 0.01f, 0.25f, kKeDefault, kAlphaDefault, 0.0f, 35.0f, 20.0f, 0.368f,
     3412.0f, 0.0f},
    {3.08f, 16.2f, 9.6f, 14.0f, 0.2f},
    {2282.0, 0.365, 16.2, 3.08, 9.599310885968812, 8.7, 1000.0, 0.0},
};

}  // namespace kiv_params
}  // namespace dbwsim

#endif  // DBWSIM_KIV_KIV_PARAMS_HH_
