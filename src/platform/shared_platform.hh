#ifndef DBWSIM_SRC_PLATFORM_SHARED_PLATFORM_HH_
#define DBWSIM_SRC_PLATFORM_SHARED_PLATFORM_HH_

// The platform behaviour every platform class shares: command intake, the Kiv hand-over, the
// report frames and the version cycle, written once as a template over the platform class and
// its definition (dbwsim/platforms/<name>.hh). What sets the platforms apart is the definition
// and nothing else; each platform library instantiates the template for its own class, with
// hidden visibility, so two platform libraries in one process never bind to each other's copy.
//
// The platform class declares the template a friend (DBWSIM_PLATFORM_FRIEND) and forwards its
// hooks:
//
//   using Impl = dbwsim::platform::SharedPlatform<FordCD4Plugin, dbwsim::platforms::kFordCd4>;
//   FordCD4Plugin::FordCD4Plugin() { Impl::configure(*this); }
//   void FordCD4Plugin::data50Cb() { Impl::data50Cb(*this); }
//
// Members the template reads from the platform class, besides the base's: kiv_ (the
// platform's Kiv emulator), versions_, steer_report_speed_deadband, wheel_speed_deadband,
// signed_wheel_speeds, kiv_time_resets_; with brake-on-off hysteresis also boo_status_ and
// updateBooStatus(); with a deceleration as full braking max_brake_decel; with a decimated
// Kiv report kiv_report_count_.

#include <algorithm>
#include <can_msgs/msg/frame.hpp>
#include <cmath>
#include <cstdint>
#include <gazebo/common/Time.hh>
#include <gazebo_ros/conversions/builtin_interfaces.hpp>

#include "dbwsim/driver_input.hh"
#include "dbwsim/fca/frames.hh"
#include "dbwsim/ford/frames.hh"
#include "dbwsim/kiv/kiv_frames.hh"
#include "dbwsim/kiv/kiv_step.hh"
#include "dbwsim/platform/definition.hh"
#include "dbwsim/platform_version.hh"

