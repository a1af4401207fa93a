// Declarations of one platform's copy of the Kiv emulator.
//
// No include guard on purpose: each dbwsim/kiv/kiv_<platform>.hh includes this file once with
// DBWSIM_KIV_NS (the platform's namespace inside gazebo) and DBWSIM_KIV_PARAMS (its parameter
// record) defined. Include one of those headers, never this file directly.

#if !defined(DBWSIM_KIV_NS) || !defined(DBWSIM_KIV_PARAMS)
#error "include dbwsim/kiv/kiv_<platform>.hh instead of kiv_emulator_body.hh"
#endif

#include <cstdint>
#include <type_traits>

#include "dbwsim/kiv/kiv_frames.hh"
#include "dbwsim/kiv/kiv_params.hh"
#include "dbwsim/kiv/kiv_step.hh"

namespace gazebo {
namespace DBWSIM_KIV_NS {

/// This platform's parameter record.
inline constexpr const dbwsim::kiv_params::PlatformParams& kPlatform = DBWSIM_KIV_PARAMS;

namespace kiv {

/// Input of one speed-controller step.
struct InputStruct {
  bool enable = false;           ///< Kiv pedal control requested and allowed
  bool shift_enable = false;     ///< automatic gear changes allowed
  bool shift_from_park = false;  ///< automatic shifting may leave Park
  bool coast = false;            ///< never brake for deceleration
  std::int32_t mode = 0;         ///< 0 speed, 1 acceleration; other values: no reference
  float command = 0.0f;          ///< m/s or m/s²
  float accel_limit = 0.0f;      ///< m/s², 0 = default
  float decel_limit = 0.0f;      ///< m/s², 0 = default
  float jerk_throttle = 0.0f;    ///< m/s³, 0 = default
  float jerk_brake = 0.0f;       ///< m/s³, 0 = default
  float speed = 0.0f;            ///< measured speed, m/s (may be unsigned)
  float gear = 0.0f;             ///< current gear code, truncated to an integer when used
};

/// Output of one speed-controller step.
struct OutputStruct {
  float throttle = 0.0f;      ///< 0..1
  float brake_torque = 0.0f;  ///< N·m (torque form; 0 in deceleration form)
  float brake_decel = 0.0f;   ///< m/s², >= 0 (deceleration form; 0 in torque form)
  std::int32_t gear = 0;      ///< gear request: 0 none, 2 reverse, 4 drive
  float speed = 0.0f;         ///< signed measured speed
  float accel = 0.0f;         ///< estimated acceleration
  float speed_ref = 0.0f;     ///< reference speed of this step
  float accel_ref = 0.0f;     ///< reference acceleration of this step, sign-adjusted
};

/// Longitudinal half of Kiv: a fixed-step (0.02 s) controller turning a speed or acceleration
/// command into throttle, brake and a gear request. Single-precision arithmetic throughout.
/// Blocks, run in this order by update(): estimator, speed sign rule, reference generator,
/// mode logic, throttle controller, brake controller. All state is public for inspection.
class KivSpeedMain {
 public:
  struct Throttle {
    float a_filt = 0.0f;  ///< filtered acceleration target
    float theta1 = 0.0f;
    float theta2 = 0.0f;
    float theta3 = 0.0f;
    float s_int = 0.0f;  ///< integral of the acceleration error
    float term1 = 0.0f;  ///< last output's three terms
    float term2 = 0.0f;
    float term3 = 0.0f;
  };
  struct Brake {
    bool decel_form = false;
    float b_int = 0.0f;      ///< integral of the acceleration error
    float torque_ff = 0.0f;  ///< feed-forward torque of the last step
    float torque_fb = 0.0f;  ///< feedback torque of the last step
    float a_brake = 0.0f;    ///< brake acceleration target
  };
  struct Reference {
    float speed_ref = 0.0f;
    float accel_ref = 0.0f;
  };
  struct ModeLogic {
    std::int32_t throttle_count = 0;
    std::int32_t brake_count = 0;
    std::int32_t shift_count = 0;
    /// 0 idle, 1 hold, 2 throttle, 3 brake, 4 shift wait, 5 shift to drive, 6 shift to reverse
    std::uint32_t state = 0;
  };
  struct Estimator {
    float v_est = 0.0f;
    float a_est = 0.0f;
    float p11 = 1.0f;
    float p12 = 0.0f;
    float p21 = 0.0f;
    float p22 = 1.0f;
    bool est_idle = true;
  };

