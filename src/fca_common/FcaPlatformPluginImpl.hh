/*
 * Defines the members of the FcaPlatformPlugin<Platform> template. The constructor copies vehicle
 * data from Platform::kParams. recvCan decodes incoming standard CAN command frames into member
 * state stamped with sim_time_, and passes Kiv frames to the platform's emulator. The timer
 * callbacks data20Cb, data50Cb, data100Cb and versionTimerCb encode reports from those same
 * members and send them through publishFrame. data50Cb steps the emulator before it builds its
 * reports: when the direct command frames are stale, the emulator's output replaces the command
 * members, so the reports reflect it. followTimeResets must run before the emulator takes a frame
 * or steps.
 */
#ifndef DBWSIM_SRC_FCA_COMMON_FCAPLATFORMPLUGINIMPL_HH_
#define DBWSIM_SRC_FCA_COMMON_FCAPLATFORMPLUGINIMPL_HH_

// Body of gazebo::FcaPlatformPlugin. Included only by the source of each FCA platform, which
// instantiates it for its own platform class.

#include <cmath>
#include <gazebo_ros/conversions/builtin_interfaces.hpp>

#include "dbwsim/fca/FcaPlatformPlugin.hh"
#include "dbwsim/fca/Frames.hh"
#include "dbwsim/fca/PedalTables.hh"
#include "dbwsim/ford/Frames.hh"
#include "dbwsim/kiv/KivFrames.hh"
#include "dbwsim/kiv/KivStep.hh"