namespace dbwsim {
namespace platform {

// Both dialects carry their commands and most reports in the Ford records.
using namespace ford;

namespace detail {

// BrakeInfoReport: below this speed magnitude the vehicle counts as stationary, m/s.
constexpr double kStationarySpeed = 0.05;
// Decimated Kiv report: after a command time-out, once this counter has passed its limit.
constexpr int32_t kKivReportDecimation = 8;
// Version announcements: modules 0..7 on consecutive ticks, then two silent ticks.
constexpr uint8_t kVersionCycle = 10;
// Brake-on-off threshold of a deceleration request, m/s² (inclusive).
constexpr float kBooDecel = 0.5f;
// Brake-on-off threshold on a pedal position (a pedal command, or the pedal equivalent of a Kiv
// brake torque) without hysteresis; exclusive.
constexpr float kBooPedal = 0.225f;

/// What a brake command asks for: the torque, the pedal position it stands for (what the
/// brake-on-off hysteresis follows) and its brake-on-off without hysteresis.
struct BrakeRead {
  double torque;  ///< N·m
  float pedal;
  bool boo;
};

/// Brake-on-off of a Kiv brake torque on a platform without hysteresis.
inline bool booOfTorque(const PedalTables& tables, double torque) {
  const float t = static_cast<float>(torque);
  if (t <= 0.0f) return false;
  if (t >= tables.brake_torque_max) return true;
  return tables.torque_to_pedal(t) > kBooPedal;
}

/// A deceleration request as a torque; brake-on-off from the request.
inline BrakeRead decelRead(float decel, float pedal_min, double mass, double wheel_radius) {
  return {static_cast<double>(decel) * mass * wheel_radius, pedal_min, decel >= kBooDecel};
}

/// Reads a brake command as the platform's brake meaning table says. A type the platform does
/// not read commands nothing (zero torque, the pedal at its minimum, brake-on-off false); it is
/// never read as an unscaled pedal position, which would command full braking. max_decel is
/// used only by platforms whose full braking is a deceleration.
inline BrakeRead readBrakeCmd(const PlatformDefinition& def, const BrakeCmd& cmd, double pedal_min,
                              double max_decel, double mass, double wheel_radius) {
  const PedalTables& t = *def.pedals;
  const float rest = static_cast<float>(pedal_min);
  const BrakeCmdType* type = def.brake.find(cmd.cmd_type);
  if (!type) return {0.0, rest, false};
  switch (type->form) {
    case BrakeForm::kPedal: {
      const float pedal = cmdValueFraction(cmd.cmd_value);
      return {t.pedal_to_torque(pedal), pedal, pedal > kBooPedal};
    }
    case BrakeForm::kTorque: {
      // Passed on unclamped; only the equivalent pedal saturates.
      const float pedal = t.torque_to_pedal(static_cast<float>(cmd.cmd_value));
      return {static_cast<double>(cmd.cmd_value), pedal, pedal > kBooPedal};
    }
    case BrakeForm::kFraction: {
      if (def.fullBrake() == BrakeForm::kDecel) {
        // The clamped fraction times the maximum in double precision, rounded once.
        return decelRead(
            static_cast<float>(std::clamp(cmdValueFraction(cmd.cmd_value), 0.0f, 1.0f) * max_decel),
            rest, mass, wheel_radius);
      }
      // Torque as a fraction of full brake torque, re-derived through the pedal position.
      const float x = cmdValueFraction(cmd.cmd_value) * t.brake_torque_max;
      if (x <= 0.0f) return {0.0, t.brake_pedal_rest, t.brake_pedal_rest > kBooPedal};
      if (x >= t.brake_torque_max) return {t.brake_torque_max, t.brake_pedal_full, true};
      const float pedal = t.torque_to_pedal(x);
      return {t.pedal_to_torque(pedal), pedal, pedal > kBooPedal};
    }
    case BrakeForm::kDecel:
      return decelRead(std::clamp(static_cast<float>(cmd.cmd_value * 0.001), 0.0f,
                                  static_cast<float>(max_decel)),
                       rest, mass, wheel_radius);
  }
  return {0.0, rest, false};
}

}  // namespace detail

/// The shared platform behaviour over the platform class Plugin and its definition D. Every
/// function runs on the simulation thread and allocates nothing.
template <class Plugin, const PlatformDefinition& D>
struct SharedPlatform {
  /// Vehicle data of the platform into the base (the platform constructor).
  static void configure(Plugin& p) {
    const dbwsim::kiv_params::VehicleParams& v = D.kiv->vehicle;
    p.mass_ = v.mass;
    p.wheel_radius_ = v.wheel_radius;
    p.wheelbase_ = v.wheelbase;
    p.steering_ratio_ = v.steering_ratio;
    p.max_steering_angle_ = v.max_steering_angle;
    p.max_steering_rate_ = v.max_steering_rate;
    p.track_width_ = D.base.track_width;
    p.brake_pedal_min_ = D.base.brake_pedal_min;
    p.brake_pedal_max_ = D.base.brake_pedal_max;
    p.throttle_pedal_min_ = D.base.throttle_pedal_min;
    p.throttle_pedal_max_ = D.base.throttle_pedal_max;
    // A driver's pedals act through the platform's own tables.
    p.brake_pedal_to_torque_ = D.pedals->pedal_to_torque;
    p.brake_torque_to_pedal_ = D.pedals->torque_to_pedal;
    p.throttle_pedal_to_fraction_ = D.pedals->pedal_to_throttle;
  }

  // -------------------------------------------------------------------------------------------
  // Command intake