  /// Parameters of this platform.
  KivSpeedMain();
  explicit KivSpeedMain(const dbwsim::kiv_params::SpeedParams& params);

  /// One step: reads all of in, writes every field of out.
  void update(const InputStruct& in, OutputStruct& out);

  /// Default acceleration limit (m/s²) at a speed magnitude (m/s).
  static float defaultAccelLimit(float speed);
  /// Brake feed-forward speed offset (m/s²) at a speed magnitude (m/s).
  static float brakeSpeedOffset(float speed);

  dbwsim::kiv_params::SpeedParams params;

  // Written by the emulator before every step.
  float decel_default = 1.5f;          ///< Ddef, m/s²
  float jerk_throttle_default = 1.0f;  ///< Jtdef, m/s³
  float jerk_brake_default = 10.0f;    ///< Jbdef, m/s³
  float vehicle_mass = 0.0f;           ///< kg
  float standstill_torque = 0.0f;      ///< N·m
  float standstill_decel = 0.0f;       ///< m/s²

  Throttle throttle;
  Brake brake;
  Reference reference;
  ModeLogic mode_logic;
  Estimator estimator;
  float throttle_prev = 0.0f;  ///< throttle before its final 0..1 clamp
  float brake_prev = 0.0f;     ///< last brake output (torque or deceleration)
  bool neg_seen = false;       ///< a negative speed has been measured
};

}  // namespace kiv

/// Lateral state of the emulator: fixed limits of the platform and the rate-limited road-wheel
/// angle. Floats throughout.
struct KivSteer {
  float wheelbase = kPlatform.steer.wheelbase;
  float steering_ratio = kPlatform.steer.steering_ratio;
  float max_sw_angle = kPlatform.steer.max_sw_angle;
  float max_sw_rate = kPlatform.steer.max_sw_rate;
  float max_curvature = kPlatform.steer.max_curvature;
  bool neg_speed_seen = false;
  float max_road_angle = kPlatform.steer.max_sw_angle / kPlatform.steer.steering_ratio;
  float max_road_rate = kPlatform.steer.max_sw_rate / kPlatform.steer.steering_ratio;
  float road_angle = 0.0f;  ///< rad
  bool active = false;      ///< steering computed in the last step
  float sw_angle_cmd_deg = 0.0f;
  float sw_angle_limit_deg = 0.0f;
  float sw_rate_limit_deg = 0.0f;
};

/// The Kiv emulator of this platform: the last Kiv command and configuration, and the step
/// that turns them into throttle, brake, gear and steering commands.
///
/// Each emulator owns its speed controller and its steering record, so several vehicles of the
/// same platform in one process do not share control state. The object holds no pointers and
/// no heap memory; it is trivially copyable and destructible.
///
/// Platform use (all on the physics thread; received frames are handed over through the
/// plugin's queue, so nothing here is locked):
///
///   recvCan:   id 0x76 -> kiv_.updateKivCmd(&msg.data[0], sim_time_.Double());
///              id 0x77 -> kiv_.updateKivConfig(&msg.data[0], sim_time_.Double());
///
///   data50Cb, before any report of the call is built:
///     const KivStepOutput k = kiv_.step({sim_time_.Double(), brake_cmd_stamp_.Double(),
///         throttle_cmd_stamp_.Double(), steering_cmd_stamp_.Double(), throttle_override_,
///         brake_override_, steering_override_, speed_, gear_, steering_angle_, mass_,
///         wheel_radius_});
///     if (!k.pedals_fresh) {
///       throttle_kiv_stamp_ = sim_time_; throttle_ignore_ = false; throttle_clear_ = k.clear;
///       throttle_cmd_ = k.throttle_cmd; throttle_enable_ = k.throttle_enable;
///       brake_kiv_stamp_ = sim_time_; brake_ignore_ = false; brake_cmd_ = k.brake_cmd;
///       brake_clear_ = k.clear; brake_enable_ = k.brake_enable;
///       brake_boo_ = <the platform's brake-on-off rule applied to brake_cmd_>;
///       gear_kiv_stamp_ = sim_time_; gear_cmd_ = k.gear_cmd;
///     }
///     if (!k.steering_fresh) {
///       steering_kiv_stamp_ = sim_time_; steering_clear_ = k.clear;
///       steering_cmd_ = k.steering_cmd; steering_enable_ = k.steering_enable;
///       steering_rate_cmd_ = k.steering_rate_cmd;
///     }
///     KivReport r = k.report;   // override, preempted, enabled, timeout already filled in
///     publish 0x78 with encodeKivReport(r) (CD4 decimates on kiv_.cmd_timeout_).
///
/// k.brake_cmd is already a torque: brake_torque_out_ on torque-form platforms, or
/// brake_decel_out_ x mass x wheel_radius (the plugin's values from the input) on
/// deceleration-form platforms. The lower-level iterate() and the output members below remain
/// available for a platform that prefers to do the hand-over itself.
class KivEmulator {
 public:
  /// Zeroes the command, configuration and output state and loads this platform's vehicle
  /// data and controller parameters.
  KivEmulator();

