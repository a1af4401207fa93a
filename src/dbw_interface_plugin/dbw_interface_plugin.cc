#include "dbwsim/dbw_interface_plugin.hh"

#include <tf2/LinearMath/Matrix3x3.h>
#include <tf2/LinearMath/Quaternion.h>
#include <algorithm>
#include <cmath>
#include <functional>
#include <gazebo_ros/conversions/builtin_interfaces.hpp>
#include <mutex>

#include "dbwsim/geodetic.hh"
#include "dbwsim/ring.hh"

namespace gazebo {

namespace {

// Command and lever freshness windows, s.
constexpr double kCommandTimeout = 0.1;
constexpr double kLeverTimeout = 2.0;
constexpr double kTurnSignalMinOn = 0.1;

// Steering servo: joint velocity per rad of position error, and the motor's force limit.
constexpr double kSteerServoGain = 100.0;
constexpr double kSteerFmax = 99999.0;

// Drive and brake model.
constexpr double kFullThrottleTorque = 3000.0;  // N·m
constexpr double kIdleTorque = 350.0;           // N·m
constexpr double kBrakeRate = 12000.0;          // N·m/s
constexpr double kBrakeSignBand = 0.1;          // m/s
constexpr double kHoldSpeed = 0.05;             // m/s
constexpr double kWheelDamping = 1000.0;        // N·m per rad/s
constexpr double kMaxWheelTorque = 100000.0;    // N·m; larger requests are ignored
constexpr double kDragDeadBand = 0.05;          // m/s
constexpr double kTiltLimit = 0.2;              // quaternion x or y component
constexpr int kParkWarnPeriodMs = 500;

// Ground truth.
constexpr double kGravity = 9.81;
constexpr double kGroundTruthPeriod = 0.01;  // s, nominal

// When simulation time jumps backwards, command stamps are moved this far into the past of
// the new time, so that every command counts as expired.
constexpr double kExpiredAge = 1.0e6;

const std::string kVelParam = "vel";
const std::string kFmaxParam = "fmax";

double age(const common::Time& now, const common::Time& stamp) {
  return (now - stamp).Double();
}

}  // namespace

/// A bounded queue of frames and lever positions; full, the oldest entry makes room.
class DbwInterfacePlugin::Intake {
 public:
  struct Entry {
    bool is_lever = false;
    can_msgs::msg::Frame frame;
    int32_t lever = 0;
  };

  Intake() : entries_(kIntakeCapacity, dbwsim::WhenFull::kDropOldest) {}

  void pushFrame(const can_msgs::msg::Frame& frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& e = pushLocked();
    e.is_lever = false;
    e.frame = frame;
  }

  void pushLever(int32_t lever) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& e = pushLocked();
    e.is_lever = true;
    e.lever = lever;
  }

  /// Runs f on the oldest entry (under the lock; f may swap the frame out) and removes it.
  /// False when the queue is empty.
  template <typename F>
  bool popInto(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.empty()) return false;
    f(entries_.front());
    entries_.pop();
    return true;
  }

  size_t pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }

  uint64_t dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
  }

 private:
  Entry& pushLocked() {
    if (entries_.full()) ++dropped_;  // the oldest entry makes room
    return *entries_.pushSlot();
  }

  mutable std::mutex mutex_;
  dbwsim::Ring<Entry> entries_;
  uint64_t dropped_ = 0;
};

DbwInterfacePlugin::DbwInterfacePlugin()
    : long_accel_filter_(makeAccelFilter()),
      lat_accel_filter_(makeAccelFilter()),
      steering_filter_(makeSteeringFilter()),
      intake_(std::make_shared<Intake>()),
      frame_slot_(std::make_shared<can_msgs::msg::Frame>()),
      lever_slot_(std::make_shared<std_msgs::msg::Int32>()),
      vel_param_(0.0) {
  imu_.orientation.w = 1.0;
}

DbwInterfacePlugin::~DbwInterfacePlugin() {
  // No more steps, and no new deliveries. A callback already running on the executor thread
  // is not waited for: it only reaches the intake queue, which it keeps alive itself.
  update_connection_.reset();
  can_sub_.reset();
  turn_signal_sub_.reset();
}

