// Kiv speed controller; compiled once per platform (see KivPlatform.hh).

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "KivPlatform.hh"

namespace gazebo {
namespace DBWSIM_KIV_IMPL_NS {
namespace kiv {

namespace {

// Each update call advances the filter, the references and the integrators by this fixed step,
// however long the real call interval is.
constexpr float kDt = 0.02f;     // nominal step, s
constexpr float kDt2 = 0.0004f;  // its square

// Reference generator.
constexpr float kSpeedGain = 3.0f;   // Kv, 1/s
// Gains on the speed error and on the acceleration error: a speed error of 2 asks for an
// acceleration of 6 before limits.
constexpr float kAccelGain = 10.0f;  // Ka, 1/s

// Mode logic.
constexpr float kAccelThreshold = -0.3f;
// A throttle output at or below this, together with a reference below kAccelThreshold, lets the
// throttle state hand over to braking.
constexpr float kThrottleLow = 0.07f;
// Minimum number of steps in the throttle or brake state before a hand-over test runs: 10 × 0.02 s
// = 0.2 s.
constexpr std::int32_t kHandOverSteps = 10;
// Steps waited in state 4 before a gear is requested: 0.4 s.
constexpr std::int32_t kShiftWaitSteps = 20;

// Throttle controller.
constexpr float kGamma2 = 0.03f;
constexpr float kGamma3 = 0.055f;
// Starting adaptive gains, restored whenever the throttle controller is idle (throttle mode 0).
constexpr float kTheta1Init = 0.0f;
constexpr float kTheta2Init = 0.06f;
constexpr float kTheta3Init = 0.075f;
// Upper bounds on the adapted gains; the lower bound is 0 for all three.
constexpr float kTheta1Max = 1.0f;
constexpr float kTheta2Max = 0.3f;
constexpr float kTheta3Max = 2.0f;
constexpr float kIntegralBound = 2.0f;
// In speed mode, the throttle target adds 0.5 × speed error, limited to ±1.5.
constexpr float kThrottleSpeedGain = 0.5f;
constexpr float kThrottleSpeedBound = 1.5f;

// Brake controller.
constexpr float kBrakeSpeedGain = 2.0f;
// Deceleration bound for the brake target when decel_limit is unset.
constexpr float kBrakeDecelDefault = 1.5f;

// Estimator.
constexpr float kProcessNoise = 10.0f;
constexpr float kMeasurementNoise = 0.1f;

// Piecewise-linear table, constant outside its end points.
template <std::size_t N>
float lookup(const float (&x)[N], const float (&y)[N], float s) {
  // Inputs at or below the first point return y[0]. Example with defaultAccelLimit: s = 20 lies
  // between 9.8 and 26.8, giving 1.5 − 0.9 × 10.2/17 = 0.96.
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
  // Values up to 0.001 count as unset. With bounds 0.3..3, a limit of 5 gives 3 and a limit of 0
  // gives the fallback.
  return configured > 0.001f ? std::clamp(configured, lo, hi) : fallback;
}

// Jerk limit: a configured value within [lo, 25], or the default.
inline float jerkOr(float configured, float lo, float fallback) {
  // Unlike limitOr, exactly 0.001 counts as set.
  return configured >= 0.001f ? std::clamp(configured, lo, 25.0f) : fallback;
}

}  // namespace

// Delegates to the second constructor with the selected platform's speed parameters.
KivSpeedMain::KivSpeedMain() : KivSpeedMain(kPlatform.speed) {}

KivSpeedMain::KivSpeedMain(const dbwsim::kiv_params::SpeedParams& p) : params(p) {
  throttle.theta1 = kTheta1Init;
  throttle.theta2 = kTheta2Init;
  throttle.theta3 = kTheta3Init;
  throttle.s_int = p.s_init;
  // Chooses deceleration requests over torque when a maximum deceleration request is configured;
  // the brake controller re-checks this on every step that is not actively braking.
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
  // The segments meet at the breakpoints (0 at 2.23, -0.1 at 6.705, -0.3 at 9), so the offset is
  // continuous; a speed of 4.4675 gives -0.05.
  if (speed < 2.23f) return 0.3f - 0.3f * (speed - 0.9f) / 1.33f;
  if (speed < 6.705f) return -0.1f * (speed - 2.23f) / 4.475f;
  return -0.1f - 0.2f * (speed - 6.705f) / 2.295f;
}

// Runs one control step. The estimator, reference, mode logic, controllers, throttle_prev,
// brake_prev and neg_seen all carry over between calls, so calls are expected once per kDt, in
// order.
void KivSpeedMain::update(const InputStruct& in, OutputStruct& out) {
  const float v = in.speed;
  const int g = static_cast<int>(in.gear);
  const float c = in.command;

  // 1. Estimator: constant-acceleration Kalman filter on the speed magnitude.
  const float m = std::fabs(v);
  float acc = 0.0f;
  Estimator& e = estimator;
  // While idle the filter is frozen. The first speed above 0.001 restarts it from the measured
  // speed with zero acceleration.
  if (e.est_idle) {
    if (m <= 0.001f) {
      acc = e.a_est;
    } else {
      e.est_idle = false;
      e.v_est = m;
      e.a_est = 0.0f;
      acc = 0.0f;
    }
  } else if (m < 0.001f) {
    // Dropping below 0.001 clears the estimate and returns the filter to idle.
    e.est_idle = true;
    e.v_est = 0.0f;
    e.a_est = 0.0f;
    acc = 0.0f;
  } else {
    // Predicts with a constant-acceleration model over kDt, then corrects with the speed
    // measurement. Only speed is measured, so the gains come from the first column of the
    // predicted covariance.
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
    // Covariance update in the (I − K H) P form, with H = [1 0].
    e.p11 = (1.0f - k1) * p11;
    e.p12 = (1.0f - k1) * p12;
    e.p21 = p21 - k2 * p11;
    e.p22 = p22 - k2 * p12;
    acc = e.a_est;
  }
  out.accel = acc;

  // 2. Speed sign: signed by the gear until the sensor has once reported a negative value.
  float vs;
  // Until the sensor has reported a negative speed once, the magnitude is negated in gear 2, the
  // gear that reverse_needed tests for. From then on, the raw signed speed is used for good.
  if (!neg_seen) {
    if (v < 0.0f) {
      neg_seen = true;
    }
    vs = (in.gear == 2.0f) ? -std::fabs(v) : std::fabs(v);
  } else {
    vs = v;
  }
  out.speed = vs;
  const float avs = std::fabs(vs);

  // 3. Reference generator.
  ModeLogic& ml = mode_logic;
  Reference& ref = reference;
  float sr = 0.0f;
  float ar = 0.0f;
  // Modes 0 and 1 run the generator; other modes leave both references at 0.
  if (in.mode == 0 || in.mode == 1) {
    if (!in.enable) {
      // While disabled, the references follow the measured speed and the filtered acceleration, so
      // enabling starts without a jump.
      ref.speed_ref = vs;
      ref.accel_ref = acc;
      ml.state = 0;
      sr = vs;
      ar = acc;
    } else {
      const float a_lim = limitOr(in.accel_limit, 0.3f, 3.0f, defaultAccelLimit(avs));
      const float d_lim = limitOr(in.decel_limit, 0.3f, 6.0f, decel_default);
      // Mode 1 accepts jerk limits down to 0.5; mode 0 accepts them only down to 1.
      const float jerk_lo = in.mode == 0 ? 1.0f : 0.5f;
      const float jt = jerkOr(in.jerk_throttle, jerk_lo, jerk_throttle_default);
      const float jb = jerkOr(in.jerk_brake, jerk_lo, jerk_brake_default);
      float lo;  // magnitude of the lower bound
      float hi;
      float ac;
      if (in.mode == 0) {
        float vt;
        // Mode 0 treats the command as a target speed limited by gear: 0..-7 in gear 2, ±0.1 in
        // gears 1 and 3, and 0..45 otherwise.
        if (g == 2) {
          vt = std::clamp(c, -7.0f, 0.0f);
        } else if (g == 1 || g == 3) {
          vt = std::clamp(c, -0.1f, 0.1f);
        } else {
          vt = std::clamp(c, 0.0f, 45.0f);
        }
        // Reversing: accelerating backwards is limited by the deceleration limit and the other
        // way round.
        if (ref.speed_ref < 0.0f) {
          // Moving backwards, speeding up means a negative acceleration, so the limits swap sides.
          hi = d_lim;
          lo = a_lim;
        } else {
          hi = a_lim;
          lo = d_lim;
        }
        ac = std::clamp(kSpeedGain * (vt - ref.speed_ref), -lo, hi);
      } else {
        // Mode 1 treats the command as an acceleration request, and the speed reference simply
        // follows the measured speed.
        ref.speed_ref = vs;
        hi = a_lim;
        lo = d_lim;
        ac = std::clamp(c, -lo, hi);
      }
      // Chooses the jerk limit: above gear 3, a rising reference uses the throttle jerk and
      // anything else uses the brake jerk; in gear 3 or below the roles swap.
      const bool rising = ref.accel_ref >= 0.0f && ac - ref.accel_ref >= 0.0f;
      const float j = g > 3 ? (rising ? jt : jb) : (rising ? jb : jt);
      // Moves accel_ref toward ac at 10 × error per second, capped at j. Example: speed_ref 10,
      // target 12 and a_lim 1.5 give ac = min(6, 1.5) = 1.5; with j = 2, accel_ref rises by 0.04
      // per step from 0.
      ref.accel_ref = std::clamp(
          ref.accel_ref + kDt * std::clamp(kAccelGain * (ac - ref.accel_ref), -j, j), -lo, hi);
      if (in.mode == 0) {
        // The speed reference integrates ac, not the jerk-limited accel_ref.
        ref.speed_ref = ref.speed_ref + kDt * ac;
        sr = ref.speed_ref;
        // Flips the sign when the reference speed is negative, so a positive ar always means
        // gaining speed magnitude.
        ar = ref.speed_ref < 0.0f ? -ref.accel_ref : ref.accel_ref;
      } else {
        sr = vs;
        ar = vs < 0.0f ? -ref.accel_ref : ref.accel_ref;
      }
    }
  } else if (!in.enable) {
    ml.state = 0;
  }
  out.speed_ref = sr;
  out.accel_ref = ar;

  // 4. Mode logic: throttle mode T, brake mode B and gear request G from the state at the
  // start of the step, then the transition.
  int t_mode = 0;
  int b_mode = 0;
  std::int32_t gear_req = 0;
  if (!in.enable) {
    ml.state = 0;
    ml.throttle_count = 0;
  } else {
    // Outputs come from the state at the start of the step, so a transition takes effect on the
    // next call. States: 1 holds at standstill, 2 throttles, 3 brakes while the throttle tracks, 4
    // waits for a shift, and 5 and 6 request gears 4 and 2.
    switch (ml.state) {
      case 1:
        b_mode = 1;
        break;
      case 2:
        t_mode = 2;
        break;
      case 3:
        t_mode = 1;
        b_mode = 2;
        break;
      case 4:
        b_mode = 1;
        break;
      case 5:
        b_mode = 1;
        gear_req = 4;
        break;
      case 6:
        b_mode = 1;
        gear_req = 2;
        break;
      default:
        break;
    }

    const bool reverse_needed = c < -0.001f && g != 2;
    const bool forward_needed = c > 0.001f && g <= 3;
    const bool may_leave_park = g != 1 || in.shift_from_park;
    const bool small_cmd = std::fabs(c) < 0.3f;
    const bool at_rest = std::fabs(sr) < 0.5f && avs < 0.5f;
    const bool stopping = c < -0.001f && avs < 0.5f;
    const bool speed_mode = in.mode == 0;
    // Hand-over conditions between the throttle and brake states.
    const bool throttle_off = (ar < kAccelThreshold && throttle_prev <= kThrottleLow) ||
                              throttle_prev < params.throttle_off;
    // Both hand-over tests read throttle_prev and brake_prev from the previous step.
    const bool brake_off =
        (ar > -kAccelThreshold && brake_prev < params.brake_low) || brake_prev < params.brake_off;

    switch (ml.state) {
      case 0:
        ml.throttle_count = 0;
        if (speed_mode) {
          // Speed mode starts braked when nearly stopped with a small command, or when the gear
          // must change; otherwise it starts on the throttle.
          ml.state = ((small_cmd && avs < 0.5f) || reverse_needed || forward_needed) ? 1 : 2;
        } else {
          ml.state = stopping ? 1 : 2;
        }
        break;
      case 1:
        if (speed_mode) {
          // A gear change needs shift_enable, a speed below 0.2 and, in gear 1, shift_from_park.
          if (in.shift_enable && avs < 0.2f && may_leave_park) {
            if (reverse_needed || forward_needed) {
              ml.state = 4;
            } else if (std::fabs(c) > 0.3f) {
              ml.state = 2;
            }
          } else if (std::fabs(c) > 0.3f && !reverse_needed && !forward_needed) {
            ml.state = 2;
          }
        } else if (c > 0.001f) {
          ml.state = 2;
        }
        break;
      case 2:
        // Coasting keeps the throttle state and restarts the hand-over count.
        if (in.coast) {
          ml.throttle_count = 0;
        } else if (speed_mode ? at_rest : stopping) {
          if (!speed_mode || small_cmd || reverse_needed || forward_needed) {
            ml.state = 1;
            ml.throttle_count = 0;
          }
        } else if (ml.throttle_count < kHandOverSteps) {
          // Hand-over to braking is tested only after kHandOverSteps steps in this state.
          ++ml.throttle_count;
        } else if (throttle_off) {
          ml.state = 3;
          ml.throttle_count = 0;
        }
        break;
      case 3:
        // Coasting leaves braking at once.
        if (in.coast) {
          ml.state = 2;
          ml.brake_count = 0;
        } else if (speed_mode ? at_rest : stopping) {
          if (!speed_mode || small_cmd || reverse_needed || forward_needed) {
            ml.state = 1;
            ml.brake_count = 0;
          }
        } else if (ml.brake_count < kHandOverSteps) {
          ++ml.brake_count;
        } else if (brake_off) {
          ml.state = 2;
          ml.brake_count = 0;
        }
        break;
      case 4:
        // After 20 steps, a positive command requests gear 4 (state 5); otherwise gear 2 (state
        // 6).
        if (ml.shift_count < kShiftWaitSteps) {
          ++ml.shift_count;
        } else {
          ml.shift_count = 0;
          ml.state = c > 0.001f ? 5 : 6;
        }
        break;
      case 5:
        // Keeps requesting until the reported gear is above 3, then holds braked.
        if (g > 3) {
          ml.state = 1;
        }
        break;
      case 6:
        if (g == 2) {
          ml.state = 1;
        }
        break;
      default:
        break;
    }
  }

  // 5. Throttle controller: adaptive feedback on the acceleration.
  const float w = limitOr(in.accel_limit, 0.3f, 3.0f, defaultAccelLimit(avs));
  Throttle& th = throttle;
  float u = 0.0f;
  // Idle resets the gains and the integral. Throttle mode 1 (the brake state) keeps a_filt on ar,
  // so throttling resumes from the current reference.
  if (t_mode == 0) {
    th.a_filt = 0.0f;
    th.theta1 = kTheta1Init;
    th.theta2 = kTheta2Init;
    th.theta3 = kTheta3Init;
    th.s_int = params.s_init;
    th.term1 = th.term2 = th.term3 = 0.0f;
  } else if (t_mode == 1) {
    th.a_filt = ar;
  } else {
    // Target acceleration is the reference plus, in mode 0, a speed-error term, bounded by w.
    float at = ar;
    if (in.mode == 0) {
      at = ar + std::clamp(kThrottleSpeedGain * (std::fabs(sr) - avs), -kThrottleSpeedBound,
                           kThrottleSpeedBound);
    }
    at = std::clamp(at, -w, w);
    // The error uses a_filt from before this step's filter update.
    const float err = th.a_filt - acc;
    const float ge = params.ke * err;
    th.term1 = th.theta1 * acc;
    th.term2 = th.theta2 * at;
    th.term3 = th.theta3 * th.s_int;
    // The -0.1 floor reaches throttle_prev, but the output is clipped to 0.
    u = std::clamp(th.term1 + th.term2 + th.term3, -0.1f, 1.0f);
    th.a_filt = (1.0f - params.alpha) * th.a_filt + params.alpha * at;
    // Gains and the integral adapt only while u lies strictly between the saturations, so nothing
    // winds up while the output is clipped.
    if (u > 0.001f && u < 1.0f) {
      th.theta1 = std::clamp(th.theta1 + kDt * params.gamma1 * acc * ge, 0.0f, kTheta1Max);
      th.theta2 = std::clamp(th.theta2 + kDt * kGamma2 * at * ge, 0.0f, kTheta2Max);
      th.theta3 = std::clamp(th.theta3 + kDt * kGamma3 * th.s_int * ge, 0.0f, kTheta3Max);
      th.s_int = std::clamp(th.s_int + kDt * err, -kIntegralBound, kIntegralBound);
    }
  }
  // Stores the unclipped u, which throttle_off reads on the next step.
  throttle_prev = u;

  // 6. Brake controller; coasting never brakes.
  if (b_mode == 2 && in.coast) {
    b_mode = 0;
  }
  const float dx = limitOr(in.decel_limit, 0.3f, 6.0f, kBrakeDecelDefault);
  Brake& br = brake;
  float torque_out = 0.0f;
  float decel_out = 0.0f;
  // Outside active braking, the integrator and intermediate terms reset. Brake mode 1 outputs
  // standstill_decel or standstill_torque, depending on the form.
  if (b_mode != 2) {
    br.decel_form = params.max_decel_request > 0.001f;
    br.b_int = 0.0f;
    br.torque_ff = 0.0f;
    br.torque_fb = 0.0f;
    br.a_brake = 0.0f;
    if (b_mode == 1) {
      if (br.decel_form) {
        decel_out = standstill_decel;
      } else {
        torque_out = standstill_torque;
      }
    }
    brake_prev = br.decel_form ? decel_out : torque_out;
  } else {
    const float target = in.mode == 0 ? ar + kBrakeSpeedGain * (std::fabs(sr) - avs) : ar;
    // Allows 0.5 more on the negative (braking) side than on the positive side.
    br.a_brake = std::clamp(target, -(dx + 0.5f), dx);
    if (br.decel_form) {
      // A positive a_brake asks for no braking; otherwise the deceleration magnitude is capped by
      // max_decel_request.
      decel_out = br.a_brake > 0.0f ? 0.0f : std::fmin(params.max_decel_request, -br.a_brake);
      brake_prev = decel_out;
    } else {
      // Example: at speed 0.5 the offset is 0.3, so an a_brake of -1 becomes -1.3 before the
      // feedforward.
      const float af = br.a_brake - brakeSpeedOffset(avs);
      // A negative af times mass times -radius gives a positive torque; a positive af gives no
      // feedforward.
      br.torque_ff = std::fmax(0.0f, af * vehicle_mass * -params.wheel_radius);
      br.torque_fb =
          (params.kpb * (br.a_brake - acc) + params.kib * br.b_int) * -params.wheel_radius;
      torque_out = std::clamp(br.torque_ff + br.torque_fb, 0.0f, params.max_torque);
      // The integral is updated after its use above, and bounded by ±ib.
      br.b_int = std::clamp(br.b_int + kDt * (br.a_brake - acc), -params.ib, params.ib);
      brake_prev = torque_out;
    }
  }

  // 7. Outputs.
  out.throttle = std::clamp(u, 0.0f, 1.0f);
  out.brake_torque = torque_out;
  out.brake_decel = decel_out;
  // Stays 0 unless state 5 or 6 was active at the start of the step.
  out.gear = gear_req;
}

}  // namespace kiv
}  // namespace DBWSIM_KIV_IMPL_NS
}  // namespace gazebo
