// Step-counted hook schedule, command time-outs and the gear request window, the
// turn-signal rule, and what happens when simulation time jumps backwards.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ostream>
#include <std_msgs/msg/int32.hpp>
#include <string>
#include <vector>

#include "plugin_fixture.hh"

namespace dbwsim_test {
namespace {

std::vector<int64_t> multiples(int64_t period, int64_t last) {
  std::vector<int64_t> out;
  for (int64_t k = period; k <= last; k += period) out.push_back(k);
  return out;
}

TEST_F(PluginTest, HooksRunOnTheirStepSchedule) {
  load();
  step(3003);

  // Hook runs by step number (each hook logs the step's time).
  std::map<std::string, std::vector<int64_t>> runs;
  for (const Call& c : *log_) {
    if (c.who == "plugin") runs[c.what].push_back(std::llround(c.value * 1000.0));
  }
  EXPECT_EQ(runs["data1Cb"], multiples(1001, 3003));
  EXPECT_EQ(runs["data20Cb"], multiples(51, 3003));
  EXPECT_EQ(runs["data50Cb"], multiples(21, 3003));
  EXPECT_EQ(runs["data100Cb"], multiples(11, 3003));
  EXPECT_EQ(runs["versionTimerCb"], multiples(101, 3003));
  EXPECT_EQ(runs["data1Cb"].front(), 1001);
  EXPECT_EQ(runs["data100Cb"].front(), 11);

  // Order within a step in which several hooks fall due (each hook logs its step's time).
  std::map<int64_t, std::vector<std::string>> due;
  for (const Call& c : *log_) {
    if (c.who == "plugin") due[std::llround(c.value * 1000.0)].push_back(c.what);
  }
  using V = std::vector<std::string>;
  EXPECT_EQ(due[357], (V{"data20Cb", "data50Cb"}));
  EXPECT_EQ(due[1001], (V{"data1Cb", "data100Cb"}));
  EXPECT_EQ(due[1111], (V{"data100Cb", "versionTimerCb"}));
  EXPECT_EQ(due[2121], (V{"data50Cb", "versionTimerCb"}));
  EXPECT_EQ(due[3003], (V{"data1Cb", "data50Cb", "data100Cb"}));
  EXPECT_EQ(due.count(10), 0u);
}

// The ground-truth step runs right after each data100Cb: the hook sees the inertial data of
// the run 11 steps before, and at the end of its step the data is that step's.
TEST_F(PluginTest, GroundTruthFollowsEachData100Cb) {
  load();
  for (int k = 1; k <= 50; ++k) {
    step();
    const auto& stamp = plugin_->imu_.header.stamp;
    const int64_t ms = stamp.sec * 1000 + stamp.nanosec / 1000000;
    ASSERT_EQ(ms, k / 11 * 11) << "after step " << k;
  }
  EXPECT_EQ(plugin_->imu_stamps_seen_by_data100_, (std::vector<int64_t>{0, 11, 22, 33}));
}

struct FreshCase {
  int cmd_age_ms;  // age of the command-frame stamps at the step
  int kiv_age_ms;  // age of the Kiv stamps
  bool fresh;
};

void PrintTo(const FreshCase& c, std::ostream* os) {
  *os << "cmd age " << c.cmd_age_ms << " ms, kiv age " << c.kiv_age_ms << " ms";
}

class CommandFreshness : public PluginTest, public ::testing::WithParamInterface<FreshCase> {};

// Throttle, brake and steering time out when both of their stamps are older than 0.1 s; a
// gear request is considered while either gear stamp is at most 0.1 s old.
TEST_P(CommandFreshness, EitherStampKeepsACommandAlive) {
  load("<start_gear>3</start_gear>");
  step(999);
  const Time now = stepTime(1000);
  const Time cmd = now - stepTime(GetParam().cmd_age_ms);
  const Time kiv = now - stepTime(GetParam().kiv_age_ms);
  plugin_->throttle_cmd_stamp_ = plugin_->brake_cmd_stamp_ = plugin_->steering_cmd_stamp_ = cmd;
  plugin_->gear_cmd_stamp_ = cmd;
  plugin_->throttle_kiv_stamp_ = plugin_->brake_kiv_stamp_ = plugin_->steering_kiv_stamp_ = kiv;
  plugin_->gear_kiv_stamp_ = kiv;
  plugin_->gear_cmd_ = gazebo::GEAR_DRIVE;
  step();
  ASSERT_EQ(plugin_->sim_time_, now);

  EXPECT_EQ(plugin_->throttle_timeout_, !GetParam().fresh);
  EXPECT_EQ(plugin_->brake_timeout_, !GetParam().fresh);
  EXPECT_EQ(plugin_->steering_timeout_, !GetParam().fresh);
  EXPECT_EQ(plugin_->gear_, GetParam().fresh ? gazebo::GEAR_DRIVE : gazebo::GEAR_NEUTRAL);
}
INSTANTIATE_TEST_SUITE_P(Ages, CommandFreshness,
                         ::testing::Values(FreshCase{1, 5000, true}, FreshCase{100, 5000, true},
                                           FreshCase{101, 5000, false}, FreshCase{5000, 1, true},
                                           FreshCase{5000, 100, true}, FreshCase{5000, 101, false},
                                           FreshCase{101, 101, false}, FreshCase{300, 40, true},
                                           FreshCase{1000, 999, false}));

// Stamps start at zero, so commands never sent count as fresh for the first 0.1 s of
// simulation time (nothing is obeyed: every enable starts false).
TEST_F(PluginTest, NeverStampedCommandsTimeOutAfterTheFirstTenthOfASecond) {
  load();
  step(100);
  EXPECT_FALSE(plugin_->throttle_timeout_);
  EXPECT_FALSE(plugin_->brake_timeout_);
  EXPECT_FALSE(plugin_->steering_timeout_);
  step();
  EXPECT_TRUE(plugin_->throttle_timeout_);
  EXPECT_TRUE(plugin_->brake_timeout_);
  EXPECT_TRUE(plugin_->steering_timeout_);
}

std::shared_ptr<std_msgs::msg::Int32> lever(int32_t value) {
  auto msg = std::make_shared<std_msgs::msg::Int32>();
  msg->data = value;
  return msg;
}

TEST_F(PluginTest, LeverStaysOnForTwoSecondsAfterItsLastMessage) {
  load();
  for (int i = 0; i < 1000; ++i) {
    step();
    ASSERT_EQ(plugin_->turn_signal_, 0) << "no lever message yet, step " << step_;
  }
  plugin_->recvPhysicalTurnSignal(lever(1));  // at t = 1.000
  EXPECT_EQ(plugin_->turn_signal_, 1);
  for (int i = 0; i < 2000; ++i) {
    step();
    ASSERT_EQ(plugin_->turn_signal_, 1) << "step " << step_;
  }
  EXPECT_EQ(plugin_->sim_time_, Time(3, 0));  // exactly 2 s old: still on
  EXPECT_EQ(plugin_->physical_turn_signal_, 1);
  step();
  EXPECT_EQ(plugin_->turn_signal_, 0);
  EXPECT_EQ(plugin_->physical_turn_signal_, 0);
  step(100);
  EXPECT_EQ(plugin_->turn_signal_, 0);

  // Re-sent within 2 s, it stays on indefinitely.
  plugin_->recvPhysicalTurnSignal(lever(2));
  for (int round = 0; round < 3; ++round) {
    step(1900);
    EXPECT_EQ(plugin_->turn_signal_, 2);
    plugin_->recvPhysicalTurnSignal(lever(2));
  }
  step(1900);
  EXPECT_EQ(plugin_->turn_signal_, 2);
}

TEST_F(PluginTest, LeverChangingSidesTakesEffectAtTheNextStep) {
  load();
  step(10);
  plugin_->recvPhysicalTurnSignal(lever(1));
  step();
  EXPECT_EQ(plugin_->turn_signal_, 1);
  plugin_->recvPhysicalTurnSignal(lever(2));
  EXPECT_EQ(plugin_->turn_signal_, 1);
  EXPECT_EQ(plugin_->physical_turn_signal_, 2);
  step();
  EXPECT_EQ(plugin_->turn_signal_, 2);
}

TEST_F(PluginTest, LeverSwitchedOnStaysOnForAtLeastATenthOfASecond) {
  load();
  step(1000);
  plugin_->recvPhysicalTurnSignal(lever(1));  // on at t = 1.000 ...
  plugin_->recvPhysicalTurnSignal(lever(0));  // ... and released at once
  EXPECT_EQ(plugin_->turn_signal_, 1);
  EXPECT_EQ(plugin_->physical_turn_signal_, 0);
  for (int i = 0; i < 100; ++i) {
    step();
    ASSERT_EQ(plugin_->turn_signal_, 1) << "step " << step_;
  }
  step();  // t = 1.101
  EXPECT_EQ(plugin_->turn_signal_, 0);

  // Released after the minimum: off at the next step.
  plugin_->recvPhysicalTurnSignal(lever(1));
  step(500);
  plugin_->recvPhysicalTurnSignal(lever(0));
  EXPECT_EQ(plugin_->turn_signal_, 1);
  step();
  EXPECT_EQ(plugin_->turn_signal_, 0);
}

struct JumpCase {
  const char* name;
  int64_t run_ms;  // time reached before the reset
  int64_t to_ms;   // time the world restarts at
};

void PrintTo(const JumpCase& c, std::ostream* os) {
  *os << c.name;
}

class TimeJump : public PluginTest, public ::testing::WithParamInterface<JumpCase> {};

// A world reset moves time backwards while the stamps keep their old values; commands from
// before the reset must not look fresh afterwards, whether the jump is long or a few tens of
// milliseconds (when the old stamps would still be less than 0.1 s "in the future").
TEST_P(TimeJump, ExpiresCommandsAndRestartsSteeringAndBrake) {
  const JumpCase& c = GetParam();
  load("<start_gear>4</start_gear>");
  plugin_->awaiting_can_ = false;
  plugin_->steering_enable_ = true;
  plugin_->steering_cmd_ = 1.0;
  plugin_->brake_enable_ = true;
  plugin_->brake_cmd_ = 1000.0;
  plugin_->brake_boo_ = true;
  plugin_->throttle_enable_ = true;
  plugin_->throttle_cmd_ = 1.0;
  plugin_->gear_cmd_ = gazebo::GEAR_DRIVE;
  auto fresh = [this] {
    freshThrottle();
    freshBrake();
    freshSteering();
    freshGear();
  };
  step(static_cast<int>(c.run_ms), fresh);
  ASSERT_EQ(plugin_->steering_target_, 1.0);
  ASSERT_EQ(plugin_->brake_torque_, 1000.0);
  ASSERT_GT(plugin_->steering_angle_, 0.3);

  // Last commands before the reset, all stamped with the last step's time.
  fresh();
  plugin_->gear_cmd_ = gazebo::GEAR_REVERSE;
  plugin_->recvPhysicalTurnSignal(lever(1));
  joint("steer_fr_joint").position = 0.02;
  joint("steer_fl_joint").position = 0.03;
  log_->clear();

  stepAt(stepTime(c.to_ms));  // the world restarts
  EXPECT_TRUE(plugin_->throttle_timeout_);
  EXPECT_TRUE(plugin_->brake_timeout_);
  EXPECT_TRUE(plugin_->steering_timeout_);
  EXPECT_EQ(plugin_->gear_, gazebo::GEAR_DRIVE);
  EXPECT_EQ(plugin_->turn_signal_, 0);
  EXPECT_EQ(plugin_->steering_angle_, 0.0);
  EXPECT_EQ(plugin_->steering_target_, 0.0);
  EXPECT_EQ(plugin_->brake_torque_, 0.0);
  EXPECT_FALSE(plugin_->brake_active_);
  // Creep only (350 * sigmoidIdle(0)), wheels servoed straight.
  EXPECT_NEAR(plugin_->wheel_torque_sum_, 308.27897729225884, 1e-9);
  EXPECT_EQ(velParams("steer_fr_joint"), std::vector<double>{-2.0});
  EXPECT_EQ(velParams("steer_fl_joint"), std::vector<double>{-3.0});

  // Stepping on without new commands: the old ones stay expired.
  stepAt(stepTime(c.to_ms + 1));
  EXPECT_TRUE(plugin_->throttle_timeout_);
  EXPECT_EQ(plugin_->gear_, gazebo::GEAR_DRIVE);

  // Commands sent after the reset are obeyed, starting from rest.
  plugin_->gear_cmd_ = gazebo::GEAR_DRIVE;
  fresh();
  stepAt(stepTime(c.to_ms + 2));
  EXPECT_FALSE(plugin_->steering_timeout_);
  EXPECT_NEAR(plugin_->steering_target_, 0.0087, 1e-12);
  EXPECT_EQ(plugin_->steering_angle_, 0.0);  // first input of a restarted lag filter
  EXPECT_NEAR(plugin_->brake_torque_, 12.0, 1e-9);
  EXPECT_TRUE(plugin_->brake_active_);
}
INSTANTIATE_TEST_SUITE_P(Jumps, TimeJump,
                         ::testing::Values(JumpCase{"FiveSecondsBack", 5000, 1},
                                           JumpCase{"ThirtyMillisecondsBack", 200, 170},
                                           JumpCase{"OneStepBack", 200, 199}),
                         [](const ::testing::TestParamInfo<JumpCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace dbwsim_test
