// The MKZ's physics step, with its report callbacks and Kiv step, must not touch the heap:
// count every allocation made on the stepping thread while DBW and Kiv frames flow in and
// every report goes out to a listener.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dbwsim_compat/host.hh>
#include <new>
#include <rclcpp/rclcpp.hpp>

#include "alloc_counter.hh"
#include "fake_model.hh"
#include "mkz_plugin.hh"

namespace {

can_msgs::msg::Frame frame(uint32_t id, std::array<uint8_t, 8> data) {
  can_msgs::msg::Frame f;
  f.id = id;
  f.dlc = 8;
  f.data = data;
  return f;
}

TEST(CD4StepAllocation, StepWithReportsAndKivAllocatesNothing) {
  auto model = boost::make_shared<dbwsim_test::FakeModel>();
  gazebo::MkzPlugin plugin;
  plugin.Load(model, dbwsim_test::pluginElement(
                         "<start_gear>4</start_gear><ros><namespace>/cd4_alloc</namespace></ros>"));
  auto host = std::make_shared<rclcpp::Node>("host", "/cd4_alloc");
  auto tx = host->create_publisher<can_msgs::msg::Frame>("can_bus_dbw/can_tx", 1000);
  std::atomic<int> rx_seen{0};
  auto rx = host->create_subscription<can_msgs::msg::Frame>(
      "can_bus_dbw/can_rx", 1000, [&](can_msgs::msg::Frame::ConstSharedPtr) { ++rx_seen; });

  model->link->linear.X(3.0);
  for (auto& j : model->joints) j.second->velocity = 9.0;
  gazebo::common::UpdateInfo info;
  long step_allocations = 0;
  for (int step = 1; step <= 6000; ++step) {
    if (step % 20 == 0) {
      // Direct commands in the first half of each second, Kiv commands in the second half,
      // so the Kiv step both yields and takes over.
      if ((step / 500) % 2 == 0) {
        tx->publish(frame(0x060, {0xE8, 0x03, 0x30, 0x01, 0, 0, 0, 0}));  // 1000 N·m
        tx->publish(frame(0x062, {0x00, 0x40, 0x20, 0x01, 0, 0, 0, 0}));  // throttle 0.25
        tx->publish(frame(0x064, {0x84, 0x03, 0x01, 0x0A, 0, 0, 0, 0}));  // 90 deg
        tx->publish(frame(0x066, {0x04, 0, 0, 0, 0, 0, 0, 0}));
        tx->publish(frame(0x068, {0x01, 0, 0, 0, 0, 0, 0, 0}));
      } else {
        tx->publish(frame(0x076, {0x20, 0x03, 0x90, 0x01, 0x1C, 0, 0, 0}));  // 2 m/s, 0.1 rad/s
        tx->publish(frame(0x077, {40, 40, 40, 40, 40, 40, 0, 0}));
      }
      tx->publish(frame(0x123, {}));
      dbwsim_compat::flushExecutor();
    }
    info.simTime = gazebo::common::Time(step / 1000, (step % 1000) * 1000000);
    const long before = dbwsim_test::threadAllocations();
    dbwsim_compat::fireWorldUpdate(info);
    // The first seconds fill every queue slot once; count from then on.
    if (step > 3000) step_allocations += dbwsim_test::threadAllocations() - before;
    model->endStep();
  }
  dbwsim_compat::flushExecutor();
  // 6 s: about 290 frames a second from the 50 and 100 Hz callbacks alone.
  EXPECT_GT(rx_seen.load(), 1500);
  EXPECT_EQ(step_allocations, 0);
}

}  // namespace
