#ifndef DBWSIM_TESTS_CORE_PLUGIN_FIXTURE_HH_
#define DBWSIM_TESTS_CORE_PLUGIN_FIXTURE_HH_

// The test doubles of the physics host with one shared call log, a plugin subclass that
// opens the protected members to the tests and records its hooks in that log, and a fixture
// that loads the plugin from a real SDF element and steps it through the world-update event.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sdf/sdf.hh>
#include <string>
#include <utility>
#include <vector>

#include "dbwsim_compat/host.hh"
#include "fake_model.hh"

namespace dbwsim_test {

using gazebo::common::Time;

/// The base plugin with Ford CD4 parameters, its protected members opened to the tests and
/// its (empty) hooks recording themselves in the call log.
class TestablePlugin : public dbwsim_test::WithCD4Parameters<gazebo::DbwInterfacePlugin> {
 public:
  explicit TestablePlugin(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  using DbwInterfacePlugin::addBrakeForce;
  using DbwInterfacePlugin::intakePending;
  using DbwInterfacePlugin::OnUpdate;
  using DbwInterfacePlugin::recvPhysicalTurnSignal;
  using DbwInterfacePlugin::setWheelTorque;
  using DbwInterfacePlugin::sigmoidForward;
  using DbwInterfacePlugin::sigmoidIdle;
  using DbwInterfacePlugin::sigmoidReverse;

  using DbwInterfacePlugin::brake_boo_;
  using DbwInterfacePlugin::brake_cmd_;
  using DbwInterfacePlugin::brake_cmd_stamp_;
  using DbwInterfacePlugin::brake_enable_;
  using DbwInterfacePlugin::brake_kiv_stamp_;
  using DbwInterfacePlugin::gear_cmd_;
  using DbwInterfacePlugin::gear_cmd_stamp_;
  using DbwInterfacePlugin::gear_kiv_stamp_;
  using DbwInterfacePlugin::steering_cmd_;
  using DbwInterfacePlugin::steering_cmd_stamp_;
  using DbwInterfacePlugin::steering_enable_;
  using DbwInterfacePlugin::steering_kiv_stamp_;
  using DbwInterfacePlugin::steering_rate_cmd_;
  using DbwInterfacePlugin::throttle_cmd_;
  using DbwInterfacePlugin::throttle_cmd_stamp_;
  using DbwInterfacePlugin::throttle_enable_;
  using DbwInterfacePlugin::throttle_kiv_stamp_;
  using DbwInterfacePlugin::turn_signal_;

  using DbwInterfacePlugin::awaiting_can_;
  using DbwInterfacePlugin::brake_active_;
  using DbwInterfacePlugin::brake_timeout_;
  using DbwInterfacePlugin::brake_torque_;
  using DbwInterfacePlugin::can_pub_;
  using DbwInterfacePlugin::can_sub_;
  using DbwInterfacePlugin::gear_;
  using DbwInterfacePlugin::heading_;
  using DbwInterfacePlugin::imu_;
  using DbwInterfacePlugin::latitude_;
  using DbwInterfacePlugin::long_accel_;
  using DbwInterfacePlugin::longitude_;
  using DbwInterfacePlugin::odom_pub_;
  using DbwInterfacePlugin::physical_turn_signal_;
  using DbwInterfacePlugin::physical_turn_signal_stamp_;
  using DbwInterfacePlugin::pub_odom_;
  using DbwInterfacePlugin::pub_tf_;
  using DbwInterfacePlugin::ref_easting_;
  using DbwInterfacePlugin::ref_northing_;
  using DbwInterfacePlugin::sim_time_;
  using DbwInterfacePlugin::speed_;
  using DbwInterfacePlugin::steering_angle_;
  using DbwInterfacePlugin::steering_target_;
  using DbwInterfacePlugin::steering_timeout_;
  using DbwInterfacePlugin::tf_prefix_;
  using DbwInterfacePlugin::throttle_timeout_;
  using DbwInterfacePlugin::tilted_;
  using DbwInterfacePlugin::turn_signal_on_stamp_;
  using DbwInterfacePlugin::turn_signal_sub_;
  using DbwInterfacePlugin::utm_zone_;
  using DbwInterfacePlugin::wheel_speed_fl_;
  using DbwInterfacePlugin::wheel_speed_fr_;
  using DbwInterfacePlugin::wheel_speed_rl_;
  using DbwInterfacePlugin::wheel_speed_rr_;
  using DbwInterfacePlugin::wheel_torque_sum_;

  /// The inertial data's stamp (ms) as each data100Cb saw it.
  std::vector<int64_t> imu_stamps_seen_by_data100_;

 protected:
  void data1Cb() override { hook("data1Cb"); }
  void data20Cb() override { hook("data20Cb"); }
  void data50Cb() override { hook("data50Cb"); }
  void data100Cb() override {
    hook("data100Cb");
    const auto& stamp = imu_.header.stamp;
    imu_stamps_seen_by_data100_.push_back(stamp.sec * 1000 + stamp.nanosec / 1000000);
  }
  void versionTimerCb() override { hook("versionTimerCb"); }
  void recvCan(const can_msgs::msg::Frame::ConstSharedPtr& msg) override {
    DbwInterfacePlugin::recvCan(msg);
    log_->push_back({"plugin", "recvCan", std::to_string(msg->id), 0, sim_time_.Double()});
  }

 private:
  void hook(const char* name) { log_->push_back({"plugin", name, "", 0, sim_time_.Double()}); }
  std::shared_ptr<CallLog> log_;
};

/// A simulation time given in microseconds.
inline Time microseconds(int64_t us) {
  return Time(static_cast<int32_t>(us / 1000000), static_cast<int32_t>((us % 1000000) * 1000));
}

/// Simulation time of step k at the default 1 ms physics step (also: k milliseconds).
inline Time stepTime(int64_t k) {
  return microseconds(k * 1000);
}

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = boost::make_shared<FakeModel>(log_);
    plugin_ = std::make_unique<TestablePlugin>(log_);
  }
  void TearDown() override {
    plugin_.reset();  // disconnects before the doubles go
    dbwsim_compat::flushExecutor();
  }

