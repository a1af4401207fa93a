// The executor thread hands frames to the stepping thread through the plugin's intake
// queue. Run under ThreadSanitizer, these tests show the hand-over is race-free.

#include <gtest/gtest.h>

#include <atomic>
#include <dbwsim_compat/host.hh>
#include <rclcpp/rclcpp.hpp>
#include <thread>

#include "fake_model.hh"

namespace {

using dbwsim_test::CD4LikePlugin;
using dbwsim_test::FakeModel;
using dbwsim_test::testFrame;

gazebo::common::UpdateInfo at(int step) {
  gazebo::common::UpdateInfo info;
  info.simTime = gazebo::common::Time(step / 1000, (step % 1000) * 1000000);
  return info;
}

TEST(Handover, FloodWhileSteppingThenLastCommandWins) {
  auto model = boost::make_shared<FakeModel>();
  CD4LikePlugin plugin;
  plugin.Load(model, dbwsim_test::pluginElement(
                         "<start_gear>4</start_gear><ros><namespace>/flood</namespace></ros>"));
  auto host = std::make_shared<rclcpp::Node>("host", "/flood");
  auto tx = host->create_publisher<can_msgs::msg::Frame>("can_bus_dbw/can_tx", 1000);
  auto lever = host->create_publisher<std_msgs::msg::Int32>("physical_turn_signal", 1);

  std::atomic<bool> stop{false};
  std::thread flooder([&] {
    int16_t v = 0;
    while (!stop.load()) {
      tx->publish(testFrame(0x60, v));
      tx->publish(testFrame(0x62, v));
      tx->publish(testFrame(0x64, static_cast<int16_t>(-v)));
      std_msgs::msg::Int32 m;
      m.data = v % 3;
      lever->publish(m);
      v = static_cast<int16_t>((v + 7) % 1000);
    }
  });
  int step = 1;
  for (; step <= 3000; ++step) {
    dbwsim_compat::fireWorldUpdate(at(step));
    model->endStep();
  }
  stop = true;
  flooder.join();

  // After the flood, one known command of each kind: the next step applies exactly those.
  tx->publish(testFrame(0x60, 0));
  tx->publish(testFrame(0x62, 250));
  tx->publish(testFrame(0x64, 400));
  dbwsim_compat::flushExecutor();
  dbwsim_compat::fireWorldUpdate(at(step));
  EXPECT_EQ(plugin.intakePending(), 0u);
  EXPECT_DOUBLE_EQ(plugin.throttleCmd(), 0.25);
  EXPECT_EQ(plugin.gear(), gazebo::GEAR_DRIVE);
}

TEST(Handover, FullQueueDropsOldestAndCountsIt) {
  auto model = boost::make_shared<FakeModel>();
  CD4LikePlugin plugin;
  plugin.Load(model, dbwsim_test::pluginElement("<ros><namespace>/full</namespace></ros>"));
  auto host = std::make_shared<rclcpp::Node>("host", "/full");
  auto tx = host->create_publisher<can_msgs::msg::Frame>("can_bus_dbw/can_tx", 1000);

  const int sent = 3000;
  for (int i = 0; i < sent; ++i) {
    tx->publish(testFrame(0x62, static_cast<int16_t>(i % 1000)));
    if (i % 500 == 0) dbwsim_compat::flushExecutor();  // let the executor keep up
  }
  dbwsim_compat::flushExecutor();
  uint64_t bus_dropped = 0;
  for (const auto& t : dbwsim_compat::topicStats())
    if (t.name == "/full/can_bus_dbw/can_tx") bus_dropped = t.dropped;

  // Nothing vanishes silently: what is not waiting was counted as dropped somewhere.
  EXPECT_EQ(plugin.intakePending(), gazebo::DbwInterfacePlugin::kIntakeCapacity);
  EXPECT_EQ(plugin.intakePending() + plugin.intakeDropped() + bus_dropped,
            static_cast<uint64_t>(sent));
  // The newest frame survives and is the one in force after the next step.
  dbwsim_compat::fireWorldUpdate(at(1));
  EXPECT_DOUBLE_EQ(plugin.throttleCmd(), (sent - 1) % 1000 / 1000.0);
}

}  // namespace
