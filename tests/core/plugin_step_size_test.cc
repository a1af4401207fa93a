// The dynamics at physics steps other than 1 ms. What is a rate or an age is measured in
// simulation time (the brake ramp, the steering rate limit, the command time-outs); what is
// counted in steps stays counted in steps (the steering lag filter and the periodic hooks).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "dbwsim/digital_filter.hh"
#include "plugin_fixture.hh"

namespace dbwsim_test {
namespace {

class StepSize : public PluginTest, public ::testing::WithParamInterface<int64_t> {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    period_us_ = GetParam();
    load("<start_gear>3</start_gear>");
  }
  double dt() const { return static_cast<double>(period_us_) * 1e-6; }
};

TEST_P(StepSize, BrakeTorqueRampsAt12000NmPerSecondOfSimulationTime) {
  plugin_->brake_enable_ = true;
  plugin_->brake_cmd_ = 1000.0;
  const double per_step = 12000.0 * dt();
  const int steps = static_cast<int>(std::ceil(1000.0 / per_step - 1e-9));
  for (int k = 1; k <= steps + 5; ++k) {
    step(1, [this] { freshBrake(); });
    ASSERT_NEAR(plugin_->brake_torque_, std::min(1000.0, k * per_step), 1e-6) << "step " << k;
  }
  // And down again at the same rate.
  plugin_->brake_cmd_ = 0.0;
  step(1, [this] { freshBrake(); });
  EXPECT_NEAR(plugin_->brake_torque_, 1000.0 - per_step, 1e-6);
}

TEST_P(StepSize, SteeringTargetMovesAtTheRateLimitPerSecondOfSimulationTime) {
  plugin_->steering_enable_ = true;
  plugin_->steering_cmd_ = 1.0;
  const double per_step = 8.7 * dt();
  const int steps = static_cast<int>(std::ceil(1.0 / per_step - 1e-9));
  for (int k = 1; k <= steps + 5; ++k) {
    step(1, [this] { freshSteering(); });
    ASSERT_NEAR(plugin_->steering_target_, std::min(1.0, k * per_step), 1e-9) << "step " << k;
  }
  // A commanded rate below the maximum, likewise per second.
  plugin_->steering_cmd_ = 0.0;
  plugin_->steering_rate_cmd_ = 2.0;
  step(1, [this] { freshSteering(); });
  EXPECT_NEAR(plugin_->steering_target_, 1.0 - 2.0 * dt(), 1e-9);
}

// The last command frames are 0.1 s old after 0.1 s / dt steps: obeyed up to and including
// that step, timed out at the next.
TEST_P(StepSize, CommandsStayInForceForATenthOfASecond) {
  step(10);
  plugin_->throttle_enable_ = plugin_->brake_enable_ = plugin_->steering_enable_ = true;
  freshThrottle();
  freshBrake();
  freshSteering();
  const int64_t within = 100000 / period_us_;
  for (int64_t k = 1; k <= within; ++k) {
    step();
    ASSERT_FALSE(plugin_->throttle_timeout_) << "step " << k;
    ASSERT_FALSE(plugin_->brake_timeout_) << "step " << k;
    ASSERT_FALSE(plugin_->steering_timeout_) << "step " << k;
  }
  step();
  EXPECT_TRUE(plugin_->throttle_timeout_);
  EXPECT_TRUE(plugin_->brake_timeout_);
  EXPECT_TRUE(plugin_->steering_timeout_);
}

// A target reached in the first step: the reported angle is the lag filter's response to
// that constant, one filter input per step whatever the step's length.
TEST_P(StepSize, SteeringLagTakesOneFilterInputPerStep) {
  plugin_->steering_enable_ = true;
  plugin_->steering_cmd_ = 0.001;
  gazebo::DigitalFilter lag = gazebo::makeSteeringFilter();
  for (int k = 1; k <= 400; ++k) {
    step(1, [this] { freshSteering(); });
    ASSERT_EQ(plugin_->steering_angle_, lag.step(0.001f)) << "step " << k;
  }
}

TEST_P(StepSize, PeriodicHooksCountSteps) {
  step(1001);
  std::map<std::string, std::vector<int64_t>> runs;  // step numbers
  for (const Call& c : *log_) {
    if (c.who == "plugin") runs[c.what].push_back(std::llround(c.value * 1e6 / period_us_));
  }
  EXPECT_EQ(runs["data100Cb"].front(), 11);
  EXPECT_EQ(runs["data100Cb"].size(), 91u);
  EXPECT_EQ(runs["data50Cb"].front(), 21);
  EXPECT_EQ(runs["data20Cb"].front(), 51);
  EXPECT_EQ(runs["versionTimerCb"].front(), 101);
  EXPECT_EQ(runs["data1Cb"], std::vector<int64_t>{1001});
}

INSTANTIATE_TEST_SUITE_P(Periods, StepSize, ::testing::Values(500, 2000, 4000),
                         [](const ::testing::TestParamInfo<int64_t>& info) {
                           return std::to_string(info.param) + "us";
                         });

}  // namespace
}  // namespace dbwsim_test
