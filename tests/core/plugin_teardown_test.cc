// Deleting a plugin while frames pour in. rclcpp does not wait for a subscription callback
// that is running when the subscription goes away, and neither does our bus, so a callback
// may still run after the plugin is gone; it must not reach into the freed object. Run under
// AddressSanitizer and ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <can_msgs/msg/frame.hpp>
#include <memory>
#include <rclcpp/rclcpp.hpp>
#include <std_msgs/msg/int32.hpp>
#include <thread>

#include "plugin_fixture.hh"

namespace dbwsim_test {
namespace {

TEST(PluginTeardown, DeletingThePluginWhileFramesFloodInIsSafe) {
  auto node = std::make_shared<rclcpp::Node>("flood");
  auto can = node->create_publisher<can_msgs::msg::Frame>("/teardown/can_bus_dbw/can_tx", 1000);
  auto lever = node->create_publisher<std_msgs::msg::Int32>("/teardown/physical_turn_signal", 1);
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    can_msgs::msg::Frame frame;
    frame.id = 0x060;
    std_msgs::msg::Int32 on;
    on.data = 1;
    while (!stop.load()) {
      can->publish(frame);
      lever->publish(on);
    }
  });

  testing::internal::CaptureStderr();  // one load line per round
  auto log = std::make_shared<CallLog>();
  const sdf::ElementPtr sdf = pluginElement("<ros><namespace>/teardown</namespace></ros>");
  int64_t k = 0;
  for (int round = 0; round < 300; ++round) {
    auto model = boost::make_shared<FakeModel>(log);
    auto plugin = std::make_unique<TestablePlugin>(log);
    plugin->Load(model, sdf);
    for (int i = 0; i < 3; ++i) {
      gazebo::common::UpdateInfo info;
      info.simTime = stepTime(++k);
      dbwsim_compat::fireWorldUpdate(info);
    }
    plugin.reset();  // the executor may be inside one of its callbacks right now
    log->clear();
  }
  testing::internal::GetCapturedStderr();

  stop = true;
  flood.join();
  dbwsim_compat::flushExecutor();
}

}  // namespace
}  // namespace dbwsim_test