void DbwInterfacePlugin::Reset() {}

void DbwInterfacePlugin::setDriverInput(const dbwsim::DriverInput& input) {
  using dbwsim::DriverInput;
  const DriverInput previous = driver_;
  driver_ = input;

  brake_override_ = input.brake != DriverInput::Brake::kNone;
  if (input.brake == DriverInput::Brake::kTorque) {
    driver_brake_torque_ = std::max(0.0, input.brake_value);
    driver_brake_pedal_ = brake_torque_to_pedal_
                              ? brake_torque_to_pedal_(static_cast<float>(driver_brake_torque_))
                              : brake_pedal_min_;
  } else if (input.brake == DriverInput::Brake::kPedal) {
    driver_brake_pedal_ = input.brake_value;
    driver_brake_torque_ = brake_pedal_to_torque_
                               ? brake_pedal_to_torque_(static_cast<float>(input.brake_value))
                               : 0.0;
  } else {
    driver_brake_torque_ = 0.0;
    driver_brake_pedal_ = 0.0;
  }

  throttle_override_ = input.throttle != DriverInput::Throttle::kNone;
  driver_throttle_pedal_ = throttle_override_ ? input.throttle_value : 0.0;
  driver_throttle_ = throttle_override_ && throttle_pedal_to_fraction_
                         ? std::clamp(static_cast<double>(throttle_pedal_to_fraction_(
                                          static_cast<float>(input.throttle_value))),
                                      0.0, 1.0)
                         : 0.0;

  steering_override_ = input.steering != DriverInput::Steering::kNone;
  if (input.steering == DriverInput::Steering::kAngle) {
    driver_steering_angle_ = input.steering_value;
  } else if (input.steering == DriverInput::Steering::kHold &&
             previous.steering != DriverInput::Steering::kHold) {
    // Grabbed now: the wheel stays where it is.
    driver_steering_angle_ = steering_angle_;
  }
}

std::string DbwInterfacePlugin::tf_resolve(const std::string& prefix,
                                           const std::string& frame_name) {
  if (prefix.empty()) return frame_name;
  return prefix + "/" + frame_name;
}