  /// Loads the plugin; `children` are extra elements of the plugin element. The calls made
  /// by Load are moved to load_calls_.
  void load(const std::string& children = "") {
    sdf_ = pluginElement(children);
    plugin_->Load(model_, sdf_);
    load_calls_ = *log_;
    log_->clear();
  }

  /// Fires one world update at time t.
  void stepAt(const Time& t) {
    gazebo::common::UpdateInfo info;
    info.simTime = t;
    dbwsim_compat::fireWorldUpdate(info);
  }

  /// Runs n steps of `period_us_` (1 ms unless a test sets another physics step), calling
  /// `before` ahead of each one. Step k ends at k times the period.
  void step(int n = 1, const std::function<void()>& before = {}) {
    for (int i = 0; i < n; ++i) {
      if (before) before();
      ++step_;
      stepAt(microseconds(step_ * period_us_));
    }
  }

  // What a platform's intake or Kiv step does while commands keep coming: stamp the command
  // groups with the time of the latest step.
  void freshThrottle() { plugin_->throttle_cmd_stamp_ = plugin_->sim_time_; }
  void freshBrake() { plugin_->brake_cmd_stamp_ = plugin_->sim_time_; }
  void freshSteering() { plugin_->steering_cmd_stamp_ = plugin_->sim_time_; }
  void freshGear() { plugin_->gear_cmd_stamp_ = plugin_->sim_time_; }

  FakeJoint& joint(const std::string& name) { return *model_->joints.at(name); }
  FakeLink& link() { return *model_->link; }
  void setSpeed(double v) { link().linear = ignition::math::Vector3d(v, 0.0, 0.0); }

  /// Efforts handed to one joint since log index `from`, in call order.
  std::vector<double> efforts(const std::string& name, size_t from = 0) const {
    std::vector<double> out;
    for (size_t i = from; i < log_->size(); ++i) {
      const Call& c = (*log_)[i];
      if (c.who == name && c.what == "SetForce") out.push_back(c.value);
    }
    return out;
  }
  /// Calls of one kind since log index `from`.
  size_t count(const std::string& who, const std::string& what, size_t from = 0) const {
    size_t n = 0;
    for (size_t i = from; i < log_->size(); ++i) {
      if ((*log_)[i].who == who && (*log_)[i].what == what) ++n;
    }
    return n;
  }
  /// Values of the "vel" parameter set on a steering joint since `from`.
  std::vector<double> velParams(const std::string& name, size_t from = 0) const {
    std::vector<double> out;
    for (size_t i = from; i < log_->size(); ++i) {
      const Call& c = (*log_)[i];
      if (c.who == name && c.what == "SetParam" && c.arg == "vel") out.push_back(c.value);
    }
    return out;
  }

  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  boost::shared_ptr<FakeModel> model_;
  std::unique_ptr<TestablePlugin> plugin_;
  sdf::ElementPtr sdf_;
  CallLog load_calls_;
  int64_t step_ = 0;
  int64_t period_us_ = 1000;
};

/// Messages received on one topic by a test node, collected on the executor thread.
template <typename MessageT>
class Collector {
 public:
  Collector(const rclcpp::Node::SharedPtr& node, const std::string& topic, size_t depth = 100) {
    sub_ = node->create_subscription<MessageT>(topic, rclcpp::QoS(depth),
                                               [this](std::shared_ptr<const MessageT> msg) {
                                                 std::lock_guard<std::mutex> lock(mutex_);
                                                 messages_.push_back(*msg);
                                               });
  }
  std::vector<MessageT> messages() {
    dbwsim_compat::flushExecutor();
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<MessageT> messages_;
  typename rclcpp::Subscription<MessageT>::SharedPtr sub_;
};

/// Whether the bus knows a topic of that name (publishers and subscriptions create them).
inline bool topicExists(const std::string& name) {
  for (const auto& s : dbwsim_compat::topicStats()) {
    if (s.name == name) return true;
  }
  return false;
}

}  // namespace dbwsim_test

#endif  // DBWSIM_TESTS_CORE_PLUGIN_FIXTURE_HH_
