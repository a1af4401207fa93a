// The executor thread hands frames to the stepping thread through the plugin's intake
// queue. Run under ThreadSanitizer, these tests show the hand-over is race-free.

#include <gtest/gtest.h>

#include <atomic>
#include <dbwsim_compat/host.hh>
#include <rclcpp/rclcpp.hpp>
#include <string>
#include <thread>
#include <vector>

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

  // After the flood, one known command of each kind, with values the flood never sent: the
  // next step applies exactly those.
  tx->publish(testFrame(0x60, 1234));
  tx->publish(testFrame(0x62, 250));
  tx->publish(testFrame(0x64, 1400));
  tx->publish(testFrame(0x66, gazebo::GEAR_REVERSE));
  std_msgs::msg::Int32 m;
  m.data = 7;
  lever->publish(m);
  dbwsim_compat::flushExecutor();
  dbwsim_compat::fireWorldUpdate(at(step));
  EXPECT_EQ(plugin.intakePending(), 0u);
  EXPECT_DOUBLE_EQ(plugin.brakeCmd(), 1234.0);
  EXPECT_DOUBLE_EQ(plugin.throttleCmd(), 0.25);
  EXPECT_DOUBLE_EQ(plugin.steeringCmd(), 1.4);
  EXPECT_EQ(plugin.gear(), gazebo::GEAR_REVERSE);
  EXPECT_EQ(plugin.leverSignal(), 7);
}

// Writes down every frame and lever message as it is handed on, as "id:value".
class HandOnRecorder : public CD4LikePlugin {
 public:
  std::vector<std::string> handed_on;

 protected:
  void recvCan(const can_msgs::msg::Frame::ConstSharedPtr& msg) override {
    handed_on.push_back(std::to_string(msg->id) + ":" +
                        std::to_string(static_cast<int16_t>(msg->data[0] | (msg->data[1] << 8))));
    CD4LikePlugin::recvCan(msg);
  }
  void recvPhysicalTurnSignal(const std_msgs::msg::Int32::ConstSharedPtr& msg) override {
    handed_on.push_back("lever:" + std::to_string(msg->data));
    CD4LikePlugin::recvPhysicalTurnSignal(msg);
  }
};

// With no step to drain it, the queue overflows. It must keep the newest entries of every
// kind, in arrival order, and count the rest as dropped.
TEST(Handover, FullQueueKeepsTheNewestEntriesOfEveryKind) {
  auto model = boost::make_shared<FakeModel>();
  HandOnRecorder plugin;
  plugin.Load(model, dbwsim_test::pluginElement(
                         "<start_gear>4</start_gear><ros><namespace>/full</namespace></ros>"));
  auto host = std::make_shared<rclcpp::Node>("host", "/full");
  auto tx = host->create_publisher<can_msgs::msg::Frame>("can_bus_dbw/can_tx", 1000);
  auto lever = host->create_publisher<std_msgs::msg::Int32>("physical_turn_signal", 1000);

  // Five kinds in turn: brake, throttle, steering, gear, lever.
  const int rounds = 700;
  std::vector<std::string> sent;
  for (int i = 0; i < rounds; ++i) {
    const auto v = static_cast<int16_t>(i);
    for (uint32_t id : {0x60u, 0x62u, 0x64u}) {
      tx->publish(testFrame(id, v));
      sent.push_back(std::to_string(id) + ":" + std::to_string(v));
    }
    const auto gear = static_cast<int16_t>(i % 2 ? gazebo::GEAR_LOW : gazebo::GEAR_DRIVE);
    tx->publish(testFrame(0x66, gear));
    sent.push_back(std::to_string(0x66) + ":" + std::to_string(gear));
    std_msgs::msg::Int32 m;
    m.data = i;
    lever->publish(m);
    sent.push_back("lever:" + std::to_string(i));
    dbwsim_compat::flushExecutor();  // the lever subscription keeps one message only
  }
  for (const auto& t : dbwsim_compat::topicStats()) {
    if (t.name.rfind("/full/", 0) == 0) {
      ASSERT_EQ(t.dropped, 0u) << t.name;
    }
  }

  const size_t cap = gazebo::DbwInterfacePlugin::kIntakeCapacity;
  ASSERT_GT(sent.size(), cap);
  EXPECT_EQ(plugin.intakePending(), cap);
  EXPECT_EQ(plugin.intakeDropped(), sent.size() - cap);

  dbwsim_compat::fireWorldUpdate(at(1));
  const std::vector<std::string> newest(sent.end() - static_cast<std::ptrdiff_t>(cap), sent.end());
  EXPECT_EQ(plugin.handed_on, newest);
  // And what is in force is the last command of each kind.
  const int last = rounds - 1;
  EXPECT_DOUBLE_EQ(plugin.brakeCmd(), last);
  EXPECT_DOUBLE_EQ(plugin.throttleCmd(), last / 1000.0);
  EXPECT_DOUBLE_EQ(plugin.steeringCmd(), last / 1000.0);
  EXPECT_EQ(plugin.gear(), gazebo::GEAR_LOW);
  EXPECT_EQ(plugin.leverSignal(), last);
}

}  // namespace
