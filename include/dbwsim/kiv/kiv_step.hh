#ifndef DBWSIM_KIV_KIV_STEP_HH_
#define DBWSIM_KIV_KIV_STEP_HH_

// Records exchanged between a platform's 50 Hz hook and its Kiv emulator (KivEmulator::step).
// They carry plain values only, so the emulator never needs to know the plugin class.

#include <cstdint>

#include "dbwsim/kiv/kiv_frames.hh"

namespace gazebo {

/// What the Kiv step reads from the vehicle. Times are simulation times in seconds
/// (gazebo::common::Time::Double()); they are compared in whole nanoseconds.
struct KivStepInput {
  double now = 0.0;                 ///< sim_time_
  double brake_cmd_stamp = 0.0;     ///< brake_cmd_stamp_: last direct brake frame
  double throttle_cmd_stamp = 0.0;  ///< throttle_cmd_stamp_: last direct throttle frame
  double steering_cmd_stamp = 0.0;  ///< steering_cmd_stamp_: last direct steering frame
  bool throttle_override = false;   ///< throttle_override_
  bool brake_override = false;      ///< brake_override_
  bool steering_override = false;   ///< steering_override_
  double speed = 0.0;               ///< speed_, m/s
  std::uint8_t gear = 0;        ///< gear_ (0 none, 1 park, 2 reverse, 3 neutral, 4 drive, 5 low)
  double steering_angle = 0.0;  ///< steering_angle_, steering-wheel angle in rad
  double mass = 0.0;            ///< mass_ of the plugin (deceleration form: request to torque)
  double wheel_radius = 0.0;    ///< wheel_radius_ of the plugin (likewise)
};

/// What the Kiv step hands back. When pedals_fresh is false the platform takes the pedal
/// group (throttle, brake, gear) from here and stamps its throttle, brake and gear Kiv stamps
/// with now; when steering_fresh is false it takes the steering group and stamps the steering
/// Kiv stamp.
struct KivStepOutput {
  bool pedals_fresh = false;      ///< a direct brake or throttle frame is younger than 0.07 s
  bool steering_fresh = false;    ///< a direct steering frame is younger than 0.07 s
  bool pedals_allowed = false;    ///< Kiv may drive the pedals (first argument of iterate)
  bool steering_allowed = false;  ///< Kiv may drive the steering (second argument of iterate)

  bool clear = false;  ///< for throttle_clear_, brake_clear_, steering_clear_

  double throttle_cmd = 0.0;  ///< throttle_cmd_, 0..1
  bool throttle_enable = false;
  double brake_cmd = 0.0;  ///< brake_cmd_ in N·m (a deceleration request already converted)
  bool brake_enable = false;
  std::uint8_t gear_cmd = 0;  ///< gear_cmd_: 0 none, 2 reverse, 4 drive

  double steering_cmd = 0.0;       ///< steering_cmd_, steering-wheel angle in rad
  double steering_rate_cmd = 0.0;  ///< steering_rate_cmd_, rad/s (0: the plugin's own limit)
  bool steering_enable = false;

  KivReport report;  ///< ready for encodeKivReport
};

}  // namespace gazebo

#endif  // DBWSIM_KIV_KIV_STEP_HH_
