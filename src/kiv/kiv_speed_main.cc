// Kiv speed controller; compiled once per platform (see kiv_platform.hh).

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "kiv_platform.hh"

namespace gazebo {
namespace DBWSIM_KIV_IMPL_NS {
namespace kiv {

namespace {

constexpr float kDt = 0.02f;     // nominal step, s
constexpr float kDt2 = 0.0004f;  // its square

// Reference generator.
constexpr float kSpeedGain = 3.0f;   // Kv, 1/s
constexpr float kAccelGain = 10.0f;  // Ka, 1/s

// Mode logic.
constexpr float kAccelThreshold = -0.3f;
constexpr float kThrottleLow = 0.07f;
constexpr std::int32_t kHandOverSteps = 10;
constexpr std::int32_t kShiftWaitSteps = 20;

// Throttle controller.
constexpr float kGamma2 = 0.03f;
constexpr float kGamma3 = 0.055f;
constexpr float kTheta1Init = 0.0f;
constexpr float kTheta2Init = 0.06f;
constexpr float kTheta3Init = 0.075f;
constexpr float kTheta1Max = 1.0f;
constexpr float kTheta2Max = 0.3f;
constexpr float kTheta3Max = 2.0f;
constexpr float kIntegralBound = 2.0f;
constexpr float kThrottleSpeedGain = 0.5f;
constexpr float kThrottleSpeedBound = 1.5f;

// Brake controller.
constexpr float kBrakeSpeedGain = 2.0f;
constexpr float kBrakeDecelDefault = 1.5f;

// Estimator.
constexpr float kProcessNoise = 10.0f;
constexpr float kMeasurementNoise = 0.1f;

// Piecewise-linear table, constant outside its end points.
template <std::size_t N>
float lookup(const float (&x)[N], const float (&y)[N], float s) {
  if (s <= x[0]) {
    return y[0];
  }
  for (std::size_t i = 0; i + 1 < N; ++i) {
    if (s < x[i + 1]) {
      return y[i] + (y[i + 1] - y[i]) * (s - x[i]) / (x[i + 1] - x[i]);
    }
  }
  return y[N - 1];
}

// Acceleration or deceleration limit: a configured value within [lo, hi], or the default.
inline float limitOr(float configured, float lo, float hi, float fallback) {
  return configured > 0.001f ? std::clamp(configured, lo, hi) : fallback;
}

// Jerk limit: a configured value within [lo, 25], or the default.
inline float jerkOr(float configured, float lo, float fallback) {
  return configured >= 0.001f ? std::clamp(configured, lo, 25.0f) : fallback;
}

}  // namespace

KivSpeedMain::KivSpeedMain() : KivSpeedMain(kPlatform.speed) {}

KivSpeedMain::KivSpeedMain(const dbwsim::kiv_params::SpeedParams& p) : params(p) {
  throttle.theta1 = kTheta1Init;
  throttle.theta2 = kTheta2Init;
  throttle.theta3 = kTheta3Init;
  throttle.s_int = p.s_init;
  brake.decel_form = p.max_decel_request > 0.001f;
}

float KivSpeedMain::defaultAccelLimit(float speed) {
  static constexpr float x[] = {0.0f, 3.5f, 9.8f, 26.8f, 35.7f, 50.0f};
  static constexpr float y[] = {1.0f, 1.5f, 1.5f, 0.6f, 0.4f, 0.4f};
  return lookup(x, y, speed);
}

float KivSpeedMain::brakeSpeedOffset(float speed) {
  // Written out segment by segment: the slopes are the table's own rounded constants, not
  // float differences of its points (those differ in the last bit on the top segment).
  if (speed <= 0.9f) return 0.3f;
  if (speed >= 9.0f) return -0.3f;
  if (speed < 2.23f) return 0.3f - 0.3f * (speed - 0.9f) / 1.33f;
  if (speed < 6.705f) return -0.1f * (speed - 2.23f) / 4.475f;
  return -0.1f - 0.2f * (speed - 6.705f) / 2.295f;
}

namespace {

using Estimator = KivSpeedMain::Estimator;
using ModeLogic = KivSpeedMain::ModeLogic;
using Reference = KivSpeedMain::Reference;
using Throttle = KivSpeedMain::Throttle;
using Brake = KivSpeedMain::Brake;

// A speed and an acceleration of one step (the reference the modes and pedals follow).
struct Signals {
  float speed = 0.0f;
  float accel = 0.0f;
};

// Acceleration the reference asks for this step, and the bounds (both as magnitudes) the
// reference acceleration stays within.
struct Demand {
  float lo = 0.0f;  // magnitude of the lower bound
  float hi = 0.0f;
  float accel = 0.0f;
};

// Throttle mode (0 reset, 1 follow the reference, 2 control), brake mode (0 release, 1 hold
// at standstill, 2 control) and gear request of one step.
struct Modes {
  int throttle = 0;
  int brake = 0;
  std::int32_t gear = 0;
};

// What the mode transitions look at, evaluated once per step.
struct ModeConditions {
  float command = 0.0f;
  int gear = 0;
  bool reverse_needed = false;
  bool forward_needed = false;
  bool may_leave_park = false;
  bool small_cmd = false;
  bool at_rest = false;
  bool stopping = false;
  bool speed_mode = false;
  bool throttle_off = false;  // hand-over from throttle to brake
  bool brake_off = false;     // hand-over from brake to throttle
  bool shift_enable = false;
  bool coast = false;
  float speed_magnitude = 0.0f;
};

// Pedal outputs of the brake controller.
struct BrakeOutput {
  float torque = 0.0f;
  float decel = 0.0f;
};

/// Estimator: constant-acceleration Kalman filter on the speed magnitude m. Returns the
/// acceleration estimate of this step (held while the vehicle stands, zero on a start or a
/// stop).
float estimateAcceleration(Estimator& e, float m) {
  if (e.est_idle) {
    if (m <= 0.001f) {
      return e.a_est;
    }
    e.est_idle = false;
    e.v_est = m;
    e.a_est = 0.0f;
    return 0.0f;
  }
  if (m < 0.001f) {
    e.est_idle = true;
    e.v_est = 0.0f;
    e.a_est = 0.0f;
    return 0.0f;
  }
  const float v_pred = e.v_est + kDt * e.a_est;
  const float p11 = e.p11 + kDt * (e.p12 + e.p21) + kDt2 * e.p22;
  const float p12 = e.p12 + kDt * e.p22;
  const float p21 = e.p21 + kDt * e.p22;
  const float p22 = e.p22 + kDt * kProcessNoise;
  const float s = kMeasurementNoise + p11;
  const float k1 = p11 / s;
  const float k2 = p21 / s;
  const float y = m - v_pred;
  e.v_est = v_pred + k1 * y;
  e.a_est = e.a_est + k2 * y;
  e.p11 = (1.0f - k1) * p11;
  e.p12 = (1.0f - k1) * p12;
  e.p21 = p21 - k2 * p11;
  e.p22 = p22 - k2 * p12;
  return e.a_est;
}

/// Speed sign rule: the measured speed signed by the gear (Reverse negative) until the sensor
/// has once reported a negative value; from then on the sensor's sign is trusted.
float signedSpeed(bool& neg_seen, float v, float gear) {
  if (neg_seen) {
    return v;
  }
  if (v < 0.0f) {
    neg_seen = true;
  }
  return (gear == 2.0f) ? -std::fabs(v) : std::fabs(v);
}

/// Speed command within what the gear allows: Reverse backwards up to 7 m/s, Park and Neutral
/// a creep of 0.1 m/s either way, any other gear forwards up to 45 m/s.
float speedTarget(float c, int g) {
  if (g == 2) {
    return std::clamp(c, -7.0f, 0.0f);
  }
  if (g == 1 || g == 3) {
    return std::clamp(c, -0.1f, 0.1f);
  }
  return std::clamp(c, 0.0f, 45.0f);
}

/// Speed mode: the acceleration that closes the gap between the reference speed and the
/// command. Reversing, accelerating backwards is limited by the deceleration limit and the
/// other way round.
Demand speedModeDemand(const Reference& ref, float c, int g, float a_lim, float d_lim) {
  const float vt = speedTarget(c, g);
  Demand d;
  if (ref.speed_ref < 0.0f) {
    d.hi = d_lim;
    d.lo = a_lim;
  } else {
    d.hi = a_lim;
    d.lo = d_lim;
  }
  d.accel = std::clamp(kSpeedGain * (vt - ref.speed_ref), -d.lo, d.hi);
  return d;
}

/// Acceleration mode: the command within the acceleration and deceleration limits.
Demand accelModeDemand(float c, float a_lim, float d_lim) {
  Demand d;
  d.hi = a_lim;
  d.lo = d_lim;
  d.accel = std::clamp(c, -d.lo, d.hi);
  return d;
}

/// Moves the reference acceleration towards the demand, no faster than the jerk limit of the
/// pedal that acts (throttle or brake, by direction and gear), within the demand's bounds.
void approachDemand(Reference& ref, const Demand& d, int g, float jt, float jb) {
  const bool rising = ref.accel_ref >= 0.0f && d.accel - ref.accel_ref >= 0.0f;
  const float j = g > 3 ? (rising ? jt : jb) : (rising ? jb : jt);
  ref.accel_ref = std::clamp(
      ref.accel_ref + kDt * std::clamp(kAccelGain * (d.accel - ref.accel_ref), -j, j), -d.lo, d.hi);
}

/// Reference generator of an enabled controller in speed (0) or acceleration (1) mode: the
/// reference speed and the sign-adjusted reference acceleration of this step.
Signals generateReference(KivSpeedMain& ctl, const InputStruct& in, float vs, float avs) {
  Reference& ref = ctl.reference;
  const int g = static_cast<int>(in.gear);
  const float a_lim = limitOr(in.accel_limit, 0.3f, 3.0f, KivSpeedMain::defaultAccelLimit(avs));
  const float d_lim = limitOr(in.decel_limit, 0.3f, 6.0f, ctl.decel_default);
  const float jerk_lo = in.mode == 0 ? 1.0f : 0.5f;
  const float jt = jerkOr(in.jerk_throttle, jerk_lo, ctl.jerk_throttle_default);
  const float jb = jerkOr(in.jerk_brake, jerk_lo, ctl.jerk_brake_default);
  if (in.mode == 0) {
    const Demand d = speedModeDemand(ref, in.command, g, a_lim, d_lim);
    approachDemand(ref, d, g, jt, jb);
    ref.speed_ref = ref.speed_ref + kDt * d.accel;
    return {ref.speed_ref, ref.speed_ref < 0.0f ? -ref.accel_ref : ref.accel_ref};
  }
  ref.speed_ref = vs;
  approachDemand(ref, accelModeDemand(in.command, a_lim, d_lim), g, jt, jb);
  return {vs, vs < 0.0f ? -ref.accel_ref : ref.accel_ref};
}

/// Reference of one step: generated while enabled in a known mode, else the measurement
/// (disabled) or nothing (unknown mode). Disabling also returns the mode logic to idle.
Signals referenceStep(KivSpeedMain& ctl, const InputStruct& in, float vs, float acc, float avs) {
  if (in.mode != 0 && in.mode != 1) {
    if (!in.enable) {
      ctl.mode_logic.state = 0;
    }
    return {};
  }
  if (!in.enable) {
    ctl.reference.speed_ref = vs;
    ctl.reference.accel_ref = acc;
    ctl.mode_logic.state = 0;
    return {vs, acc};
  }
  return generateReference(ctl, in, vs, avs);
}

/// Pedal modes and gear request commanded by a mode-logic state.
Modes modesOf(std::uint32_t state) {
  Modes m;
  switch (state) {
    case 1:
    case 4:
      m.brake = 1;
      break;
    case 2:
      m.throttle = 2;
      break;
    case 3:
      m.throttle = 1;
      m.brake = 2;
      break;
    case 5:
      m.brake = 1;
      m.gear = 4;
      break;
    case 6:
      m.brake = 1;
      m.gear = 2;
      break;
    default:
      break;
  }
  return m;
}

/// The conditions of this step that the mode transitions test.
ModeConditions modeConditions(const KivSpeedMain& ctl, const InputStruct& in, Signals r,
                              float avs) {
  ModeConditions k;
  const float c = in.command;
  const int g = static_cast<int>(in.gear);
  k.command = c;
  k.gear = g;
  k.reverse_needed = c < -0.001f && g != 2;
  k.forward_needed = c > 0.001f && g <= 3;
  k.may_leave_park = g != 1 || in.shift_from_park;
  k.small_cmd = std::fabs(c) < 0.3f;
  k.at_rest = std::fabs(r.speed) < 0.5f && avs < 0.5f;
  k.stopping = c < -0.001f && avs < 0.5f;
  k.speed_mode = in.mode == 0;
  k.throttle_off = (r.accel < kAccelThreshold && ctl.throttle_prev <= kThrottleLow) ||
                   ctl.throttle_prev < ctl.params.throttle_off;
  k.brake_off = (r.accel > -kAccelThreshold && ctl.brake_prev < ctl.params.brake_low) ||
                ctl.brake_prev < ctl.params.brake_off;
  k.shift_enable = in.shift_enable;
  k.coast = in.coast;
  k.speed_magnitude = avs;
  return k;
}

/// Idle: hold when a speed command is small at rest or needs a gear change (or an
/// acceleration command stops the vehicle), else throttle.
void leaveIdle(ModeLogic& ml, const ModeConditions& k) {
  ml.throttle_count = 0;
  if (k.speed_mode) {
    ml.state =
        ((k.small_cmd && k.speed_magnitude < 0.5f) || k.reverse_needed || k.forward_needed) ? 1 : 2;
  } else {
    ml.state = k.stopping ? 1 : 2;
  }
}

/// Hold: wait for the shift when the command needs another gear and shifting is allowed at
/// a near standstill, or go to throttle on a large enough command.
void leaveHold(ModeLogic& ml, const ModeConditions& k) {
  const float c = k.command;
  if (k.speed_mode) {
    if (k.shift_enable && k.speed_magnitude < 0.2f && k.may_leave_park) {
      if (k.reverse_needed || k.forward_needed) {
        ml.state = 4;
      } else if (std::fabs(c) > 0.3f) {
        ml.state = 2;
      }
    } else if (std::fabs(c) > 0.3f && !k.reverse_needed && !k.forward_needed) {
      ml.state = 2;
    }
  } else if (c > 0.001f) {
    ml.state = 2;
  }
}

/// Throttle: coasting restarts the hand-over count; hold once at rest (stopping in
/// acceleration mode); after the hand-over steps, brake when the throttle is off.
void leaveThrottle(ModeLogic& ml, const ModeConditions& k) {
  if (k.coast) {
    ml.throttle_count = 0;
  } else if (k.speed_mode ? k.at_rest : k.stopping) {
    if (!k.speed_mode || k.small_cmd || k.reverse_needed || k.forward_needed) {
      ml.state = 1;
      ml.throttle_count = 0;
    }
  } else if (ml.throttle_count < kHandOverSteps) {
    ++ml.throttle_count;
  } else if (k.throttle_off) {
    ml.state = 3;
    ml.throttle_count = 0;
  }
}

/// Brake: coasting goes back to throttle; hold once at rest (stopping in acceleration mode);
/// after the hand-over steps, throttle when the brake is off.
void leaveBrake(ModeLogic& ml, const ModeConditions& k) {
  if (k.coast) {
    ml.state = 2;
    ml.brake_count = 0;
  } else if (k.speed_mode ? k.at_rest : k.stopping) {
    if (!k.speed_mode || k.small_cmd || k.reverse_needed || k.forward_needed) {
      ml.state = 1;
      ml.brake_count = 0;
    }
  } else if (ml.brake_count < kHandOverSteps) {
    ++ml.brake_count;
  } else if (k.brake_off) {
    ml.state = 2;
    ml.brake_count = 0;
  }
}

/// Shifting: wait, request Drive or Reverse by the command's sign, hold once the gear is in.
void advanceShift(ModeLogic& ml, const ModeConditions& k) {
  switch (ml.state) {
    case 4:
      if (ml.shift_count < kShiftWaitSteps) {
        ++ml.shift_count;
      } else {
        ml.shift_count = 0;
        ml.state = k.command > 0.001f ? 5 : 6;
      }
      break;
    case 5:
      if (k.gear > 3) {
        ml.state = 1;
      }
      break;
    case 6:
      if (k.gear == 2) {
        ml.state = 1;
      }
      break;
    default:
      break;
  }
}

/// Mode logic: the pedal modes and gear request of the state at the start of the step, then
/// the transition to the next state. Disabled, it rests idle and commands nothing.
Modes modeLogicStep(KivSpeedMain& ctl, const InputStruct& in, Signals r, float avs) {
  ModeLogic& ml = ctl.mode_logic;
  if (!in.enable) {
    ml.state = 0;
    ml.throttle_count = 0;
    return {};
  }
  const Modes modes = modesOf(ml.state);
  const ModeConditions k = modeConditions(ctl, in, r, avs);
  switch (ml.state) {
    case 0:
      leaveIdle(ml, k);
      break;
    case 1:
      leaveHold(ml, k);
      break;
    case 2:
      leaveThrottle(ml, k);
      break;
    case 3:
      leaveBrake(ml, k);
      break;
    default:
      advanceShift(ml, k);
      break;
  }
  return modes;
}

/// Throttle reset: gains, filter, integral and terms back to their initial values.
void resetThrottle(Throttle& th, float s_init) {
  th.a_filt = 0.0f;
  th.theta1 = kTheta1Init;
  th.theta2 = kTheta2Init;
  th.theta3 = kTheta3Init;
  th.s_int = s_init;
  th.term1 = th.term2 = th.term3 = 0.0f;
}

/// Acceleration target of the throttle: the reference acceleration, in speed mode corrected
/// by the speed error, within the acceleration limit.
float throttleTarget(const InputStruct& in, Signals r, float avs) {
  const float w = limitOr(in.accel_limit, 0.3f, 3.0f, KivSpeedMain::defaultAccelLimit(avs));
  float at = r.accel;
  if (in.mode == 0) {
    at = r.accel + std::clamp(kThrottleSpeedGain * (std::fabs(r.speed) - avs), -kThrottleSpeedBound,
                              kThrottleSpeedBound);
  }
  return std::clamp(at, -w, w);
}

/// Adaptive throttle law: output from the three gains, then, while the output is not
/// saturated, the gains and the error integral adapt.
float controlThrottle(Throttle& th, const dbwsim::kiv_params::SpeedParams& params, float at,
                      float acc) {
  const float err = th.a_filt - acc;
  const float ge = params.ke * err;
  th.term1 = th.theta1 * acc;
  th.term2 = th.theta2 * at;
  th.term3 = th.theta3 * th.s_int;
  const float u = std::clamp(th.term1 + th.term2 + th.term3, -0.1f, 1.0f);
  th.a_filt = (1.0f - params.alpha) * th.a_filt + params.alpha * at;
  if (u > 0.001f && u < 1.0f) {
    th.theta1 = std::clamp(th.theta1 + kDt * params.gamma1 * acc * ge, 0.0f, kTheta1Max);
    th.theta2 = std::clamp(th.theta2 + kDt * kGamma2 * at * ge, 0.0f, kTheta2Max);
    th.theta3 = std::clamp(th.theta3 + kDt * kGamma3 * th.s_int * ge, 0.0f, kTheta3Max);
    th.s_int = std::clamp(th.s_int + kDt * err, -kIntegralBound, kIntegralBound);
  }
  return u;
}

/// Throttle controller: adaptive feedback on the acceleration. Returns the output before its
/// final 0..1 clamp.
float throttleStep(KivSpeedMain& ctl, const InputStruct& in, int t_mode, Signals r, float avs,
                   float acc) {
  Throttle& th = ctl.throttle;
  if (t_mode == 0) {
    resetThrottle(th, ctl.params.s_init);
    return 0.0f;
  }
  if (t_mode == 1) {
    th.a_filt = r.accel;
    return 0.0f;
  }
  return controlThrottle(th, ctl.params, throttleTarget(in, r, avs), acc);
}

/// Brake released (mode 0) or holding at standstill (mode 1): the controller's state is
/// cleared; a hold applies the platform's standstill torque or deceleration.
BrakeOutput releaseOrHold(KivSpeedMain& ctl, int b_mode) {
  Brake& br = ctl.brake;
  BrakeOutput o;
  br.decel_form = ctl.params.max_decel_request > 0.001f;
  br.b_int = 0.0f;
  br.torque_ff = 0.0f;
  br.torque_fb = 0.0f;
  br.a_brake = 0.0f;
  if (b_mode == 1) {
    if (br.decel_form) {
      o.decel = ctl.standstill_decel;
    } else {
      o.torque = ctl.standstill_torque;
    }
  }
  ctl.brake_prev = br.decel_form ? o.decel : o.torque;
  return o;
}

/// Brake torque for the brake's acceleration target: feed-forward from the vehicle's mass
/// and wheel radius plus PI feedback on the acceleration error.
float brakeTorque(KivSpeedMain& ctl, float avs, float acc) {
  Brake& br = ctl.brake;
  const dbwsim::kiv_params::SpeedParams& params = ctl.params;
  const float af = br.a_brake - KivSpeedMain::brakeSpeedOffset(avs);
  br.torque_ff = std::fmax(0.0f, af * ctl.vehicle_mass * -params.wheel_radius);
  br.torque_fb = (params.kpb * (br.a_brake - acc) + params.kib * br.b_int) * -params.wheel_radius;
  const float torque = std::clamp(br.torque_ff + br.torque_fb, 0.0f, params.max_torque);
  br.b_int = std::clamp(br.b_int + kDt * (br.a_brake - acc), -params.ib, params.ib);
  return torque;
}

/// Brake under control (mode 2): the acceleration target, in speed mode corrected by the
/// speed error, as a deceleration request or as a torque.
BrakeOutput controlBrake(KivSpeedMain& ctl, const InputStruct& in, Signals r, float avs,
                         float acc) {
  Brake& br = ctl.brake;
  BrakeOutput o;
  const float dx = limitOr(in.decel_limit, 0.3f, 6.0f, kBrakeDecelDefault);
  const float target =
      in.mode == 0 ? r.accel + kBrakeSpeedGain * (std::fabs(r.speed) - avs) : r.accel;
  br.a_brake = std::clamp(target, -(dx + 0.5f), dx);
  if (br.decel_form) {
    o.decel = br.a_brake > 0.0f ? 0.0f : std::fmin(ctl.params.max_decel_request, -br.a_brake);
    ctl.brake_prev = o.decel;
  } else {
    o.torque = brakeTorque(ctl, avs, acc);
    ctl.brake_prev = o.torque;
  }
  return o;
}

/// Brake controller; coasting never brakes.
BrakeOutput brakeStep(KivSpeedMain& ctl, const InputStruct& in, int b_mode, Signals r, float avs,
                      float acc) {
  if (b_mode == 2 && in.coast) {
    b_mode = 0;
  }
  if (b_mode != 2) {
    return releaseOrHold(ctl, b_mode);
  }
  return controlBrake(ctl, in, r, avs, acc);
}

}  // namespace

void KivSpeedMain::update(const InputStruct& in, OutputStruct& out) {
  const float acc = estimateAcceleration(estimator, std::fabs(in.speed));
  out.accel = acc;
  const float vs = signedSpeed(neg_seen, in.speed, in.gear);
  out.speed = vs;
  const float avs = std::fabs(vs);

  const Signals r = referenceStep(*this, in, vs, acc, avs);
  out.speed_ref = r.speed;
  out.accel_ref = r.accel;

  const Modes modes = modeLogicStep(*this, in, r, avs);
  const float u = throttleStep(*this, in, modes.throttle, r, avs, acc);
  throttle_prev = u;
  const BrakeOutput b = brakeStep(*this, in, modes.brake, r, avs, acc);

  out.throttle = std::clamp(u, 0.0f, 1.0f);
  out.brake_torque = b.torque;
  out.brake_decel = b.decel;
  out.gear = modes.gear;
}

}  // namespace kiv
}  // namespace DBWSIM_KIV_IMPL_NS
}  // namespace gazebo
