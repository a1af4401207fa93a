/*
 * Builds test worlds and drives their first vehicle over CAN while recording what it does.
 * vehicleWorld splices kGround and one model into SDF text, and Harness loads that text through
 * testPaths. Harness then attaches a CAN publisher and an odometry subscription to the host node
 * of vehicle 0. runFor installs a before-step hook that re-sends the frames stored by send() on
 * each 20 ms boundary of simulated time. The odometry callback appends one CSV line per message to
 * odom_ and keeps the latest message, while onReport can add a CAN report subscription.
 */
#ifndef DBWSIM_TESTS_SIM_HARNESS_HH_
#define DBWSIM_TESTS_SIM_HARNESS_HH_

// A world loaded through the host as dbwsim loads it, with a 50 Hz command sender on the
// vehicle's can_bus_dbw/can_tx and recorders of its odometry and reports.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <can_msgs/msg/frame.hpp>
#include <cmath>
#include <cstdio>
#include <dbwsim_compat/host.hh>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nav_msgs/msg/odometry.hpp>
#include <rclcpp/rclcpp.hpp>
#include <string>
#include <vector>

#include "../sim_io/tmpdir.hh"
#include "host/simulation.hh"

namespace dbwsim_test {

using dbwsim::host::HostError;
using dbwsim::host::RunHooks;
using dbwsim::host::RunOptions;
using dbwsim::host::SearchPaths;
using dbwsim::host::Simulation;

// A static 500 x 500 plane facing up, placed in every world that vehicleWorld builds.
inline const char* const kGround = R"(
    <model name="ground_plane">
      <static>true</static>
      <link name="link">
        <collision name="collision">
          <geometry><plane><normal>0 0 1</normal><size>500 500</size></plane></geometry>
        </collision>
      </link>
    </model>)";

/// A world with one vehicle model and the test plugin; `params` goes inside <plugin>.
inline std::string vehicleWorld(const std::string& params, const std::string& model = "mkz",
                                const std::string& plugin = "libdbwsim_test_vehicle.so") {
  // pub_odom is always set to true, so the ground_truth_odom subscription in Harness receives
  // messages; caller params follow it inside the same plugin element.
  return std::string(R"(<?xml version="1.0"?>
<sdf version="1.7">
  <world name="test">)") +
         kGround + R"(
    <include>
      <uri>model://)" +
         model + R"(</uri>
      <plugin name="dbw" filename=")" +
         plugin + R"(">
        <pub_odom>true</pub_odom>)" +
         params + R"(
      </plugin>
    </include>
  </world>
</sdf>
)";
}

// Overwrites GAZEBO_PLUGIN_PATH on every call, before SearchPaths reads the environment, so the
// test plugin directory is the one that gets found.
inline SearchPaths testPaths() {
  ::setenv("GAZEBO_PLUGIN_PATH", DBWSIM_TEST_PLUGIN_DIR, 1);
  return SearchPaths::fromEnvironment();
}

/// One loaded world with a command sender at 50 Hz and an odometry recorder.
class Harness {
 public:
  explicit Harness(const std::string& world_text, const std::string& name = "world.sdf",
                   const dbwsim::host::LoadOptions& options = dbwsim::host::LoadOptions()) {
    sim_ = Simulation::load(writeFile(name, world_text), testPaths(), options);
    EXPECT_TRUE(sim_->pluginErrors().empty());
    // Only the first vehicle is wired up; at(0) throws if the world has none.
    auto& v = sim_->vehicles().at(0);
    auto node = sim_->hostNode(v);
    pub_ = node->create_publisher<can_msgs::msg::Frame>("can_bus_dbw/can_tx", 1000);
    odom_sub_ = node->create_subscription<nav_msgs::msg::Odometry>(
        "ground_truth_odom", 1000000, [this](nav_msgs::msg::Odometry::ConstSharedPtr m) {
          char line[512];
          // Columns are stamp, x, y, z, orientation z and w, forward speed and yaw rate; %09u
          // zero-pads nanoseconds (1 s plus 5000000 ns gives 1.005000000), and %.17g keeps each
          // double exact.
          std::snprintf(line, sizeof(line), "%d.%09u,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g\n",
                        m->header.stamp.sec, m->header.stamp.nanosec, m->pose.pose.position.x,
                        m->pose.pose.position.y, m->pose.pose.position.z,
                        m->pose.pose.orientation.z, m->pose.pose.orientation.w,
                        m->twist.twist.linear.x, m->twist.twist.angular.z);
          odom_ += line;
          last_odom_ = *m;
        });
  }
  ~Harness() {
    // Both subscriptions are dropped before the simulation, because their callbacks capture this
    // object or the caller's function.
    rx_sub_.reset();
    odom_sub_.reset();
    sim_.reset();
  }

