// Kiv emulator; compiled once per platform (see kiv_platform.hh).

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kiv_platform.hh"

namespace gazebo {
namespace DBWSIM_KIV_IMPL_NS {

namespace {

constexpr std::int64_t kConfigTimeoutNs = 1000000000;  // configuration kept for 1.0 s
constexpr std::int64_t kCmdTimeoutNs = 100000000;      // command time-out 0.1 s
constexpr std::int64_t kFreshNs = 70000000;            // direct commands win for 0.07 s

constexpr float kDecelDefault = 1.5f;
constexpr float kJerkThrottleDefault = 1.0f;
constexpr float kJerkBrakeDefault = 10.0f;

constexpr float kMinSteerSpeed = 0.5f;  // m/s
constexpr float kLateralAccelDefault = 4.0f;
constexpr float kYawAccelDefault = 1.0f;
constexpr double kPi = 3.14159265358979323846;

constexpr bool kTorqueForm = kPlatform.brake_form == dbwsim::BrakeForm::kTorque;

// Simulation times arrive as seconds; they are whole nanoseconds underneath, and ages are
// compared on those so that a boundary such as exactly 0.1 s does not depend on rounding.
inline std::int64_t toNs(double seconds) {
  return std::llround(seconds * 1e9);
}

/// Time-outs: a configuration older than 1 s falls back to the defaults; a command older
/// than 0.1 s stops the controller (cmd_timeout_).
void applyTimeouts(KivEmulator& em, std::int64_t now_ns) {
  if (now_ns - toNs(em.cfg_stamp_) > kConfigTimeoutNs) {
    em.linear_accel_ = 0.0;
    em.linear_decel_ = 0.0;
    em.lateral_accel_ = 0.0;
    em.angular_accel_ = 0.0;
    em.jerk_limit_throttle_ = 0.0;
    em.jerk_limit_brake_ = 0.0;
  }
  em.cmd_timeout_ = now_ns - toNs(em.cmd_stamp_) > kCmdTimeoutNs;
}

/// Hands the speed controller its per-step parameters: the defaults and this vehicle's mass
/// and standstill hold (torque or deceleration, by the platform's brake form).
void loadControllerParameters(KivEmulator& em) {
  kiv::KivSpeedMain& ctl = em.kiv_speed_instance_;
  ctl.decel_default = kDecelDefault;
  ctl.jerk_throttle_default = kJerkThrottleDefault;
  ctl.jerk_brake_default = kJerkBrakeDefault;
  ctl.vehicle_mass = static_cast<float>(em.mass_);
  ctl.standstill_torque = kTorqueForm ? static_cast<float>(em.standstill_torque_) : 0.0f;
  ctl.standstill_decel = kTorqueForm ? 0.0f : static_cast<float>(em.standstill_decel_);
}

/// The speed controller's input: the last command and configuration while the command is
/// fresh (enabled only where the pedals are active), and the measured speed and gear.
kiv::InputStruct speedInput(const KivEmulator& em, bool pedals_active, double speed,
                            unsigned char gear) {
  kiv::InputStruct in;
  if (!em.cmd_timeout_) {
    in.enable = pedals_active ? em.enable_pedals_ : false;
    in.shift_enable = em.enable_shifting_;
    in.shift_from_park = em.shift_from_park_;
    in.coast = em.coast_decel_;
    in.mode = em.pedals_mode_;
    in.command = static_cast<float>(em.linear_cmd_);
    in.accel_limit = static_cast<float>(em.linear_accel_);
    in.decel_limit = static_cast<float>(em.linear_decel_);
    in.jerk_throttle = static_cast<float>(em.jerk_limit_throttle_);
    in.jerk_brake = static_cast<float>(em.jerk_limit_brake_);
  }
  in.speed = static_cast<float>(speed);
  in.gear = static_cast<float>(gear);
  return in;
}

/// Speed for steering: signed by the gear until a negative speed has been measured, and
/// kept at least 0.5 m/s away from zero.
float steeringSpeed(KivSteer& st, double speed, unsigned char gear) {
  float v = static_cast<float>(speed);
  if (!st.neg_speed_seen) {
    if (v < 0.0f) {
      st.neg_speed_seen = true;
    }
    if (gear == 2) {
      v = -v;
    }
  }
  if (v < 0.0f) {
    v = std::fmin(v, -kMinSteerSpeed);
  } else if (v >= 0.0f) {
    v = std::fmax(v, kMinSteerSpeed);
  }
  return v;
}

/// Lateral acceleration limit (m/s²): the configured value within [1, 12.75], or the default.
float lateralAccelLimit(float lat) {
  if (lat < 0.001f) {
    return kLateralAccelDefault;
  }
  if (lat < 1.0f) {
    return 1.0f;
  }
  if (lat > 12.75f) {
    return 12.75f;
  }
  return lat;
}

/// Yaw acceleration limit (rad/s²): the configured value within [0.5, 5.1], or the default.
float yawAccelLimit(float yaw_acc) {
  if (yaw_acc < 0.001f) {
    return kYawAccelDefault;
  }
  if (yaw_acc < 0.5f) {
    return 0.5f;
  }
  if (yaw_acc > 5.1f) {
    return 5.1f;
  }
  return yaw_acc;
}

/// One 0.02 s step from the previous road-wheel angle towards the target at the rate limit;
/// the target itself once it is within half a step.
float rateLimitedAngle(float prev, float target, float rate) {
  const float diff = target - prev;
  if (diff > 0.01f * rate) {
    return prev + 0.02f * rate;
  }
  if (diff < -0.01f * rate) {
    return prev - 0.02f * rate;
  }
  return target;
}

/// Active steering: the yaw-rate or curvature command as a road-wheel angle within the
/// lateral-acceleration and curvature limits, reached at a rate set by the yaw-acceleration
/// limit; commands the steering wheel accordingly.
void steerActive(KivEmulator& em, double speed, unsigned char gear, float road_meas) {
  KivSteer& st = em.kiv_steer_instance_;
  const float n = st.steering_ratio;
  const float l = st.wheelbase;
  const float v = steeringSpeed(st, speed, gear);
  const float lat = lateralAccelLimit(static_cast<float>(em.lateral_accel_));
  const float yaw_acc = yawAccelLimit(static_cast<float>(em.angular_accel_));

  const float angle_max = std::fmin(st.max_road_angle, std::atan(lat * l / (v * v)));
  float kappa = em.steering_mode_ == 1 ? static_cast<float>(em.yaw_cmd_)
                                       : static_cast<float>(em.yaw_cmd_) / v;
  kappa = std::clamp(kappa, -st.max_curvature, st.max_curvature);
  const float target = std::clamp(std::atan(kappa * l), -angle_max, angle_max);
  const float cos_meas = std::cos(road_meas);
  const float rate =
      std::fmin(st.max_road_rate, (l / std::fabs(v)) * cos_meas * cos_meas * yaw_acc);

  const float angle = rateLimitedAngle(st.road_angle, target, rate);
  st.road_angle = angle;
  st.active = true;
  st.sw_angle_cmd_deg = angle * n * 57.29578f;
  st.sw_angle_limit_deg = angle_max * n * 57.29578f;
  st.sw_rate_limit_deg = rate * n * 57.29578f;
  em.steering_angle_out_ = static_cast<double>(st.sw_angle_cmd_deg) * kPi / 180.0;
  em.steering_rate_out_ = static_cast<double>(st.sw_rate_limit_deg) * kPi / 180.0;
}

/// Idle steering: no command; the road-wheel angle follows the real wheel so that engaging
/// starts from where it is.
void steerIdle(KivEmulator& em, float road_meas) {
  KivSteer& st = em.kiv_steer_instance_;
  st.active = false;
  st.sw_angle_cmd_deg = 0.0f;
  st.sw_angle_limit_deg = 0.0f;
  st.sw_rate_limit_deg = 0.0f;
  st.road_angle = road_meas;
  em.steering_angle_out_ = 0.0;
  em.steering_rate_out_ = 0.0;
}

/// Copies the step's results into the output members: enables, pedal commands in the
/// platform's brake form, gear request and the reference and measured values for the report.
void setOutputs(KivEmulator& em, bool pedals_active, bool steering_allowed,
                const kiv::OutputStruct& out) {
  em.throttle_enable_out_ = pedals_active && em.enable_pedals_;
  em.brake_enable_out_ = pedals_active && em.enable_pedals_;
  em.steering_enable_out_ = steering_allowed && em.enable_steering_;
  em.throttle_out_ = out.throttle;
  em.gear_out_ = static_cast<std::uint8_t>(out.gear);
  if (kTorqueForm) {
    em.brake_torque_out_ = out.brake_torque;
    em.brake_decel_out_ = 0.0;
  } else {
    em.brake_decel_out_ = out.brake_decel;
    em.brake_torque_out_ = 0.0;
  }
  em.speed_ref_ = em.kiv_speed_instance_.reference.speed_ref;
  em.accel_ref_ = em.kiv_speed_instance_.reference.accel_ref;
  em.speed_meas_ = out.speed;
  em.accel_meas_ = out.accel;
  em.report_spare1_ = 0.0;
  em.report_spare2_ = 0.0;
}

}  // namespace

KivEmulator::KivEmulator() {
  const dbwsim::kiv_params::VehicleParams& v = kPlatform.vehicle;
  mass_ = v.mass;
  wheel_radius_ = v.wheel_radius;
  steering_ratio_ = v.steering_ratio;
  wheelbase_ = v.wheelbase;
  max_steering_angle_ = v.max_steering_angle;
  max_steering_rate_ = v.max_steering_rate;
  standstill_torque_ = v.standstill_torque;
  standstill_decel_ = v.standstill_decel;
}

void KivEmulator::updateKivCmd(const std::uint8_t* data, double now) {
  cmd_stamp_ = now;
  const MsgKivCmd m = decodeKivCmd(data);
  enable_pedals_ = m.enable_pedals;
  enable_steering_ = m.enable_steering;
  enable_shifting_ = m.enable_shifting;
  coast_decel_ = m.coast_decel;
  shift_from_park_ = m.shift_from_park;
  pedals_mode_ = m.pedals_mode;
  steering_mode_ = m.steering_mode;
  linear_cmd_ = m.linear_cmd;
  yaw_cmd_ = m.yaw_cmd;
}

void KivEmulator::expireStamps(double now) {
  constexpr double kLongAgo = 1.0e6;  // s
  cmd_stamp_ = now - kLongAgo;
  cfg_stamp_ = now - kLongAgo;
}

void KivEmulator::updateKivConfig(const std::uint8_t* data, double now) {
  cfg_stamp_ = now;
  const MsgKivCfg c = decodeKivCfg(data);
  linear_accel_ = c.linear_accel;
  linear_decel_ = c.linear_decel;
  lateral_accel_ = c.lateral_accel;
  angular_accel_ = c.angular_accel;
  jerk_limit_throttle_ = c.jerk_limit_throttle;
  jerk_limit_brake_ = c.jerk_limit_brake;
}

void KivEmulator::iterate(bool pedals_allowed, bool steering_allowed, double speed,
                          unsigned char gear, double steering_wheel_angle, double now) {
  applyTimeouts(*this, toNs(now));
  loadControllerParameters(*this);

  // Longitudinal step.
  const bool pedals_active = pedals_allowed && !cmd_timeout_;
  kiv::OutputStruct out;
  kiv_speed_instance_.update(speedInput(*this, pedals_active, speed, gear), out);

  // Lateral step: yaw rate or curvature to a rate-limited road-wheel angle.
  const KivSteer& st = kiv_steer_instance_;
  const float road_meas = static_cast<float>(steering_wheel_angle * 57.29577951308232) *
                          0.017453292f / st.steering_ratio;
  if (steering_allowed && enable_steering_ && !cmd_timeout_) {
    steerActive(*this, speed, gear, road_meas);
  } else {
    steerIdle(*this, road_meas);
  }

  setOutputs(*this, pedals_active, steering_allowed, out);
}

KivStepOutput KivEmulator::step(const KivStepInput& in) {
  KivStepOutput k;
  const std::int64_t now_ns = toNs(in.now);
  k.pedals_fresh = now_ns - toNs(in.brake_cmd_stamp) < kFreshNs ||
                   now_ns - toNs(in.throttle_cmd_stamp) < kFreshNs;
  k.steering_fresh = now_ns - toNs(in.steering_cmd_stamp) < kFreshNs;
  k.pedals_allowed = !in.brake_override && !in.throttle_override &&
                     !(enable_steering_ && in.steering_override) && !k.pedals_fresh;
  k.steering_allowed = !k.steering_fresh && !in.steering_override &&
                       !(enable_pedals_ && (in.throttle_override || in.brake_override));

  iterate(k.pedals_allowed, k.steering_allowed, in.speed, in.gear, in.steering_angle, in.now);

  k.clear = clear_out_;
  k.throttle_cmd = throttle_out_;
  k.throttle_enable = throttle_enable_out_;
  k.brake_cmd = kTorqueForm ? brake_torque_out_ : brake_decel_out_ * in.mass * in.wheel_radius;
  k.brake_enable = brake_enable_out_;
  k.gear_cmd = gear_out_;
  k.steering_cmd = steering_angle_out_;
  k.steering_rate_cmd = steering_rate_out_;
  k.steering_enable = steering_enable_out_;

  KivReport& r = k.report;
  r.pedals_enabled = k.pedals_allowed;
  r.steering_enabled = k.steering_allowed;
  r.pedals_preempted = k.pedals_fresh;
  r.steering_preempted = k.steering_fresh;
  r.override = in.throttle_override || in.brake_override || in.steering_override;
  r.timeout = cmd_timeout_;
  r.steering_mode = static_cast<std::uint8_t>(steering_mode_);
  r.pedals_mode = static_cast<std::uint8_t>(pedals_mode_);
  r.speed_ref = static_cast<float>(speed_ref_);
  r.speed_meas = static_cast<float>(speed_meas_);
  r.accel_ref = static_cast<float>(accel_ref_);
  r.accel_meas = static_cast<float>(accel_meas_);
  r.spare1 = static_cast<float>(report_spare1_);
  r.spare2 = static_cast<float>(report_spare2_);
  return k;
}

}  // namespace DBWSIM_KIV_IMPL_NS
}  // namespace gazebo
