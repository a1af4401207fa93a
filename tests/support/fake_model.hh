#ifndef DBWSIM_TESTS_SUPPORT_FAKE_MODEL_HH_
#define DBWSIM_TESTS_SUPPORT_FAKE_MODEL_HH_

// A model with the six joints and the base_footprint link of a vehicle, without physics:
// joints keep the efforts and parameters they are given, the link holds whatever pose and
// velocities a test sets. Enough to run the plugin's step outside a simulator.

#include <boost/any.hpp>
#include <boost/make_shared.hpp>
#include <gazebo/physics/physics.hh>
#include <map>
#include <string>

#include "cd4_parameters.hh"
#include "dbwsim/DbwInterfacePlugin.hh"

namespace dbwsim_test {

class FakeJoint : public gazebo::physics::Joint {
 public:
  explicit FakeJoint(std::string name) : name_(std::move(name)) {}
  std::string GetName() const override { return name_; }
  void SetForce(unsigned int, double effort) override { force += effort; }
  double GetVelocity(unsigned int) const override { return velocity; }
  double Position(unsigned int = 0) const override { return position; }
  bool SetParam(const std::string& key, unsigned int, const boost::any& value) override {
    const double v = boost::any_cast<double>(value);
    if (key == "vel") vel = v;
    if (key == "fmax") fmax = v;
    return true;
  }

  double force = 0.0;
  double velocity = 0.0;
  double position = 0.0;
  double vel = 0.0;
  double fmax = 0.0;

 private:
  std::string name_;
};

class FakeLink : public gazebo::physics::Link {
 public:
  std::string GetName() const override { return "base_footprint"; }
  const ignition::math::Pose3d& WorldPose() const override { return pose; }
  ignition::math::Vector3d RelativeLinearVel() const override { return linear; }
  ignition::math::Vector3d RelativeAngularVel() const override { return angular; }

  ignition::math::Pose3d pose;
  ignition::math::Vector3d linear;
  ignition::math::Vector3d angular;
};

class FakeModel : public gazebo::physics::Model {
 public:
  FakeModel() : link(boost::make_shared<FakeLink>()) {
    for (const char* n : {"steer_fl_joint", "steer_fr_joint", "wheel_rl_joint", "wheel_rr_joint",
                          "wheel_fl_joint", "wheel_fr_joint"})
      joints[n] = boost::make_shared<FakeJoint>(n);
  }
  std::string GetName() const override { return "car"; }
  gazebo::physics::JointPtr GetJoint(const std::string& name) override {
    auto it = joints.find(name);
    return it == joints.end() ? nullptr : it->second;
  }
  gazebo::physics::LinkPtr GetLink(const std::string& name) const override {
    return name == "base_footprint" ? link : nullptr;
  }
  /// Clears the efforts, as the physics engine does after a step.
  void endStep() {
    for (auto& j : joints) j.second->force = 0.0;
  }

  std::map<std::string, boost::shared_ptr<FakeJoint>> joints;
  boost::shared_ptr<FakeLink> link;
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
  double steeringAngle() const { return steering_angle_; }
  uint8_t gear() const { return gear_; }
  double throttleCmd() const { return throttle_cmd_; }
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

/// The plugin element of a vehicle model, read with SDFormat.
sdf::ElementPtr pluginElement(const std::string& plugin_children, const std::string& name = "dbw");

}  // namespace dbwsim_test

#endif  // DBWSIM_TESTS_SUPPORT_FAKE_MODEL_HH_