  /// Runs on; the frames set with send() go out at 50 Hz, stamped with the simulation time.
  void runFor(double seconds) {
    RunHooks hooks;
    hooks.before_step.push_back([this](const gazebo::common::Time& t) {
      // The 20000000 ns modulus picks 20 ms boundaries, which is 50 Hz; with a 1 ms step, frames
      // go out on every twentieth step.
      if (!sending_ || t.nsec % 20000000 != 0) return false;
      // Each frame is copied, so stamping never changes the stored frames_.
      for (auto f : frames_) {
        f.header.stamp.sec = t.sec;
        f.header.stamp.nanosec = static_cast<uint32_t>(t.nsec);
        pub_->publish(f);
      }
      return true;
    });
    RunOptions options;
    options.duration = seconds;
    sim_->run(options, hooks);
  }

  void send(std::vector<can_msgs::msg::Frame> frames) {
    // Replaces the whole previous set; the frames go out from the next 20 ms boundary.
    frames_ = std::move(frames);
    sending_ = true;
  }
  void stopSending() { sending_ = false; }

  /// Calls f for every frame the vehicle publishes on can_bus_dbw/can_rx (executor thread).
  void onReport(std::function<void(const can_msgs::msg::Frame&)> f) {
    // Replaces any earlier report subscription, so only the latest f is called.
    rx_sub_ = sim_->hostNode(sim_->vehicles().at(0))
                  ->create_subscription<can_msgs::msg::Frame>(
                      "can_bus_dbw/can_rx", 100000,
                      [f](can_msgs::msg::Frame::ConstSharedPtr m) { f(*m); });
  }

  Simulation& sim() { return *sim_; }
  const ignition::math::Pose3d& pose() { return sim_->vehicles()[0].footprint->WorldPose(); }
  // Velocity in the footprint link's own frame, so X is forward speed.
  double speed() { return sim_->vehicles()[0].footprint->RelativeLinearVel().X(); }
  double yawRate() { return sim_->vehicles()[0].footprint->RelativeAngularVel().Z(); }
  gazebo::physics::JointPtr joint(const std::string& name) {
    return sim_->vehicles()[0].model->GetJoint(name);
  }
  const std::string& odom() const { return odom_; }
  const nav_msgs::msg::Odometry& lastOdom() const { return last_odom_; }

 private:
  std::unique_ptr<Simulation> sim_;
  rclcpp::Publisher<can_msgs::msg::Frame>::SharedPtr pub_;
  rclcpp::Subscription<nav_msgs::msg::Odometry>::SharedPtr odom_sub_;
  std::vector<can_msgs::msg::Frame> frames_;
  rclcpp::Subscription<can_msgs::msg::Frame>::SharedPtr rx_sub_;
  // Stays false until send(); stopSending() keeps frames_ for a later send.
  bool sending_ = false;
  std::string odom_;
  nav_msgs::msg::Odometry last_odom_;
};

}  // namespace dbwsim_test

#endif  // DBWSIM_TESTS_SIM_HARNESS_HH_
