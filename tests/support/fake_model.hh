#ifndef DBWSIM_TESTS_SUPPORT_FAKE_MODEL_HH_
#define DBWSIM_TESTS_SUPPORT_FAKE_MODEL_HH_

// The test doubles of the physics host: a model with the six joints and the base_footprint
// link of a vehicle, without physics. Joints keep the efforts and parameters they are given,
// the link holds whatever pose and velocities a test sets. Enough to run the plugin's step
// outside a simulator.
//
// Given a call log, every double also writes each call made on it into that log (tests of
// call order and of what Load binds); without one they record nothing and never allocate,
// as the allocation tests and the fuzzer need.

#include <boost/any.hpp>
#include <boost/make_shared.hpp>
#include <gazebo/physics/physics.hh>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cd4_parameters.hh"
#include "dbwsim/dbw_interface_plugin.hh"

namespace dbwsim_test {

/// One call on a test double (or a hook of a test plugin).
struct Call {
  std::string who;   // joint, link or model name; "plugin" for hooks
  std::string what;  // method name
  std::string arg;   // parameter key, looked-up name, frame id; empty if none
  unsigned axis = 0;
  double value = 0.0;  // effort, parameter value; sim time for hooks

  std::string text() const { return who + "." + what + (arg.empty() ? "" : "(" + arg + ")"); }
};

using CallLog = std::vector<Call>;

/// The calls from index `from` on as text, without the name getters (pure queries used for
/// log lines and frame names).
inline std::vector<std::string> texts(const CallLog& log, size_t from = 0) {
  std::vector<std::string> out;
  for (size_t i = from; i < log.size(); ++i) {
    if (log[i].what == "GetName") continue;
    out.push_back(log[i].text());
  }
  return out;
}

/// What every double shares: a name and an optional call log.
class Recorder {
 public:
  Recorder(std::string name, std::shared_ptr<CallLog> log)
      : name_(std::move(name)), log_(std::move(log)) {}

 protected:
  void record(const char* what, const std::string& arg = "", unsigned axis = 0,
              double value = 0.0) const {
    if (log_) log_->push_back({name_, what, arg, axis, value});
  }
  std::string name_;

 private:
  std::shared_ptr<CallLog> log_;
};

class FakeJoint : public gazebo::physics::Joint, private Recorder {
 public:
  explicit FakeJoint(std::string name, std::shared_ptr<CallLog> log = nullptr)
      : Recorder(std::move(name), std::move(log)) {}

  std::string GetName() const override {
    record("GetName");
    return name_;
  }
  /// Efforts add up until endStep() of the model, as within one physics step.
  void SetForce(unsigned int index, double effort) override {
    record("SetForce", "", index, effort);
    force += effort;
  }
  double GetVelocity(unsigned int index) const override {
    record("GetVelocity", "", index, velocity);
    return velocity;
  }
  double Position(unsigned int index = 0) const override {
    record("Position", "", index, position);
    return position;
  }
  /// Keeps "vel" and "fmax"; a value of any type other than double is logged as NaN, which
  /// no expectation matches.
  bool SetParam(const std::string& key, unsigned int index, const boost::any& value) override {
    const double* d = boost::any_cast<double>(&value);
    const double v = d ? *d : std::numeric_limits<double>::quiet_NaN();
    record("SetParam", key, index, v);
    if (key == "vel") vel = v;
    if (key == "fmax") fmax = v;
    return true;
  }

  double force = 0.0;
  double velocity = 0.0;
  double position = 0.0;
  double vel = 0.0;
  double fmax = 0.0;
};

class FakeLink : public gazebo::physics::Link, private Recorder {
 public:
  explicit FakeLink(std::string name = "base_footprint", std::shared_ptr<CallLog> log = nullptr)
      : Recorder(std::move(name), std::move(log)) {}

  std::string GetName() const override {
    record("GetName");
    return name_;
  }
  const ignition::math::Pose3d& WorldPose() const override {
    record("WorldPose");
    return pose;
  }
  ignition::math::Vector3d RelativeLinearVel() const override {
    record("RelativeLinearVel");
    return linear;
  }
  ignition::math::Vector3d RelativeAngularVel() const override {
    record("RelativeAngularVel");
    return angular;
  }

