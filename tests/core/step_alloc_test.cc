// The physics step must not touch the heap: count every allocation made on the stepping
// thread while a vehicle runs with commands flowing and ground truth published.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dbwsim_compat/host.hh>
#include <new>
#include <rclcpp/rclcpp.hpp>

#include "alloc_counter.hh"
#include "fake_model.hh"

namespace {

using dbwsim_test::CD4LikePlugin;
using dbwsim_test::FakeModel;
using dbwsim_test::testFrame;

TEST(StepAllocation, RunningStepAllocatesNothing) {
  auto model = boost::make_shared<FakeModel>();
  CD4LikePlugin plugin;
  // A prefix longer than the short-string buffer, so frame names live on the heap.
  plugin.Load(model,
              dbwsim_test::pluginElement(
                  "<pub_tf>true</pub_tf><pub_odom>true</pub_odom>"
                  "<tf_prefix>a_rather_long_vehicle_prefix</tf_prefix><start_gear>4</start_gear>"
                  "<ros><namespace>/alloc</namespace></ros>"));
  auto host = std::make_shared<rclcpp::Node>("host", "/alloc");
  auto tx = host->create_publisher<can_msgs::msg::Frame>("can_bus_dbw/can_tx", 1000);
  auto lever = host->create_publisher<std_msgs::msg::Int32>("physical_turn_signal", 1);
  std::atomic<int> odom_seen{0}, tf_seen{0};
  auto odom_sub = host->create_subscription<nav_msgs::msg::Odometry>(
      "ground_truth_odom", 10, [&](nav_msgs::msg::Odometry::ConstSharedPtr) { ++odom_seen; });
  auto tf_sub = host->create_subscription<tf2_msgs::msg::TFMessage>(
      "/tf", 10, [&](tf2_msgs::msg::TFMessage::ConstSharedPtr) { ++tf_seen; });

  model->link->linear.X(3.0);
  gazebo::common::UpdateInfo info;
  long counted = 0;
  long step_allocations = 0;
  for (int step = 1; step <= 6000; ++step) {
    if (step % 20 == 0) {  // a DBW driver at 50 Hz: throttle, steering, and the lever
      tx->publish(testFrame(0x62, 300));
      tx->publish(testFrame(0x64, step % 40 == 0 ? 500 : -500));
      std_msgs::msg::Int32 m;
      m.data = 1;
      lever->publish(m);
      dbwsim_compat::flushExecutor();
    }
    info.simTime = gazebo::common::Time(step / 1000, (step % 1000) * 1000000);
    const bool measure = step > 3000;  // the first seconds fill every queue slot once
    const long before = dbwsim_test::threadAllocations();
    dbwsim_compat::fireWorldUpdate(info);
    if (measure) {
      step_allocations += dbwsim_test::threadAllocations() - before;
      ++counted;
    }
    model->endStep();
  }
  dbwsim_compat::flushExecutor();
  EXPECT_EQ(counted, 3000);
  EXPECT_GT(odom_seen.load(), 500);
  EXPECT_GT(tf_seen.load(), 500);
  EXPECT_GT(plugin.throttleCmd(), 0.0);
  EXPECT_EQ(step_allocations, 0);
}

}  // namespace