void DbwInterfacePlugin::Load(physics::ModelPtr model, sdf::ElementPtr sdf) {
  node_ = gazebo_ros::Node::Get(sdf);
  RCLCPP_INFO(node_->get_logger(), "Simulating drive-by-wire interface for model [%s]",
              model->GetName().c_str());

  steer_fl_joint_ = model->GetJoint("steer_fl_joint");
  steer_fr_joint_ = model->GetJoint("steer_fr_joint");
  wheel_rl_joint_ = model->GetJoint("wheel_rl_joint");
  wheel_rr_joint_ = model->GetJoint("wheel_rr_joint");
  wheel_fl_joint_ = model->GetJoint("wheel_fl_joint");
  wheel_fr_joint_ = model->GetJoint("wheel_fr_joint");
  footprint_link_ = model->GetLink("base_footprint");

  // Every step uses all seven handles: a model that lacks one is not driven at all.
  std::string missing;
  const std::pair<const char*, bool> required[] = {
      {"joint steer_fl_joint", steer_fl_joint_ != nullptr},
      {"joint steer_fr_joint", steer_fr_joint_ != nullptr},
      {"joint wheel_rl_joint", wheel_rl_joint_ != nullptr},
      {"joint wheel_rr_joint", wheel_rr_joint_ != nullptr},
      {"joint wheel_fl_joint", wheel_fl_joint_ != nullptr},
      {"joint wheel_fr_joint", wheel_fr_joint_ != nullptr},
      {"link base_footprint", footprint_link_ != nullptr},
  };
  for (const auto& r : required) {
    if (r.second) continue;
    if (!missing.empty()) missing += ", ";
    missing += r.first;
  }
  if (!missing.empty()) {
    RCLCPP_ERROR(node_->get_logger(),
                 "Model [%s] lacks %s; the drive-by-wire interface is not started",
                 model->GetName().c_str(), missing.c_str());
    return;
  }

  // A reference point that is not a number has no UTM position: refuse it like a missing
  // joint rather than report positions that mean nothing.
  const double ref_lat = sdf->Get<double>("production_ref_lat", 45.0).first;
  const double ref_lon = sdf->Get<double>("production_ref_lon", -81.0).first;
  std::string bad_ref;
  for (const auto& p : {std::make_pair("production_ref_lat", ref_lat),
                        std::make_pair("production_ref_lon", ref_lon)}) {
    if (std::isfinite(p.second)) continue;
    if (!bad_ref.empty()) bad_ref += " and ";
    bad_ref += p.first;
  }
  if (!bad_ref.empty()) {
    RCLCPP_ERROR(node_->get_logger(),
                 "Model [%s]: %s must be a finite number of degrees; the drive-by-wire "
                 "interface is not started",
                 model->GetName().c_str(), bad_ref.c_str());
    return;
  }

  tilted_ = false;

  steer_fl_joint_->SetParam(kFmaxParam, 0, boost::any(kSteerFmax));
  steer_fr_joint_->SetParam(kFmaxParam, 0, boost::any(kSteerFmax));

  const UtmCoordinate ref = latLonToUtm(ref_lat, ref_lon);
  utm_zone_ = ref.zone;
  ref_easting_ = ref.easting;
  ref_northing_ = ref.northing;

  gear_ = static_cast<uint8_t>(sdf->Get<int>("start_gear", 1).first);
  pub_tf_ = sdf->Get<bool>("pub_tf", false).first;
  pub_odom_ = sdf->Get<bool>("pub_odom", false).first;
  tf_prefix_ = sdf->Get<std::string>("tf_prefix", "").first;

  child_frame_id_ = tf_resolve(tf_prefix_, footprint_link_->GetName());
  imu_.header.frame_id = tf_resolve(tf_prefix_, "base_footprint");
  transform_msg_.header.frame_id = "world";
  transform_msg_.child_frame_id = child_frame_id_;
  odom_msg_.header.frame_id = "world";
  odom_msg_.child_frame_id = child_frame_id_;

  tf_broadcaster_ = std::make_shared<tf2_ros::TransformBroadcaster>(node_);
  // The callbacks only queue, and hold the queue rather than this object (see Intake). They
  // take the message pointer by value: that is the form rclcpp deduces the message type from.
  turn_signal_sub_ = node_->create_subscription<std_msgs::msg::Int32>(
      "physical_turn_signal", rclcpp::QoS(rclcpp::KeepLast(1)),
      [intake = intake_](std_msgs::msg::Int32::ConstSharedPtr msg) {
        intake->pushLever(msg->data);
      });
  can_sub_ = node_->create_subscription<can_msgs::msg::Frame>(
      "can_bus_dbw/can_tx", rclcpp::QoS(rclcpp::KeepLast(1000)),
      [intake = intake_](can_msgs::msg::Frame::ConstSharedPtr msg) { intake->pushFrame(*msg); });
  can_pub_ = node_->create_publisher<can_msgs::msg::Frame>("can_bus_dbw/can_rx",
                                                           rclcpp::QoS(rclcpp::KeepLast(1000)));
  if (pub_odom_) {
    odom_pub_ = node_->create_publisher<nav_msgs::msg::Odometry>("ground_truth_odom",
                                                                 rclcpp::QoS(rclcpp::KeepLast(1)));
  }

  // Connected last, so that no hook can run before the publishers exist.
  update_connection_ = event::Events::ConnectWorldUpdateBegin(
      std::bind(&DbwInterfacePlugin::OnUpdate, this, std::placeholders::_1));
}

// ---------------------------------------------------------------------------------------
// Intake: executor thread side queues, simulation thread side hands on.

void DbwInterfacePlugin::recvCan(const can_msgs::msg::Frame::ConstSharedPtr&) {
  awaiting_can_ = false;
}

void DbwInterfacePlugin::recvPhysicalTurnSignal(const std_msgs::msg::Int32::ConstSharedPtr& msg) {
  const int32_t previous = turn_signal_;
  physical_turn_signal_ = msg->data;
  if (previous == 0 && msg->data != 0) {
    turn_signal_on_stamp_ = sim_time_;
    turn_signal_ = msg->data;
  }
  physical_turn_signal_stamp_ = sim_time_;
}