  /// Decodes a command frame's data (0x76) and stamps it with now (s).
  void updateKivCmd(const std::uint8_t* data, double now);
  /// Decodes a configuration frame's data (0x77) and stamps it with now (s).
  void updateKivConfig(const std::uint8_t* data, double now);
  /// Makes the last command and configuration count as long expired at time now (s): after
  /// simulation time went backwards, nothing received before must look fresh.
  void expireStamps(double now);

  /// One controller step. speed in m/s, gear as the plugin's gear code, steering_wheel_angle
  /// the simulated steering-wheel angle in rad, now the simulation time in s. Results are left
  /// in the output members.
  void iterate(bool pedals_allowed, bool steering_allowed, double speed, unsigned char gear,
               double steering_wheel_angle, double now);

  /// The whole Kiv step of a platform's 50 Hz hook: freshness of the direct commands, the
  /// allowed flags, iterate(), and the command and report values to apply.
  KivStepOutput step(const KivStepInput& in);

  // Vehicle data (this platform's values after construction; a platform may overwrite them).
  double mass_ = 0.0;
  double wheel_radius_ = 0.0;
  double steering_ratio_ = 0.0;
  double wheelbase_ = 0.0;
  double max_steering_angle_ = 0.0;
  double max_steering_rate_ = 0.0;
  double standstill_torque_ = 0.0;
  double standstill_decel_ = 0.0;
  bool clear_out_ = false;  ///< never set

  // Last command.
  bool enable_pedals_ = false;
  bool enable_steering_ = false;
  bool enable_shifting_ = false;
  bool shift_from_park_ = false;
  bool coast_decel_ = false;
  double linear_cmd_ = 0.0;
  double yaw_cmd_ = 0.0;
  std::int32_t steering_mode_ = 0;
  std::int32_t pedals_mode_ = 0;

  // Last configuration (SI units).
  double linear_accel_ = 0.0;
  double linear_decel_ = 0.0;
  double jerk_limit_throttle_ = 0.0;
  double jerk_limit_brake_ = 0.0;
  double lateral_accel_ = 0.0;
  double angular_accel_ = 0.0;

  // Outputs of the last step.
  bool cmd_timeout_ = false;
  bool throttle_enable_out_ = false;
  bool brake_enable_out_ = false;
  bool steering_enable_out_ = false;
  double throttle_out_ = 0.0;
  double brake_torque_out_ = 0.0;
  double brake_decel_out_ = 0.0;
  double steering_angle_out_ = 0.0;
  double steering_rate_out_ = 0.0;
  std::uint8_t gear_out_ = 0;
  double speed_ref_ = 0.0;
  double accel_ref_ = 0.0;
  double speed_meas_ = 0.0;
  double accel_meas_ = 0.0;
  double report_spare1_ = 0.0;
  double report_spare2_ = 0.0;

  double cfg_stamp_ = 0.0;  ///< s, last configuration frame
  double cmd_stamp_ = 0.0;  ///< s, last command frame

  kiv::KivSpeedMain kiv_speed_instance_;
  KivSteer kiv_steer_instance_;
};

// Vehicle libraries hold the emulator inside their platform class without ever calling into
// it, so it must need no out-of-line special members.
static_assert(std::is_trivially_copyable<KivEmulator>::value &&
                  std::is_trivially_destructible<KivEmulator>::value,
              "KivEmulator must stay a plain record");

}  // namespace DBWSIM_KIV_NS
}  // namespace gazebo