  static void recvCan(Plugin& p, const can_msgs::msg::Frame& msg) {
    if (msg.is_rtr || msg.is_error || msg.is_extended) return;

    const uint8_t* data = msg.data.data();
    const gazebo::common::Time now = p.sim_time_;
    switch (msg.id) {
      case kIdBrakeCmd:
        brakeCmd(p, decodeBrakeCmd(data));
        p.brake_cmd_stamp_ = now;
        break;
      case kIdThrottleCmd: {
        const ThrottleCmd cmd = decodeThrottleCmd(data);
        const float c = cmdValueFraction(cmd.cmd_value);
        p.throttle_clear_ = cmd.clear;
        p.throttle_ignore_ = cmd.ignore;
        switch (cmd.cmd_type) {
          case kThrottleCmdTypePedal:
            p.throttle_cmd_ = D.pedals->pedal_to_throttle(c);
            break;
          case kThrottleCmdTypeFraction:
            p.throttle_cmd_ = c;
            break;
          default:
            p.throttle_cmd_ = 0.0;
            break;
        }
        p.throttle_enable_ = cmd.enable;
        p.throttle_cmd_stamp_ = now;
        break;
      }
      case kIdSteeringCmd: {
        const SteeringCmd cmd = decodeSteeringCmd(data);
        // The clear request (where the dialect has one) latches; a rising enable counts as
        // one. Nothing here resets it.
        if ((D.steering_clear_bit && cmd.clear) || (!p.steering_enable_ && cmd.enable))
          p.steering_clear_ = true;
        p.steering_enable_ = cmd.enable;
        p.steering_cmd_ = steeringCmdAngle(cmd.angle_cmd);
        p.steering_rate_cmd_ = steeringCmdRate(cmd.angle_velocity);
        p.steering_cmd_stamp_ = now;
        break;
      }
      case kIdGearCmd:
        p.gear_cmd_ = decodeGearCmd(data).gear_cmd;
        p.gear_cmd_stamp_ = now;
        break;
      case kIdMiscCmd:
        p.turn_signal_cmd_ = decodeMiscCmd(data).turn_signal_cmd;
        p.turn_signal_cmd_stamp_ = now;
        break;
      case gazebo::kKivCmdId:
        followTimeResets(p);
        p.kiv_.updateKivCmd(data, now.Double());
        break;
      case gazebo::kKivCfgId:
        followTimeResets(p);
        p.kiv_.updateKivConfig(data, now.Double());
        break;
      default:
        break;
    }
    p.awaiting_can_ = false;
  }

  /// The brake command's torque, flags and brake-on-off (not the stamp).
  static void brakeCmd(Plugin& p, const BrakeCmd& cmd) {
    double max_decel = 0.0;
    if constexpr (D.fullBrake() == BrakeForm::kDecel) max_decel = p.max_brake_decel;
    const detail::BrakeRead b =
        detail::readBrakeCmd(D, cmd, p.brake_pedal_min_, max_decel, p.mass_, p.wheel_radius_);
    p.brake_cmd_ = b.torque;
    p.brake_ignore_ = cmd.ignore;
    p.brake_clear_ = cmd.clear;
    p.brake_enable_ = cmd.enable;
    if constexpr (D.brake.boo == BrakeOnOff::kHysteresis) {
      p.updateBooStatus(b.pedal);
      p.brake_boo_ = p.boo_status_;
    } else {
      p.brake_boo_ = b.boo;
    }
  }

  // -------------------------------------------------------------------------------------------
  // Reports

  static void publishFrame(Plugin& p, uint32_t id, uint8_t dlc, const uint8_t data[8],
                           const builtin_interfaces::msg::Time& stamp) {
    can_msgs::msg::Frame frame;  // empty frame_id, no flags
    frame.header.stamp = stamp;
    frame.id = id;
    frame.dlc = dlc;
    for (size_t i = 0; i < frame.data.size(); ++i) frame.data[i] = data[i];
    p.can_pub_->publish(frame);
  }

  template <class Report>
  static void publishReport(Plugin& p, const Report& report,
                            void (*encode)(const Report&, uint8_t*),
                            const builtin_interfaces::msg::Time& stamp) {
    uint8_t data[8];
    encode(report, data);
    publishFrame(p, Report::kId, Report::kDlc, data, stamp);
  }