void DbwInterfacePlugin::drainIntake() {
  // What arrives while this runs waits for the next step, so a flood cannot hold a step up.
  // The queue may shrink meanwhile (an overflow drops the oldest entry), never grow into this.
  for (size_t due = intake_->pending(); due > 0; --due) {
    bool is_lever = false;
    const bool got = intake_->popInto([&](Intake::Entry& e) {
      is_lever = e.is_lever;
      if (is_lever) {
        if (lever_slot_.use_count() != 1) lever_slot_ = std::make_shared<std_msgs::msg::Int32>();
        lever_slot_->data = e.lever;
      } else {
        // A platform may have kept the previous frame; then it gets a fresh one.
        if (frame_slot_.use_count() != 1) frame_slot_ = std::make_shared<can_msgs::msg::Frame>();
        std::swap(*frame_slot_, e.frame);
      }
    });
    if (!got) return;
    // Handed on without the lock: a platform's decoder may take as long as it needs.
    if (is_lever) {
      recvPhysicalTurnSignal(lever_slot_);
    } else {
      recvCan(frame_slot_);
    }
  }
}

size_t DbwInterfacePlugin::intakePending() const {
  return intake_->pending();
}

uint64_t DbwInterfacePlugin::intakeDropped() const {
  return intake_->dropped();
}

// ---------------------------------------------------------------------------------------
// The physics step.

void DbwInterfacePlugin::restartAfterTimeJump(const common::Time& now) {
  const common::Time expired = now - common::Time(kExpiredAge);
  throttle_cmd_stamp_ = throttle_kiv_stamp_ = expired;
  brake_cmd_stamp_ = brake_kiv_stamp_ = expired;
  steering_cmd_stamp_ = steering_kiv_stamp_ = expired;
  gear_cmd_stamp_ = gear_kiv_stamp_ = expired;
  turn_signal_cmd_stamp_ = expired;
  turn_signal_on_stamp_ = physical_turn_signal_stamp_ = expired;
  steering_target_ = 0.0;
  steering_filter_ = makeSteeringFilter();
  steering_angle_ = 0.0;
  brake_torque_ = 0.0;
  brake_active_ = false;
  sim_time_ = now;
  ++time_resets_;
}

void DbwInterfacePlugin::OnUpdate(const common::UpdateInfo& info) {
  // A world reset moves time backwards: nothing commanded before it may look fresh.
  if (info.simTime < sim_time_) restartAfterTimeJump(info.simTime);

  // Frames that arrived since the last step are stamped with that step's time.
  drainIntake();

  const double dt = (info.simTime - sim_time_).Double();
  sim_time_ = info.simTime;
  wheel_torque_sum_ = 0.0;
  speed_ = footprint_link_->RelativeLinearVel().X();
  const ignition::math::Quaterniond& rot = footprint_link_->WorldPose().Rot();
  tilted_ = std::fabs(rot.X()) > kTiltLimit || std::fabs(rot.Y()) > kTiltLimit;

  throttle_timeout_ = age(sim_time_, throttle_cmd_stamp_) > kCommandTimeout &&
                      age(sim_time_, throttle_kiv_stamp_) > kCommandTimeout;
  brake_timeout_ = age(sim_time_, brake_cmd_stamp_) > kCommandTimeout &&
                   age(sim_time_, brake_kiv_stamp_) > kCommandTimeout;
  steering_timeout_ = age(sim_time_, steering_cmd_stamp_) > kCommandTimeout &&
                      age(sim_time_, steering_kiv_stamp_) > kCommandTimeout;

  wheel_speed_fl_ = wheel_fl_joint_->GetVelocity(0);
  wheel_speed_fr_ = wheel_fr_joint_->GetVelocity(0);
  wheel_speed_rl_ = wheel_rl_joint_->GetVelocity(0);
  wheel_speed_rr_ = wheel_rr_joint_->GetVelocity(0);

  steeringUpdate(dt);
  driveUpdate(dt);
  dragUpdate();
  updateTurnSignal();
  runHooks();
}