  ignition::math::Pose3d pose;  // identity
  ignition::math::Vector3d linear;
  ignition::math::Vector3d angular;
};

const char* const kJointNames[] = {"steer_fl_joint", "steer_fr_joint", "wheel_rl_joint",
                                   "wheel_rr_joint", "wheel_fl_joint", "wheel_fr_joint"};

/// A model "car" with all six joints and the footprint link, minus the names in `omit`.
class FakeModel : public gazebo::physics::Model, private Recorder {
 public:
  explicit FakeModel(std::shared_ptr<CallLog> log = nullptr, const std::set<std::string>& omit = {})
      : Recorder("car", log) {
    for (const char* n : kJointNames) {
      if (!omit.count(n)) joints[n] = boost::make_shared<FakeJoint>(n, log);
    }
    if (!omit.count("base_footprint")) link = boost::make_shared<FakeLink>("base_footprint", log);
  }

  std::string GetName() const override {
    record("GetName");
    return name_;
  }
  gazebo::physics::JointPtr GetJoint(const std::string& name) override {
    record("GetJoint", name);
    auto it = joints.find(name);
    return it == joints.end() ? gazebo::physics::JointPtr() : it->second;
  }
  gazebo::physics::LinkPtr GetLink(const std::string& name) const override {
    record("GetLink", name);
    return link && name == "base_footprint" ? link : gazebo::physics::LinkPtr();
  }
  /// Clears the efforts, as the physics engine does after a step.
  void endStep() {
    for (auto& j : joints) j.second->force = 0.0;
  }

  std::map<std::string, boost::shared_ptr<FakeJoint>> joints;
  boost::shared_ptr<FakeLink> link;  // null when omitted
};

/// The base plugin with Ford CD4 vehicle parameters and its step opened up for tests.
class CD4LikePlugin : public WithCD4Parameters<gazebo::DbwInterfacePlugin> {
 public:
  /// A platform's intake in miniature: id 0x60 carries a brake torque, 0x62 a throttle
  /// fraction, 0x64 a steering angle (each a little-endian int16 in bytes 0-1, scaled by
  /// 1, 1/1000 and 1/1000), 0x66 a gear code in byte 0.
  void recvCan(const can_msgs::msg::Frame::ConstSharedPtr& msg) override {
    awaiting_can_ = false;
    const double v = static_cast<int16_t>(msg->data[0] | (msg->data[1] << 8));
    switch (msg->id) {
      case 0x60:
        brake_cmd_ = v;
        brake_enable_ = true;
        brake_boo_ = v > 0;
        brake_cmd_stamp_ = sim_time_;
        break;
      case 0x62:
        throttle_cmd_ = v / 1000.0;
        throttle_enable_ = true;
        throttle_cmd_stamp_ = sim_time_;
        break;
      case 0x64:
        steering_cmd_ = v / 1000.0;
        steering_enable_ = true;
        steering_cmd_stamp_ = sim_time_;
        break;
      case 0x66:
        gear_cmd_ = msg->data[0];
        gear_cmd_stamp_ = sim_time_;
        break;
      default:
        break;
    }
  }

  using gazebo::DbwInterfacePlugin::intakeDropped;
  using gazebo::DbwInterfacePlugin::intakePending;
  using gazebo::DbwInterfacePlugin::OnUpdate;
  double brakeTorque() const { return brake_torque_; }
  double brakeCmd() const { return brake_cmd_; }
  double steeringAngle() const { return steering_angle_; }
  double steeringCmd() const { return steering_cmd_; }
  uint8_t gear() const { return gear_; }
  double throttleCmd() const { return throttle_cmd_; }
  int32_t leverSignal() const { return physical_turn_signal_; }
};

/// A frame of the miniature command layout above.
inline can_msgs::msg::Frame testFrame(uint32_t id, int16_t value) {
  can_msgs::msg::Frame f;
  f.id = id;
  f.dlc = 2;
  f.data[0] = static_cast<uint8_t>(value & 0xff);
  f.data[1] = static_cast<uint8_t>((value >> 8) & 0xff);
  return f;
}

/// The plugin element of a vehicle model `<model name='car'>`, read with SDFormat.
/// @throws std::runtime_error if SDFormat rejects the element
sdf::ElementPtr pluginElement(const std::string& plugin_children, const std::string& name = "dbw");

}  // namespace dbwsim_test

#endif  // DBWSIM_TESTS_SUPPORT_FAKE_MODEL_HH_