  static void data1Cb(Plugin& p) {
    static_assert(D.reports.position_frames,
                  "only platforms with position frames override data1Cb");
    const auto stamp = gazebo_ros::Convert<builtin_interfaces::msg::Time>(p.sim_time_);

    GpsPositionReport pos;
    pos.latitude = gpsCoordinateCounts(p.latitude_);
    pos.latitude_flag = true;
    pos.longitude = gpsCoordinateCounts(p.longitude_);
    pos.longitude_flag = true;
    publishReport(p, pos, encodeGpsPositionReport, stamp);

    publishReport(p, GpsAuxReport{}, encodeGpsAuxReport, stamp);

    GpsHeadingReport heading;
    heading.heading = gpsHeadingCounts(p.heading_);
    heading.speed = gpsSpeedCounts(p.speed_);
    publishReport(p, heading, encodeGpsHeadingReport, stamp);
  }

  static void data20Cb(Plugin& p) {
    GearReport gear;
    gear.state = p.gear_ & 7;
    gear.reject = (p.gear_reject_ & 1) != 0;
    gear.cmd = p.gear_cmd_ & 7;
    publishReport(p, gear, encodeGearReport,
                  gazebo_ros::Convert<builtin_interfaces::msg::Time>(p.sim_time_));
  }

  /// Expires the emulator's stamps once after every world reset the base has seen. Called
  /// before the emulator takes a frame and before it steps, so a command received after the
  /// reset is never expired with the ones from before it.
  static void followTimeResets(Plugin& p) {
    if (p.kiv_time_resets_ == p.time_resets_) return;
    p.kiv_time_resets_ = p.time_resets_;
    p.kiv_.expireStamps(p.sim_time_.Double());
  }

  /// The Kiv step and its hand-over: the emulator fills in every command group whose direct
  /// frames have gone quiet. Returns the step's report values.
  static gazebo::KivReport kivStep(Plugin& p) {
    const gazebo::common::Time now = p.sim_time_;
    followTimeResets(p);

    gazebo::KivStepInput in;
    in.now = now.Double();
    in.brake_cmd_stamp = p.brake_cmd_stamp_.Double();
    in.throttle_cmd_stamp = p.throttle_cmd_stamp_.Double();
    in.steering_cmd_stamp = p.steering_cmd_stamp_.Double();
    in.throttle_override = p.throttle_override_;
    in.brake_override = p.brake_override_;
    in.steering_override = p.steering_override_;
    in.speed = p.speed_;
    in.gear = p.gear_;
    in.steering_angle = p.steering_angle_;
    in.mass = p.mass_;
    in.wheel_radius = p.wheel_radius_;
    const gazebo::KivStepOutput k = p.kiv_.step(in);

    if (!k.pedals_fresh) {
      p.throttle_kiv_stamp_ = now;
      p.throttle_ignore_ = false;
      p.throttle_clear_ = k.clear;
      p.throttle_cmd_ = k.throttle_cmd;
      p.throttle_enable_ = k.throttle_enable;
      p.brake_kiv_stamp_ = now;
      p.brake_ignore_ = false;
      p.brake_cmd_ = k.brake_cmd;
      p.brake_clear_ = k.clear;
      p.brake_enable_ = k.brake_enable;
      if constexpr (D.brake.boo == BrakeOnOff::kHysteresis) {
        p.updateBooStatus(D.pedals->torque_to_pedal(static_cast<float>(p.brake_cmd_)));
        p.brake_boo_ = p.boo_status_;
      } else {
        p.brake_boo_ = detail::booOfTorque(*D.pedals, p.brake_cmd_);
      }
      p.gear_kiv_stamp_ = now;
      p.gear_cmd_ = k.gear_cmd;
    }
    if (!k.steering_fresh) {
      p.steering_kiv_stamp_ = now;
      p.steering_clear_ = k.clear;
      p.steering_cmd_ = k.steering_cmd;
      p.steering_enable_ = k.steering_enable;
      p.steering_rate_cmd_ = k.steering_rate_cmd;
    }
    return k.report;
  }