void DbwInterfacePlugin::updateTurnSignal() {
  if (age(sim_time_, physical_turn_signal_stamp_) > kLeverTimeout) {
    turn_signal_ = 0;
    physical_turn_signal_ = 0;
  } else if (physical_turn_signal_ != 0) {
    turn_signal_ = physical_turn_signal_;
  } else if (age(sim_time_, turn_signal_on_stamp_) > kTurnSignalMinOn) {
    turn_signal_ = 0;
  }
}

void DbwInterfacePlugin::runHooks() {
  // A hook runs when its counter has passed its limit, i.e. every limit + 2 steps.
  if (data1_count_ > 999) {
    data1_count_ = 0;
    data1Cb();
  } else {
    ++data1_count_;
  }
  if (data20_count_ > 49) {
    data20_count_ = 0;
    data20Cb();
  } else {
    ++data20_count_;
  }
  if (data50_count_ > 19) {
    data50_count_ = 0;
    data50Cb();
  } else {
    ++data50_count_;
  }
  if (data100_count_ > 9) {
    data100_count_ = 0;
    data100Cb();
    internalTimerCb();
  } else {
    ++data100_count_;
  }
  if (version_count_ > 99) {
    version_count_ = 0;
    versionTimerCb();
  } else {
    ++version_count_;
  }
}

// ---------------------------------------------------------------------------------------
// Steering.

void DbwInterfacePlugin::steeringUpdate(double dt) {
  // A driver holding the wheel moves it through the same rack as the motor: rate-limited,
  // clamped and lagged, so that drive-by-wire takes over from where the driver let go.
  // An override flag without a driver's hand on the wheel (set by other means) only takes
  // drive-by-wire off the wheel.
  const bool driver_wheel =
      steering_override_ && driver_.steering != dbwsim::DriverInput::Steering::kNone;
  if (driver_wheel || (!steering_timeout_ && steering_enable_ && !steering_override_)) {
    const double cmd = driver_wheel ? driver_steering_angle_ : steering_cmd_;
    const double rate = driver_wheel || steering_rate_cmd_ <= 0.0
                            ? max_steering_rate_
                            : std::min(max_steering_rate_, steering_rate_cmd_);
    const double step = dt * rate;
    const double error = cmd - steering_target_;
    if (error > step) {
      steering_target_ += step;
    } else if (error < -step) {
      steering_target_ -= step;
    } else {
      steering_target_ = cmd;
    }
    if (steering_target_ > max_steering_angle_) {
      steering_target_ = max_steering_angle_;
    } else if (steering_target_ < -max_steering_angle_) {
      steering_target_ = -max_steering_angle_;
    }
    steering_angle_ = steering_filter_.step(static_cast<float>(steering_target_));
  } else {
    steering_angle_ = 0.0;
  }

  // Ackermann: the inner wheel turns further than the equivalent centre wheel.
  const double l = wheelbase_;
  const double w = track_width_;
  const double t = std::tan(steering_angle_ / steering_ratio_);
  const double right = std::atan(l * t / (l + w * t / 2.0));
  const double left = std::atan(l * t / (l - w * t / 2.0));
  servoSteering(steer_fr_joint_, right);
  servoSteering(steer_fl_joint_, left);
}

void DbwInterfacePlugin::servoSteering(const physics::JointPtr& joint, double target) {
  // Update the held value in place: building a new boost::any would allocate every step.
  *boost::any_cast<double>(&vel_param_) = kSteerServoGain * (target - joint->Position(0));
  joint->SetParam(kVelParam, 0, vel_param_);
}

// ---------------------------------------------------------------------------------------
// Drive, brake and gear.

void DbwInterfacePlugin::driveUpdate(double dt) {
  if (tilted_) {
    stopWheels();
    return;
  }
  addBrakeForce(dt);
  if (gear_ != GEAR_PARK && gear_ != GEAR_NEUTRAL) addThrottleForce();

  const bool gear_fresh = age(sim_time_, gear_cmd_stamp_) <= kCommandTimeout ||
                          age(sim_time_, gear_kiv_stamp_) <= kCommandTimeout;
  if (gear_fresh && gear_cmd_ != GEAR_NONE && gear_cmd_ != gear_) {
    // The driver's foot on the brake counts as pressed brakes too.
    if (gear_ == GEAR_PARK && !brake_boo_ && !brake_override_) {
      RCLCPP_WARN_THROTTLE(node_->get_logger(), *node_->get_clock(), kParkWarnPeriodMs,
                           "Brakes must be pressed to shift out of park");
    } else {
      gear_ = gear_cmd_;
    }
  }

  switch (gear_) {
    case GEAR_REVERSE:
      addIdleForce();
      break;
    case GEAR_DRIVE:
    case GEAR_LOW:
      if (awaiting_can_) {
        stopWheels();
      } else {
        addIdleForce();
      }
      break;
    case GEAR_PARK:
      stopWheels();
      break;
    default:
      break;
  }
}