namespace gazebo {

namespace fca_detail {

// BrakeInfoReport: below this speed magnitude the vehicle counts as stationary, m/s.
constexpr double kStationarySpeed = 0.05;

// Version announcements: modules 0..7 on consecutive ticks, then two silent ticks.
constexpr uint8_t kVersionCycle = 10;

}  // namespace fca_detail

template <class Platform>
FcaPlatformPlugin<Platform>::FcaPlatformPlugin() {
  // The vehicle data the Kiv emulator also uses come from the platform's one record; the
  // emulator loads its copy from there in its own constructor.
  const kiv_params::VehicleParams& v = Platform::kParams.vehicle;
  // mass_ and wheel_radius_ go to the emulator on each 50 Hz step.
  mass_ = v.mass;
  wheel_radius_ = v.wheel_radius;
  wheelbase_ = v.wheelbase;
  steering_ratio_ = v.steering_ratio;
  max_steering_angle_ = v.max_steering_angle;  // 550 deg at the steering wheel
  max_steering_rate_ = v.max_steering_rate;
  // The track width comes from the platform class, not from the shared vehicle record.
  track_width_ = Platform::kTrackWidth;
  // The ends of the pedal tables' travel.
  brake_pedal_min_ = 0.15;
  brake_pedal_max_ = 0.6;
  throttle_pedal_min_ = 0.08;
  throttle_pedal_max_ = 0.892;
}

template <class Platform>
FcaPlatformPlugin<Platform>::~FcaPlatformPlugin() = default;

// ---------------------------------------------------------------------------------------------
// Command intake

template <class Platform>
void FcaPlatformPlugin<Platform>::recvCan(const can_msgs::msg::Frame::ConstSharedPtr& msg) {
  // Remote, error and extended-ID frames change no state and leave awaiting_can_ as it is.
  if (msg->is_rtr || msg->is_error || msg->is_extended) return;

  const uint8_t* data = msg->data.data();
  // Every stamp set for this frame uses one copy of the simulation time.
  const common::Time now = sim_time_;
  switch (msg->id) {
    case ford::kIdBrakeCmd: {
      const ford::BrakeCmd cmd = ford::decodeBrakeCmd(data);
      brake_clear_ = cmd.clear;
      brake_ignore_ = cmd.ignore;
      brake_enable_ = cmd.enable;
      // The platform interprets the command value (deceleration on WK2, pedal on RU); only the
      // flags are stored here.
      platform().takeBrakeCmd(cmd);
      brake_cmd_stamp_ = now;
      break;
    }
    case ford::kIdThrottleCmd: {
      const ford::ThrottleCmd cmd = ford::decodeThrottleCmd(data);
      // An unknown command type gives zero throttle, but its enable flag is still copied.
      const float v = ford::cmdValueFraction(cmd.cmd_value);
      throttle_clear_ = cmd.clear;
      throttle_ignore_ = cmd.ignore;
      switch (cmd.cmd_type) {
        case ford::kThrottleCmdTypePedal:
          throttle_cmd_ = fca::pedalToThrottle(v);
          break;
        case ford::kThrottleCmdTypeFraction:
          throttle_cmd_ = v;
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
      // Bit 17 (the Ford clear request) is not read in this dialect: only a rising enable
      // latches steering_clear_, and nothing here resets it.
      const ford::SteeringCmd cmd = ford::decodeSteeringCmd(data);
      // Only a false-to-true enable edge sets the clear flag.
      if (!steering_enable_ && cmd.enable) steering_clear_ = true;
      steering_enable_ = cmd.enable;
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
      // Syncing first means a frame received after a reset is stored after the old stamps have
      // been expired, not expired along with them.
      followTimeResets();
      platform().kiv_.updateKivCmd(data, now.Double());
      break;
    case kKivCfgId:
      followTimeResets();
      platform().kiv_.updateKivConfig(data, now.Double());
      break;
    default:
      break;
  }
  // Any accepted standard frame clears the flag, including one whose ID matches no case.
  awaiting_can_ = false;
}

// ---------------------------------------------------------------------------------------------
// Reports

template <class Platform>
void FcaPlatformPlugin<Platform>::publishFrame(uint32_t id, uint8_t dlc, const uint8_t data[8]) {
  can_msgs::msg::Frame frame;  // empty frame_id, no flags
  frame.header.stamp = gazebo_ros::Convert<builtin_interfaces::msg::Time>(sim_time_);
  frame.id = id;
  frame.dlc = dlc;
  // Copies the full fixed-size data array whatever dlc is, so every caller passes an 8-byte
  // buffer.
  for (size_t i = 0; i < frame.data.size(); ++i) frame.data[i] = data[i];
  can_pub_->publish(frame);
}

template <class Platform>
void FcaPlatformPlugin<Platform>::followTimeResets() {
  // Called before the emulator takes a frame and before it steps, so a command received
  // after the reset is never expired with the ones from before it.
  if (kiv_time_resets_ == time_resets_) return;
  // Equal counters mean the emulator has already seen every reset, so nothing is expired twice.
  kiv_time_resets_ = time_resets_;
  platform().kiv_.expireStamps(sim_time_.Double());
}

template <class Platform>
void FcaPlatformPlugin<Platform>::data20Cb() {
  uint8_t data[8];
  ford::GearReport gear;
  // The state and command are masked to 3 bits, and the reject flag to its low bit.
  gear.state = gear_ & 7;
  gear.reject = (gear_reject_ & 1) != 0;
  gear.cmd = gear_cmd_ & 7;
  ford::encodeGearReport(gear, data);
  publishFrame(ford::GearReport::kId, ford::GearReport::kDlc, data);
}

template <class Platform>
void FcaPlatformPlugin<Platform>::data50Cb() {
  const common::Time now = sim_time_;
  uint8_t data[8];

  // Must precede the step, so stale stamps are expired before the emulator checks freshness.
  followTimeResets();

  // Kiv step: the emulator fills in every command group whose direct frames have gone quiet.
  // Its brake command is a torque already (on WK2 its deceleration x mass_ x wheel_radius_).
  KivStepInput in;
  in.now = now.Double();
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
  // The emulator receives the direct-frame stamps so it can judge which command groups have gone
  // quiet.
  const KivStepOutput k = platform().kiv_.step(in);

  // When the direct brake and throttle frames are stale, the emulator's throttle, brake and gear
  // commands replace the stored ones. The ignore flags are cleared so the Kiv command takes
  // effect.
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
    // The brake-on flag is set by converting the torque command back to a pedal position through
    // the FCA table and comparing it with the threshold.
    brake_boo_ = static_cast<double>(fca::torqueToPedal(static_cast<float>(brake_cmd_))) >
                 fca::kBooPedalThreshold;
    gear_kiv_stamp_ = now;
    gear_cmd_ = k.gear_cmd;
  }
  // Steering freshness is judged separately, so direct steering can run alongside Kiv pedals.
  if (!k.steering_fresh) {
    steering_kiv_stamp_ = now;
    steering_clear_ = k.clear;
    steering_cmd_ = k.steering_cmd;
    steering_enable_ = k.steering_enable;
    steering_rate_cmd_ = k.steering_rate_cmd;
  }

  // The Kiv report goes out on every call on the FCA platforms.
  const auto kiv_data = encodeKivReport(k.report);
  publishFrame(kKivReportId, 8, kiv_data.data());

  // No physical pedal exists, so the input field always reports the rest position.
  const uint16_t throttle_rest = ford::pedalCounts(fca::kThrottlePedalRest);
  ford::ThrottleReport throttle;
  throttle.pedal_input = throttle_rest;
  throttle.pedal_cmd = ford::pedalCounts(fca::throttleToPedal(static_cast<float>(throttle_cmd_)));
  // The commanded pedal reaches the output only while the command is enabled and not overridden;
  // otherwise the output shows rest.
  throttle.pedal_output =
      throttle_enable_ && !throttle_override_ ? throttle.pedal_cmd : throttle_rest;
  throttle.enabled = throttle_enable_ && !throttle_timeout_ && !throttle_override_;
  throttle.override = throttle_override_;
  throttle.timeout = throttle_timeout_;
  ford::encodeThrottleReport(throttle, data);
  publishFrame(ford::ThrottleReport::kId, ford::ThrottleReport::kDlc, data);

  // No brake-on-off bit in this dialect: boo_output stays false.
  ford::BrakeReport brake;
  brake.pedal_input = ford::pedalCounts(fca::kBrakePedalRest);
  brake.pedal_cmd = ford::pedalCounts(fca::torqueToPedal(static_cast<float>(brake_cmd_)));
  // Same rule as the throttle output, using the brake's rest position as the input.
  brake.pedal_output = brake_enable_ && !brake_override_ ? brake.pedal_cmd : brake.pedal_input;
  brake.enabled = brake_enable_ && !brake_timeout_ && !brake_override_;
  brake.override = brake_override_;
  brake.timeout = brake_timeout_;
  ford::encodeBrakeReport(brake, data);
  publishFrame(ford::BrakeReport::kId, ford::BrakeReport::kDlc, data);

  ford::SteeringReport steering;
  steering.angle = ford::steeringAngleCounts(steering_angle_);
  // A disabled steering command reports an angle command of 0.
  steering.angle_cmd = steering_enable_ ? ford::steeringAngleCounts(steering_cmd_) : 0;
  const double speed_abs = std::fabs(speed_);
  steering.speed =
      speed_abs > steer_report_speed_deadband ? ford::steeringSpeedCounts(speed_abs) : 0;
  steering.enabled = steering_enable_ && !steering_timeout_ && !steering_override_;
  steering.override = steering_override_;
  steering.timeout = steering_timeout_;
  ford::encodeSteeringReport(steering, data);
  publishFrame(ford::SteeringReport::kId, ford::SteeringReport::kDlc, data);

  fca::BrakeInfoReport info;
  info.brake_torque = fca::brakeInfoTorqueCounts(brake_torque_);
  info.brake_torque_copy = info.brake_torque;
  info.brake_torque_ratio = fca::brakeInfoRatioCounts(brake_torque_);
  // For example, 0.04 m/s counts as stationary, while 0.05 m/s does not.
  info.stationary = speed_abs < fca_detail::kStationarySpeed;
  fca::encodeBrakeInfoReport(info, data);
  publishFrame(fca::BrakeInfoReport::kId, fca::BrakeInfoReport::kDlc, data);

  ford::Misc1Report misc;
  // A nonzero actual signal takes precedence; otherwise the last commanded signal is echoed,
  // masked to 2 bits.
  misc.turn_signal =
      static_cast<uint8_t>((turn_signal_ != 0 ? turn_signal_ : turn_signal_cmd_) & 3);
  ford::encodeMisc1Report(misc, data);
  publishFrame(ford::Misc1Report::kId, fca::kMisc1ReportDlc, data);
}

template <class Platform>
void FcaPlatformPlugin<Platform>::data100Cb() {
  uint8_t data[8];
  const auto wheel = [this](double w) {
    // Small wheel speeds snap to zero, and the sign is dropped unless signed speeds are
    // configured.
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
  publishFrame(ford::WheelSpeedReport::kId, ford::WheelSpeedReport::kDlc, data);
}

template <class Platform>
void FcaPlatformPlugin<Platform>::versionTimerCb() {
  const uint8_t m = version_index_;
  // Indexes at or above M_COUNT publish nothing; these are the silent ticks of the cycle.
  if (m < orvane_dbw_common::M_COUNT) {
    uint8_t data[8];
    for (uint32_t p = 0; p < orvane_dbw_common::P_COUNT; ++p) {
      const orvane_dbw_common::ModuleVersion& version = versions_[p][m];
      // A module absent on every platform makes its tick publish no frame.
      if (!version.present()) continue;
      ford::VersionReport report;
      report.module = m;
      report.platform = static_cast<uint8_t>(p);
      report.major = version.major;
      report.minor = version.minor;
      report.build = version.build;
      ford::encodeVersionReport(report, data);
      publishFrame(ford::VersionReport::kId, ford::VersionReport::kDlc, data);
    }
  }
  // Wraps from 9 back to 0, so each module repeats every ten ticks.
  version_index_ = static_cast<uint8_t>((m + 1) % fca_detail::kVersionCycle);
}

}  // namespace gazebo

#endif  // DBWSIM_SRC_FCA_COMMON_FCAPLATFORMPLUGINIMPL_HH_