  static void data50Cb(Plugin& p) {
    const auto stamp = gazebo_ros::Convert<builtin_interfaces::msg::Time>(p.sim_time_);
    const gazebo::KivReport kiv_report = kivStep(p);

    bool send_kiv_report = true;
    if constexpr (D.reports.kiv_report_decimated) {
      send_kiv_report = p.kiv_report_count_ > detail::kKivReportDecimation || !p.kiv_.cmd_timeout_;
      p.kiv_report_count_ = send_kiv_report ? 0 : p.kiv_report_count_ + 1;
    }
    if (send_kiv_report) {
      const auto kiv_data = gazebo::encodeKivReport(kiv_report);
      publishFrame(p, gazebo::kKivReportId, 8, kiv_data.data(), stamp);
    }

    const PedalTables& tables = *D.pedals;
    const uint16_t pedal_rest = pedalCounts(tables.throttle_pedal_rest);

    // The driver's pedal shows in pedal_input while it is pressed.
    ThrottleReport throttle;
    throttle.pedal_input = p.driver_.throttle != dbwsim::DriverInput::Throttle::kNone
                               ? pedalCounts(static_cast<float>(p.driver_throttle_pedal_))
                               : pedal_rest;
    throttle.pedal_cmd = pedalCounts(tables.throttle_to_pedal(static_cast<float>(p.throttle_cmd_)));
    throttle.pedal_output =
        p.throttle_enable_ && !p.throttle_override_ ? throttle.pedal_cmd : pedal_rest;
    throttle.enabled = p.throttle_enable_ && !p.throttle_override_ && !p.throttle_timeout_;
    throttle.override = p.throttle_override_;
    throttle.timeout = p.throttle_timeout_;
    publishReport(p, throttle, encodeThrottleReport, stamp);

    BrakeReport brake;
    const uint16_t brake_rest = pedalCounts(tables.brake_pedal_rest);
    brake.pedal_input = p.driver_.brake != dbwsim::DriverInput::Brake::kNone
                            ? pedalCounts(static_cast<float>(p.driver_brake_pedal_))
                            : brake_rest;
    brake.pedal_cmd = pedalCounts(tables.torque_to_pedal(static_cast<float>(p.brake_cmd_)));
    brake.pedal_output = p.brake_enable_ && !p.brake_override_ ? brake.pedal_cmd : brake_rest;
    if constexpr (D.brake.boo == BrakeOnOff::kHysteresis) brake.boo_output = p.boo_status_;
    brake.enabled = p.brake_enable_ && !p.brake_override_ && !p.brake_timeout_;
    brake.override = p.brake_override_;
    brake.timeout = p.brake_timeout_;
    publishReport(p, brake, encodeBrakeReport, stamp);

    SteeringReport steering;
    steering.angle = steeringAngleCounts(p.steering_angle_);
    steering.angle_cmd = p.steering_enable_ ? steeringAngleCounts(p.steering_cmd_) : 0;
    const double speed_abs = std::fabs(p.speed_);
    steering.enabled = p.steering_enable_ && !p.steering_override_ && !p.steering_timeout_;
    steering.override = p.steering_override_;
    steering.timeout = p.steering_timeout_;
    if constexpr (D.reports.signed_steering_speed) {
      steering.speed =
          speed_abs > p.steer_report_speed_deadband ? fca::steeringSpeedCounts(speed_abs) : 0;
      publishReport(p, steering, fca::encodeSteeringReport, stamp);
    } else {
      steering.speed =
          speed_abs > p.steer_report_speed_deadband ? steeringSpeedCounts(speed_abs) : 0;
      publishReport(p, steering, encodeSteeringReport, stamp);
    }

    if constexpr (D.brake.info == BrakeInfoForm::kFca) {
      fca::BrakeInfoReport info;
      info.brake_torque = fca::brakeInfoTorqueCounts(p.brake_torque_);
      info.brake_torque_copy = info.brake_torque;
      info.brake_torque_ratio = fca::brakeInfoRatioCounts(p.brake_torque_);
      info.stationary = speed_abs < detail::kStationarySpeed;
      publishReport(p, info, fca::encodeBrakeInfoReport, stamp);
    } else {
      BrakeInfoReport info;
      info.brake_torque = static_cast<uint16_t>(brakeInfoTorqueCounts(p.brake_torque_));
      info.brake_torque_copy = info.brake_torque;
      info.stationary = speed_abs < detail::kStationarySpeed;
      if constexpr (D.brake.info == BrakeInfoForm::kFordDrive) {
        // The last non-zero drive torque is held while the wheels get none (NaN counts as
        // non-zero).
        if (!(p.wheel_torque_sum_ == 0.0)) p.wheel_torque_report_ = p.wheel_torque_sum_;
        info.wheel_torque = brakeInfoTorqueCounts(p.wheel_torque_report_);
        info.longitudinal_accel = brakeInfoAccelCounts(p.long_accel_);
      }
      publishReport(p, info, encodeBrakeInfoReport, stamp);
    }

    Misc1Report misc;
    misc.turn_signal =
        static_cast<uint8_t>((p.turn_signal_ != 0 ? p.turn_signal_ : p.turn_signal_cmd_) & 3);
    uint8_t data[8];
    encodeMisc1Report(misc, data);
    publishFrame(p, Misc1Report::kId, D.reports.misc1_dlc, data, stamp);
  }