void DbwInterfacePlugin::addBrakeForce(double dt) {
  // Under a driver override the driver's foot sets the torque and the command is ignored.
  const double target = brake_override_                      ? driver_brake_torque_
                        : (brake_timeout_ || !brake_enable_) ? 0.0
                                                             : brake_cmd_;
  const double step = kBrakeRate * dt;
  if (target - brake_torque_ > step) {
    brake_torque_ += step;
  } else if (target - brake_torque_ < -step) {
    brake_torque_ -= step;
  } else {
    brake_torque_ = target;
  }
  if (brake_torque_ <= 0.0) {
    brake_torque_ = 0.0;
    brake_active_ = false;
    return;
  }

  if (speed_ < -kBrakeSignBand) {
    setWheelTorque(brake_torque_);
  } else if (speed_ < kBrakeSignBand) {
    setWheelTorque(-brake_torque_ * (speed_ / kBrakeSignBand));
  } else {
    setWheelTorque(-brake_torque_);
  }
  if (std::fabs(speed_) < kHoldSpeed) stopWheels();
  brake_active_ = true;
}

void DbwInterfacePlugin::addThrottleForce() {
  if (brake_active_) return;
  double full = 0.0;
  if (gear_ == GEAR_DRIVE || gear_ == GEAR_LOW) {
    full = kFullThrottleTorque * sigmoidForward(speed_);
  } else if (gear_ == GEAR_REVERSE) {
    full = -kFullThrottleTorque * sigmoidReverse(speed_);
  }
  if (throttle_override_) {
    // The driver's accelerator, when it is the driver's, replaces the command.
    if (driver_.throttle != dbwsim::DriverInput::Throttle::kNone)
      setWheelTorque(full * driver_throttle_);
    return;
  }
  if (throttle_timeout_ || !throttle_enable_) return;
  setWheelTorque(full * throttle_cmd_);
}

void DbwInterfacePlugin::addIdleForce() {
  const double c = sigmoidIdle(std::fabs(speed_));
  if (gear_ > GEAR_NEUTRAL) {
    setWheelTorque(kIdleTorque * c);
  } else {
    setWheelTorque(-kIdleTorque * c);
  }
}

void DbwInterfacePlugin::stopWheels() {
  for (const physics::JointPtr* j :
       {&wheel_rl_joint_, &wheel_rr_joint_, &wheel_fl_joint_, &wheel_fr_joint_}) {
    (*j)->SetForce(0, -kWheelDamping * (*j)->GetVelocity(0));
  }
}

void DbwInterfacePlugin::setWheelTorque(double torque) {
  if (std::fabs(torque) > kMaxWheelTorque) return;
  const double quarter = torque * 0.25;
  wheel_rl_joint_->SetForce(0, quarter);
  wheel_rr_joint_->SetForce(0, quarter);
  wheel_fl_joint_->SetForce(0, quarter);
  wheel_fr_joint_->SetForce(0, quarter);
  wheel_torque_sum_ += torque;
}

double DbwInterfacePlugin::sigmoidForward(double v) {
  return 1.0 - 1.0 / (1.0 + std::exp(-0.15 * (v - 35.0)));
}

double DbwInterfacePlugin::sigmoidReverse(double v) {
  return 1.0 - 1.0 / (1.0 + std::exp(-0.4 * (-v - 10.0)));
}

double DbwInterfacePlugin::sigmoidIdle(double v) {
  return 1.0 - 1.0 / (1.0 + std::exp(-(v - 2.0)));
}

