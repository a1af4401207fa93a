/*
 * Simulates the drive-by-wire module of one vehicle platform inside Gazebo by turning incoming CAN
 * commands into actuator requests and publishing periodic status reports. recvCan decodes each
 * command frame, records its stamp and hands Kiv command and configuration frames to the emulator.
 * data50Cb steps the emulator, and it only overwrites the pedal, gear and steering requests when
 * the emulator says their direct frames are stale. It then publishes the 50 Hz reports. The 1, 20
 * and 100 Hz callbacks and the version timer publish the remaining frames from state that the
 * simulation writes into the members. followTimeResets has to run before any emulator call so
 * stamps from before a simulation time reset are expired first.
 */
#include "dbwsim/FordCD4Plugin.hh"

#include <cmath>
#include <gazebo_ros/conversions/builtin_interfaces.hpp>

#include "dbwsim/ford/Frames.hh"
#include "dbwsim/ford/PedalTables.hh"

namespace gazebo {

namespace {

// Brake-on-off hysteresis on the equivalent pedal position.
constexpr float kBooOffBelow = 0.2f;
// The gap between the two thresholds keeps a pedal hovering near 0.21 from toggling the brake
// lights on every frame.
constexpr float kBooOnAbove = 0.22f;

// BrakeInfoReport: below this speed magnitude the vehicle counts as stationary, m/s.
constexpr double kStationarySpeed = 0.05;

// The Kiv report goes out on every 50 Hz call while Kiv commands arrive; after a command
// time-out only when this counter has passed its limit (one call in ten).
constexpr int32_t kKivReportDecimation = 8;

// Version announcements: modules 0..7 on consecutive ticks, then two silent ticks.
constexpr uint8_t kVersionCycle = 10;

}  // namespace

// Values not taken from the vehicle record are fixed for this platform here, and the rest of the
// code reads them only through the members.
FordCD4Plugin::FordCD4Plugin() {
  // The vehicle data the Kiv emulator also uses come from the platform's one record; the
  // emulator loads its copy from there in its own constructor.
  const kiv_params::VehicleParams& v = kiv_params::kFordCD4.vehicle;
  mass_ = v.mass;
  wheel_radius_ = v.wheel_radius;
  wheelbase_ = v.wheelbase;
  steering_ratio_ = v.steering_ratio;
  max_steering_angle_ = v.max_steering_angle;  // 470 deg at the steering wheel
  max_steering_rate_ = v.max_steering_rate;
  // Track width and the pedal limits are not in the shared vehicle record, so they are set
  // directly.
  track_width_ = 1.582;
  brake_pedal_min_ = 0.15;
  brake_pedal_max_ = 0.33;
  throttle_pedal_min_ = 0.15;
  throttle_pedal_max_ = 0.8;
}

FordCD4Plugin::~FordCD4Plugin() = default;

// ---------------------------------------------------------------------------------------------
// Command intake

void FordCD4Plugin::recvCan(const can_msgs::msg::Frame::ConstSharedPtr& msg) {
  // Remote, error and extended-id frames are dropped before any state changes, so they also leave
  // awaiting_can_ untouched.
  if (msg->is_rtr || msg->is_error || msg->is_extended) return;

  const uint8_t* data = msg->data.data();
  // One timestamp is taken per frame so every stamp written for the frame has the same value.
  const common::Time now = sim_time_;
  switch (msg->id) {
    case ford::kIdBrakeCmd: {
      const ford::BrakeCmd cmd = ford::decodeBrakeCmd(data);
      float pedal;
      double torque;
      switch (cmd.cmd_type) {
        case ford::kBrakeCmdTypePedal:
          // A 16-bit cmd_value maps onto 0..1 of pedal travel, and the torque is read off the
          // pedal table.
          pedal = ford::cmdValueFraction(cmd.cmd_value);
          torque = ford::pedalToTorque(pedal);
          break;
        case ford::kBrakeCmdTypeFraction: {
          // Torque as a fraction of full brake torque, re-derived through the pedal position.
          const float x = ford::cmdValueFraction(cmd.cmd_value) * ford::kBrakeTorqueMax;
          // The ends are handled directly so that a zero or full request gives exactly the rest or
          // full pedal, rather than a table interpolation of it.
          if (x <= 0.0f) {
            pedal = ford::kBrakePedalRest;
            torque = 0.0;
          } else if (x >= ford::kBrakeTorqueMax) {
            pedal = ford::kBrakePedalFull;
            torque = ford::kBrakeTorqueMax;
          } else {
            // The round trip from torque to pedal and back makes the reported torque agree with
            // the pedal the table would produce.
            pedal = ford::torqueToPedal(x);
            torque = ford::pedalToTorque(pedal);
          }
          break;
        }
        case ford::kBrakeCmdTypeTorque:
        case ford::kBrakeCmdTypeTorqueAlt:
          // Passed on unclamped; only the equivalent pedal saturates.
          pedal = ford::torqueToPedal(static_cast<float>(cmd.cmd_value));
          torque = cmd.cmd_value;
          break;
        default:
          // An unknown command type gives zero torque at the minimum pedal, which lets the
          // brake-on-off hysteresis fall.
          pedal = static_cast<float>(brake_pedal_min_);
          torque = 0.0;
          break;
      }
      brake_cmd_ = torque;
      brake_ignore_ = cmd.ignore;
      brake_clear_ = cmd.clear;
      // The hysteresis must be updated before brake_boo_ copies it, or brake_boo_ would lag by one
      // frame.
      updateBooStatus(pedal);
      brake_enable_ = cmd.enable;
      brake_boo_ = boo_status_;
      brake_cmd_stamp_ = now;
      break;
    }
    case ford::kIdThrottleCmd: {
      const ford::ThrottleCmd cmd = ford::decodeThrottleCmd(data);
      const float c = ford::cmdValueFraction(cmd.cmd_value);
      // Clear and ignore are taken for every command type, even one that falls through to zero
      // throttle.
      throttle_clear_ = cmd.clear;
      throttle_ignore_ = cmd.ignore;
      switch (cmd.cmd_type) {
        case ford::kThrottleCmdTypePedal:
          throttle_cmd_ = ford::pedalToThrottle(c);
          break;
        case ford::kThrottleCmdTypeFraction:
          // The fraction type is already a throttle fraction and needs no table.
          throttle_cmd_ = c;
          break;
        default:
          throttle_cmd_ = 0.0;
          break;
      }
      throttle_enable_ = cmd.enable;
      throttle_cmd_stamp_ = now;
      break;
    }
    case ford::kIdSteeringCmd: {
      const ford::SteeringCmd cmd = ford::decodeSteeringCmd(data);
      // The clear request latches; a rising enable counts as one. Nothing here resets it.
      if (cmd.clear || (!steering_enable_ && cmd.enable)) steering_clear_ = true;
      steering_enable_ = cmd.enable;
      // The angle and rate counts are converted to radians and rad/s by the helpers in Frames.cpp.
      steering_cmd_ = ford::steeringCmdAngle(cmd.angle_cmd);
      steering_rate_cmd_ = ford::steeringCmdRate(cmd.angle_velocity);
      steering_cmd_stamp_ = now;
      break;
    }
    case ford::kIdGearCmd:
      gear_cmd_ = ford::decodeGearCmd(data).gear_cmd;
      gear_cmd_stamp_ = now;
      break;
    case ford::kIdMiscCmd:
      turn_signal_cmd_ = ford::decodeMiscCmd(data).turn_signal_cmd;
      turn_signal_cmd_stamp_ = now;
      break;
    case kKivCmdId:
      // Any pending time reset must be applied before the emulator stores a new stamp, or that
      // stamp would be expired together with the old ones.
      followTimeResets();
      kiv_.updateKivCmd(data, now.Double());
      break;
    case kKivCfgId:
      followTimeResets();
      kiv_.updateKivConfig(data, now.Double());
      break;
    default:
      break;
  }
  // Any accepted standard frame clears the flag, including ids that match no case.
  awaiting_can_ = false;
}

void FordCD4Plugin::updateBooStatus(double pedal) {
  const float p = static_cast<float>(pedal);
  if (boo_status_) {
    // Braking turns off only when the pedal drops below 0.2 and turns on only above 0.22. A pedal
    // of 0.21 keeps whatever state came before.
    if (p < kBooOffBelow) boo_status_ = false;
  } else {
    if (p > kBooOnAbove) boo_status_ = true;
  }
}

// ---------------------------------------------------------------------------------------------
// Reports

void FordCD4Plugin::publishFrame(uint32_t id, uint8_t dlc, const uint8_t data[8],
                                 const builtin_interfaces::msg::Time& stamp) {
  // Only eight data bytes are copied, so each caller must supply a full 8-byte buffer even when
  // the dlc is smaller.
  can_msgs::msg::Frame frame;  // empty frame_id, no flags
  frame.header.stamp = stamp;
  frame.id = id;
  frame.dlc = dlc;
  for (size_t i = 0; i < frame.data.size(); ++i) frame.data[i] = data[i];
  can_pub_->publish(frame);
}

void FordCD4Plugin::data1Cb() {
  const auto stamp = gazebo_ros::Convert<builtin_interfaces::msg::Time>(sim_time_);
  uint8_t data[8];

  ford::GpsPositionReport pos;
  // Both coordinate valid flags are always set, whatever the position values are.
  pos.latitude = ford::gpsCoordinateCounts(latitude_);
  pos.latitude_flag = true;
  pos.longitude = ford::gpsCoordinateCounts(longitude_);
  pos.longitude_flag = true;
  ford::encodeGpsPositionReport(pos, data);
  publishFrame(ford::GpsPositionReport::kId, ford::GpsPositionReport::kDlc, data, stamp);

  // The auxiliary GPS frame carries no data and is sent as eight zero bytes.
  ford::encodeGpsAuxReport(ford::GpsAuxReport{}, data);
  publishFrame(ford::GpsAuxReport::kId, ford::GpsAuxReport::kDlc, data, stamp);

  ford::GpsHeadingReport heading;
  heading.heading = ford::gpsHeadingCounts(heading_);
  heading.speed = ford::gpsSpeedCounts(speed_);
  ford::encodeGpsHeadingReport(heading, data);
  publishFrame(ford::GpsHeadingReport::kId, ford::GpsHeadingReport::kDlc, data, stamp);
}

void FordCD4Plugin::data20Cb() {
  const auto stamp = gazebo_ros::Convert<builtin_interfaces::msg::Time>(sim_time_);
  uint8_t data[8];
  ford::GearReport gear;
  // Gear state and command are masked to the 3-bit report fields, and reject uses only bit 0 of
  // gear_reject_.
  gear.state = gear_ & 7;
  gear.reject = (gear_reject_ & 1) != 0;
  gear.cmd = gear_cmd_ & 7;
  ford::encodeGearReport(gear, data);
  publishFrame(ford::GearReport::kId, ford::GearReport::kDlc, data, stamp);
}

void FordCD4Plugin::followTimeResets() {
  // Called before the emulator takes a frame and before it steps, so a command received
  // after the reset is never expired with the ones from before it.
  if (kiv_time_resets_ == time_resets_) return;
  kiv_time_resets_ = time_resets_;
  kiv_.expireStamps(sim_time_.Double());
}

void FordCD4Plugin::data50Cb() {
  const common::Time now = sim_time_;
  const double now_s = now.Double();
  const auto stamp = gazebo_ros::Convert<builtin_interfaces::msg::Time>(now);
  uint8_t data[8];

  // The reset has to be applied before step(), or the emulator would compare the current time
  // against stamps from before the reset.
  followTimeResets();

  // Kiv step: the emulator fills in every command group whose direct frames have gone quiet.
  KivStepInput in;
  in.now = now_s;
  in.brake_cmd_stamp = brake_cmd_stamp_.Double();
  in.throttle_cmd_stamp = throttle_cmd_stamp_.Double();
  in.steering_cmd_stamp = steering_cmd_stamp_.Double();
  in.throttle_override = throttle_override_;
  in.brake_override = brake_override_;
  in.steering_override = steering_override_;
  in.speed = speed_;
  in.gear = gear_;
  in.steering_angle = steering_angle_;
  in.mass = mass_;
  in.wheel_radius = wheel_radius_;
  // The direct command stamps go in so the emulator can tell which groups have gone quiet, and the
  // override flags and vehicle state feed its own control.
  const KivStepOutput k = kiv_.step(in);

  // Throttle, brake and gear are replaced as one group, and the ignore flags are cleared because
  // emulator commands are never ignored.
  if (!k.pedals_fresh) {
    throttle_kiv_stamp_ = now;
    throttle_ignore_ = false;
    throttle_clear_ = k.clear;
    throttle_cmd_ = k.throttle_cmd;
    throttle_enable_ = k.throttle_enable;
    brake_kiv_stamp_ = now;
    brake_ignore_ = false;
    brake_cmd_ = k.brake_cmd;
    brake_clear_ = k.clear;
    brake_enable_ = k.brake_enable;
    // The emulator gives torque, not pedal position, so the hysteresis is fed the equivalent pedal
    // from the brake table.
    updateBooStatus(ford::torqueToPedal(static_cast<float>(brake_cmd_)));
    brake_boo_ = boo_status_;
    gear_kiv_stamp_ = now;
    gear_cmd_ = k.gear_cmd;
  }
  if (!k.steering_fresh) {
    steering_kiv_stamp_ = now;
    // Steering is replaced only when its own direct frames are stale, independent of the pedal
    // group.
    steering_clear_ = k.clear;
    steering_cmd_ = k.steering_cmd;
    steering_enable_ = k.steering_enable;
    steering_rate_cmd_ = k.steering_rate_cmd;
  }

  // While commands are live, cmd_timeout_ is false and the report goes out on every call. After a
  // timeout it goes out only when the counter exceeds 8.
  if (kiv_report_count_ > kKivReportDecimation || !kiv_.cmd_timeout_) {
    kiv_report_count_ = 0;
    const auto kiv_data = encodeKivReport(k.report);
    publishFrame(kKivReportId, 8, kiv_data.data(), stamp);
  } else {
    ++kiv_report_count_;
  }

  const uint16_t pedal_rest = ford::pedalCounts(ford::kThrottlePedalRest);

  ford::ThrottleReport throttle;
  throttle.pedal_input = pedal_rest;
  // The throttle fraction is reported as the pedal position that would produce it.
  throttle.pedal_cmd = ford::pedalCounts(ford::throttleToPedal(static_cast<float>(throttle_cmd_)));
  // The output follows the command only while enabled and not overridden, and otherwise shows the
  // resting pedal. A timeout alone does not change the output.
  throttle.pedal_output = throttle_enable_ && !throttle_override_ ? throttle.pedal_cmd : pedal_rest;
  throttle.enabled = throttle_enable_ && !throttle_override_ && !throttle_timeout_;
  throttle.override = throttle_override_;
  throttle.timeout = throttle_timeout_;
  ford::encodeThrottleReport(throttle, data);
  publishFrame(ford::ThrottleReport::kId, ford::ThrottleReport::kDlc, data, stamp);

  ford::BrakeReport brake;
  brake.pedal_input = ford::pedalCounts(ford::kBrakePedalRest);
  // Brake torque is reported as an equivalent pedal. For example, zero torque maps to the start of
  // the table, whatever the current pedal input is.
  brake.pedal_cmd = ford::pedalCounts(ford::torqueToPedal(static_cast<float>(brake_cmd_)));
  brake.pedal_output = brake_enable_ && !brake_override_ ? brake.pedal_cmd : brake.pedal_input;
  brake.boo_output = boo_status_;
  brake.enabled = brake_enable_ && !brake_override_ && !brake_timeout_;
  brake.override = brake_override_;
  brake.timeout = brake_timeout_;
  ford::encodeBrakeReport(brake, data);
  publishFrame(ford::BrakeReport::kId, ford::BrakeReport::kDlc, data, stamp);

  ford::SteeringReport steering;
  steering.angle = ford::steeringAngleCounts(steering_angle_);
  // A disabled steering system reports a zero command angle, not the last requested one.
  steering.angle_cmd = steering_enable_ ? ford::steeringAngleCounts(steering_cmd_) : 0;
  const double speed_abs = std::fabs(speed_);
  // Speeds inside the deadband report 0, and the speed is always reported as a magnitude.
  steering.speed =
      speed_abs > steer_report_speed_deadband ? ford::steeringSpeedCounts(speed_abs) : 0;
  steering.enabled = steering_enable_ && !steering_override_ && !steering_timeout_;
  steering.override = steering_override_;
  steering.timeout = steering_timeout_;
  ford::encodeSteeringReport(steering, data);
  publishFrame(ford::SteeringReport::kId, ford::SteeringReport::kDlc, data, stamp);

  // The last non-zero drive torque is held while the wheels get none (NaN counts as non-zero).
  if (!(wheel_torque_sum_ == 0.0)) wheel_torque_report_ = wheel_torque_sum_;
  ford::BrakeInfoReport info;
  info.brake_torque = static_cast<uint16_t>(ford::brakeInfoTorqueCounts(brake_torque_));
  // The copy field always repeats the torque field.
  info.brake_torque_copy = info.brake_torque;
  // Stationary uses the same speed magnitude as the steering report. For example, 0.04 m/s counts
  // as stationary.
  info.stationary = speed_abs < kStationarySpeed;
  info.wheel_torque = ford::brakeInfoTorqueCounts(wheel_torque_report_);
  info.longitudinal_accel = ford::brakeInfoAccelCounts(long_accel_);
  ford::encodeBrakeInfoReport(info, data);
  publishFrame(ford::BrakeInfoReport::kId, ford::BrakeInfoReport::kDlc, data, stamp);

  ford::Misc1Report misc;
  misc.turn_signal =
      static_cast<uint8_t>((turn_signal_ != 0 ? turn_signal_ : turn_signal_cmd_) & 3);
  ford::encodeMisc1Report(misc, data);
  publishFrame(ford::Misc1Report::kId, ford::Misc1Report::kDlc, data, stamp);
}

void FordCD4Plugin::data100Cb() {
  uint8_t data[8];

  // Inertial values of the previous ground-truth step, with that step's stamp.
  ford::AccelReport accel;
  accel.lateral = ford::accelLateralCounts(imu_.linear_acceleration.y);
  accel.longitudinal = ford::accelLongitudinalCounts(imu_.linear_acceleration.x);
  accel.vertical = ford::accelVerticalCounts(imu_.linear_acceleration.z);
  ford::encodeAccelReport(accel, data);
  // The inertial frames carry the IMU message's own stamp, while the wheel speeds carry the
  // current simulation time.
  publishFrame(ford::AccelReport::kId, ford::AccelReport::kDlc, data, imu_.header.stamp);

  ford::GyroReport gyro;
  gyro.roll_rate = ford::gyroRateCounts(imu_.angular_velocity.x);
  gyro.yaw_rate = ford::gyroRateCounts(imu_.angular_velocity.z);
  ford::encodeGyroReport(gyro, data);
  publishFrame(ford::GyroReport::kId, ford::GyroReport::kDlc, data, imu_.header.stamp);

  const auto wheel = [this](double w) {
    // Speeds inside the deadband report exactly 0, and the sign is dropped unless
    // signed_wheel_speeds is set.
    if (std::fabs(w) < wheel_speed_deadband) w = 0.0;
    if (!signed_wheel_speeds) w = std::fabs(w);
    return ford::wheelSpeedCounts(w);
  };
  ford::WheelSpeedReport wheels;
  wheels.front_left = wheel(wheel_speed_fl_);
  wheels.front_right = wheel(wheel_speed_fr_);
  wheels.rear_left = wheel(wheel_speed_rl_);
  wheels.rear_right = wheel(wheel_speed_rr_);
  ford::encodeWheelSpeedReport(wheels, data);
  publishFrame(ford::WheelSpeedReport::kId, ford::WheelSpeedReport::kDlc, data,
               gazebo_ros::Convert<builtin_interfaces::msg::Time>(sim_time_));
}

void FordCD4Plugin::versionTimerCb() {
  const uint8_t m = version_index_;
  // Tick indices at or above M_COUNT send nothing, and these are the silent ticks of the cycle.
  if (m < orvane_dbw_common::M_COUNT) {
    const auto stamp = gazebo_ros::Convert<builtin_interfaces::msg::Time>(sim_time_);
    uint8_t data[8];
    for (uint32_t p = 0; p < orvane_dbw_common::P_COUNT; ++p) {
      const orvane_dbw_common::ModuleVersion& version = versions_[p][m];
      // Absent module versions are skipped, so a tick may publish anywhere from none to P_COUNT
      // frames.
      if (!version.present()) continue;
      ford::VersionReport report;
      report.module = m;
      report.platform = static_cast<uint8_t>(p);
      report.major = version.major;
      report.minor = version.minor;
      report.build = version.build;
      ford::encodeVersionReport(report, data);
      publishFrame(ford::VersionReport::kId, ford::VersionReport::kDlc, data, stamp);
    }
  }
  // The index wraps modulo kVersionCycle: 9 is followed by 0.
  version_index_ = static_cast<uint8_t>((m + 1) % kVersionCycle);
}

}  // namespace gazebo
