#ifndef DBWSIM_TESTS_FORD_CD4_CD4_FIXTURE_HH_
#define DBWSIM_TESTS_FORD_CD4_CD4_FIXTURE_HH_

// Helpers shared by the CD4 platform tests: a probe class that opens up a platform or vehicle
// class, a recorder of the frames published on can_bus_dbw/can_rx, and frame builders.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <dbwsim_compat/host.hh>
#include <memory>
#include <mutex>
#include <rclcpp/rclcpp.hpp>
#include <string>
#include <vector>

#include "dbwsim/ford_cd4_plugin.hh"
#include "fake_model.hh"
#include "platform_probe.hh"

namespace cd4_test {

using Bytes = std::array<uint8_t, 8>;

/// A CD4 platform or vehicle class with its hooks and state reachable from the tests.
template <class Base>
class Probe : public dbwsim_test::PlatformProbe<Base> {
 public:
  using Base::boo_status_;
  using Base::kiv_report_count_;
  using Base::updateBooStatus;
};

using CD4 = Probe<gazebo::FordCD4Plugin>;

/// A standard frame with the given id and data bytes, DLC 8.
inline can_msgs::msg::Frame frame(uint32_t id, const Bytes& data) {
  can_msgs::msg::Frame f;
  f.id = id;
  f.dlc = 8;
  f.data = data;
  return f;
}

inline gazebo::common::Time seconds(double s) {
  return gazebo::common::Time(s);
}

/// Hex dump "66 26 FD ..." of the first n bytes, for readable failures.
inline std::string hex(const Bytes& b, size_t n = 8) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, i + 1 < n ? "%02X " : "%02X", b[i]);
    s += buf;
  }
  return s;
}

/// A unique ROS namespace per loaded plugin, so that tests do not hear each other.
inline std::string uniqueNamespace() {
  static int n = 0;
  return "/cd4_test_" + std::to_string(++n);
}

/// Records every frame published on <ns>/can_bus_dbw/can_rx.
class RxLog {
 public:
  explicit RxLog(const std::string& ns) : node_(std::make_shared<rclcpp::Node>("rx_log", ns)) {
    sub_ = node_->create_subscription<can_msgs::msg::Frame>(
        "can_bus_dbw/can_rx", rclcpp::QoS(rclcpp::KeepLast(10000)),
        [this](const can_msgs::msg::Frame& f) {
          std::lock_guard<std::mutex> lock(mutex_);
          frames_.push_back(f);
        });
  }

  /// Every frame published since the last take(), in publishing order.
  std::vector<can_msgs::msg::Frame> take() {
    dbwsim_compat::flushExecutor();
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<can_msgs::msg::Frame> out;
    out.swap(frames_);
    return out;
  }

 private:
  std::shared_ptr<rclcpp::Node> node_;
  rclcpp::Subscription<can_msgs::msg::Frame>::SharedPtr sub_;
  std::mutex mutex_;
  std::vector<can_msgs::msg::Frame> frames_;
};

/// A plugin loaded on a fake model in its own namespace, with a recorder on its report topic.
template <class Plugin>
struct Loaded {
  Loaded() : ns(uniqueNamespace()), model(boost::make_shared<dbwsim_test::FakeModel>()) {
    plugin = std::make_unique<Plugin>();
    plugin->Load(model, dbwsim_test::pluginElement("<ros><namespace>" + ns + "</namespace></ros>"));
    rx = std::make_unique<RxLog>(ns);
  }
  ~Loaded() {
    plugin.reset();
    dbwsim_compat::flushExecutor();
  }

  std::string ns;
  boost::shared_ptr<dbwsim_test::FakeModel> model;
  std::unique_ptr<Plugin> plugin;
  std::unique_ptr<RxLog> rx;
};

inline std::vector<uint32_t> ids(const std::vector<can_msgs::msg::Frame>& frames) {
  std::vector<uint32_t> out;
  for (const auto& f : frames) out.push_back(f.id);
  return out;
}

/// The frames with the given id.
inline std::vector<can_msgs::msg::Frame> withId(const std::vector<can_msgs::msg::Frame>& frames,
                                                uint32_t id) {
  std::vector<can_msgs::msg::Frame> out;
  for (const auto& f : frames)
    if (f.id == id) out.push_back(f);
  return out;
}

}  // namespace cd4_test

#endif  // DBWSIM_TESTS_FORD_CD4_CD4_FIXTURE_HH_