void DbwInterfacePlugin::dragUpdate() {
  const double rolling = gravity_ * rolling_coeff_ * mass_;
  const double aero = wheel_radius_ * drag_coeff_ * speed_ * speed_;
  if (speed_ > kDragDeadBand) {
    setWheelTorque(-rolling);
    setWheelTorque(-aero);
  } else if (speed_ < -kDragDeadBand) {
    setWheelTorque(rolling);
    setWheelTorque(aero);
  }
}

// ---------------------------------------------------------------------------------------
// Ground truth.

void DbwInterfacePlugin::internalTimerCb() {
  const ignition::math::Pose3d& pose = footprint_link_->WorldPose();
  const ignition::math::Vector3d& p = pose.Pos();
  const ignition::math::Quaterniond& r = pose.Rot();

  // Through the rotation matrix, which also normalises a slightly non-unit quaternion.
  const tf2::Matrix3x3 m(tf2::Quaternion(r.X(), r.Y(), r.Z(), r.W()));
  tf2::Quaternion q;
  m.getRotation(q);
  const tf2::Matrix3x3 rm(q);

  // Gravity seen from the vehicle: Rᵀ · (0, 0, -g).
  const tf2::Vector3& row_z = rm[2];
  const double gx = row_z.x() * -kGravity;
  const double gy = row_z.y() * -kGravity;
  const double gz = row_z.z() * -kGravity;

  const ignition::math::Vector3d w = footprint_link_->RelativeAngularVel();
  imu_.angular_velocity.x = w.X();
  imu_.angular_velocity.y = w.Y();
  imu_.angular_velocity.z = w.Z();

  const float raw_long =
      static_cast<float>((std::fabs(speed_) - std::fabs(prev_speed_)) / kGroundTruthPeriod);
  prev_speed_ = speed_;
  long_accel_ = static_cast<double>(long_accel_filter_.step(raw_long));

  imu_.header.stamp = gazebo_ros::Convert<builtin_interfaces::msg::Time>(sim_time_);
  const float raw_lat = static_cast<float>(-speed_ * w.Z());
  imu_.linear_acceleration.x = gx + long_accel_;
  imu_.linear_acceleration.y = gy + static_cast<double>(lat_accel_filter_.step(raw_lat));
  imu_.linear_acceleration.z = gz;

  const double yaw = std::atan2(2.0 * (q.w() * q.z() + q.x() * q.y()),
                                1.0 - 2.0 * (q.y() * q.y() + q.z() * q.z()));
  heading_ = M_PI / 2.0 - yaw;
  if (heading_ < 0.0) heading_ += 2.0 * M_PI;

  utmToLatLon(p.X() + ref_easting_, p.Y() + ref_northing_, utm_zone_, latitude_, longitude_);

  if (pub_tf_) {
    transform_msg_.header.stamp = imu_.header.stamp;
    transform_msg_.transform.translation.x = p.X();
    transform_msg_.transform.translation.y = p.Y();
    transform_msg_.transform.translation.z = p.Z();
    transform_msg_.transform.rotation.x = q.x();
    transform_msg_.transform.rotation.y = q.y();
    transform_msg_.transform.rotation.z = q.z();
    transform_msg_.transform.rotation.w = q.w();
    tf_broadcaster_->sendTransform(transform_msg_);
  }
  if (pub_odom_) {
    odom_msg_.header.stamp = imu_.header.stamp;
    odom_msg_.pose.pose.position.x = p.X();
    odom_msg_.pose.pose.position.y = p.Y();
    odom_msg_.pose.pose.position.z = p.Z();
    odom_msg_.pose.pose.orientation.x = q.x();
    odom_msg_.pose.pose.orientation.y = q.y();
    odom_msg_.pose.pose.orientation.z = q.z();
    odom_msg_.pose.pose.orientation.w = q.w();
    odom_msg_.twist.twist.linear.x = speed_;
    odom_msg_.twist.twist.linear.y = 0.0;
    odom_msg_.twist.twist.linear.z = 0.0;
    odom_msg_.twist.twist.angular.x = 0.0;
    odom_msg_.twist.twist.angular.y = 0.0;
    odom_msg_.twist.twist.angular.z = w.Z();
    odom_pub_->publish(odom_msg_);
  }
}

}  // namespace gazebo