  static void data100Cb(Plugin& p) {
    if constexpr (D.reports.inertial_frames) {
      // Inertial values of the previous ground-truth step, with that step's stamp.
      AccelReport accel;
      accel.lateral = accelLateralCounts(p.imu_.linear_acceleration.y);
      accel.longitudinal = accelLongitudinalCounts(p.imu_.linear_acceleration.x);
      accel.vertical = accelVerticalCounts(p.imu_.linear_acceleration.z);
      publishReport(p, accel, encodeAccelReport, p.imu_.header.stamp);

      GyroReport gyro;
      gyro.roll_rate = gyroRateCounts(p.imu_.angular_velocity.x);
      gyro.yaw_rate = gyroRateCounts(p.imu_.angular_velocity.z);
      publishReport(p, gyro, encodeGyroReport, p.imu_.header.stamp);
    }

    const auto wheel = [&p](double w) {
      if (std::fabs(w) < p.wheel_speed_deadband) w = 0.0;
      if (!p.signed_wheel_speeds) w = std::fabs(w);
      return wheelSpeedCounts(w);
    };
    WheelSpeedReport wheels;
    wheels.front_left = wheel(p.wheel_speed_fl_);
    wheels.front_right = wheel(p.wheel_speed_fr_);
    wheels.rear_left = wheel(p.wheel_speed_rl_);
    wheels.rear_right = wheel(p.wheel_speed_rr_);
    publishReport(p, wheels, encodeWheelSpeedReport,
                  gazebo_ros::Convert<builtin_interfaces::msg::Time>(p.sim_time_));
  }

  static void versionTimerCb(Plugin& p) {
    const uint8_t m = p.version_index_;
    if (m < orvane_dbw_common::M_COUNT) {
      const auto stamp = gazebo_ros::Convert<builtin_interfaces::msg::Time>(p.sim_time_);
      for (uint32_t platform = 0; platform < orvane_dbw_common::P_COUNT; ++platform) {
        const orvane_dbw_common::ModuleVersion& version = p.versions_[platform][m];
        if (!version.present()) continue;
        VersionReport report;
        report.module = m;
        report.platform = static_cast<uint8_t>(platform);
        report.major = version.major;
        report.minor = version.minor;
        report.build = version.build;
        publishReport(p, report, encodeVersionReport, stamp);
      }
    }
    p.version_index_ = static_cast<uint8_t>((m + 1) % detail::kVersionCycle);
  }
};

}  // namespace platform
}  // namespace dbwsim

#endif  // DBWSIM_SRC_PLATFORM_SHARED_PLATFORM_HH_
