// Steering: rate limit, angle clamp, lag, time-out, Ackermann targets and the servo law.
//
// Expected lag outputs come from a float32 model of the 5.75/(s+5.75) filter (numpy, run
// once) fed with the rate-limited target sequence of a 0 -> 1 rad command at 8.7 rad/s.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "plugin_fixture.hh"

namespace dbwsim_test {
namespace {

constexpr double kMaxAngle = 8.203047484373348;

class SteeringTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    load();
  }
  void command(double angle, double rate = 0.0) {
    plugin_->steering_enable_ = true;
    plugin_->steering_cmd_ = angle;
    plugin_->steering_rate_cmd_ = rate;
  }
  void steerFresh(int n) {
    step(n, [this] { freshSteering(); });
  }
};

TEST_F(SteeringTest, RateLimitedTargetAndLaggedAngle) {
  command(1.0);
  std::vector<double> target, angle;
  for (int i = 0; i < 1200; ++i) {
    steerFresh(1);
    target.push_back(plugin_->steering_target_);
    angle.push_back(plugin_->steering_angle_);
  }
  // Step n (1-based) is target[n - 1].
  EXPECT_NEAR(target[0], 0.0087, 1e-12);
  EXPECT_NEAR(target[1], 0.0174, 1e-12);
  EXPECT_NEAR(target[113], 0.9918, 1e-9);
  EXPECT_EQ(target[114], 1.0);  // reached on step 115
  EXPECT_EQ(target[1199], 1.0);

  EXPECT_EQ(angle[0], 0.0);  // the first controlled step reports 0
  EXPECT_NEAR(angle[1], 9.962018521036953e-05, 1e-10);
  EXPECT_NEAR(angle[2], 0.0002237530134152621, 1e-10);
  EXPECT_NEAR(angle[114], 0.2684955596923828, 1e-6);
  EXPECT_NEAR(angle[499], 0.9200523495674133, 1e-6);
  EXPECT_NEAR(angle[999], 0.9954872727394104, 1e-6);
  EXPECT_NEAR(angle[1199], 0.9985693693161011, 1e-6);
  for (size_t i = 1; i < angle.size(); ++i) ASSERT_GE(angle[i], angle[i - 1]) << i;
}

struct RateCase {
  double command;
  double rate_cmd;
  double per_step;  // expected change of the target per 1 ms step
};

void PrintTo(const RateCase& c, std::ostream* os) {
  *os << "command " << c.command << " at rate " << c.rate_cmd;
}

class SteeringRate : public SteeringTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(SteeringRate, CommandedRateIsCappedAtTheMaximum) {
  command(GetParam().command, GetParam().rate_cmd);
  steerFresh(10);
  EXPECT_NEAR(plugin_->steering_target_, 10 * GetParam().per_step, 1e-12);
}
INSTANTIATE_TEST_SUITE_P(Rates, SteeringRate,
                         ::testing::Values(RateCase{1.0, 1.0, 0.001}, RateCase{-1.0, 1.0, -0.001},
                                           RateCase{1.0, 0.5, 0.0005}, RateCase{1.0, 8.7, 0.0087},
                                           RateCase{1.0, 20.0, 0.0087},
                                           RateCase{-1.0, 20.0, -0.0087},
                                           RateCase{1.0, 0.0, 0.0087},
                                           RateCase{1.0, -3.0, 0.0087}));

struct ClampCase {
  double command;
  double target;
};

void PrintTo(const ClampCase& c, std::ostream* os) {
  *os << "command " << c.command;
}

class SteeringClamp : public SteeringTest, public ::testing::WithParamInterface<ClampCase> {};

// The first step of a model inserted at 100 s measures dt from zero, so the rate limit lets
// the target jump straight to the (clamped) command.
TEST_P(SteeringClamp, TargetIsLimitedToTheMaximumAngle) {
  command(GetParam().command);
  plugin_->steering_cmd_stamp_ = Time(100, 0);
  stepAt(Time(100, 0));
  EXPECT_EQ(plugin_->steering_target_, GetParam().target);
  EXPECT_EQ(plugin_->steering_angle_, 0.0);

  for (int64_t k = 100001; k <= 104000; ++k) {
    plugin_->steering_cmd_stamp_ = plugin_->sim_time_;
    stepAt(stepTime(k));
  }
  EXPECT_EQ(plugin_->steering_target_, GetParam().target);
  // Settles at the target within single-precision rounding of the lag filter.
  EXPECT_NEAR(plugin_->steering_angle_, GetParam().target, 5e-5 * std::fabs(GetParam().target));
}
INSTANTIATE_TEST_SUITE_P(Angles, SteeringClamp,
                         ::testing::Values(ClampCase{10.0, kMaxAngle}, ClampCase{-10.0, -kMaxAngle},
                                           ClampCase{8.0, 8.0}, ClampCase{kMaxAngle, kMaxAngle}));

TEST_F(SteeringTest, TimeOutStraightensTheWheelsAtOnceAndKeepsTheLagState) {
  joint("steer_fr_joint").position = 0.05;
  joint("steer_fl_joint").position = 0.06;
  command(1.0);
  steerFresh(199);  // last stamp 0.198 s: still obeyed up to step 298
  for (int k = 200; k <= 298; ++k) {
    step();
    ASSERT_FALSE(plugin_->steering_timeout_) << k;
  }
  EXPECT_NEAR(plugin_->steering_angle_, 0.7445961236953735, 1e-6);

  const size_t from = log_->size();
  step();  // 299: 0.101 s since the last command
  EXPECT_TRUE(plugin_->steering_timeout_);
  EXPECT_EQ(plugin_->steering_angle_, 0.0);
  // Both wheels are servoed to straight ahead: vel = 100 * (0 - position).
  EXPECT_EQ(velParams("steer_fr_joint", from), std::vector<double>{-5.0});
  EXPECT_EQ(velParams("steer_fl_joint", from), std::vector<double>{-6.0});

  step(51);
  EXPECT_EQ(plugin_->steering_angle_, 0.0);
  EXPECT_EQ(plugin_->steering_target_, 1.0);

  // Back under control: the angle jumps to the held filter's next output (its 299th input).
  steerFresh(1);
  EXPECT_NEAR(plugin_->steering_angle_, 0.7460604310035706, 1e-6);
}

TEST_F(SteeringTest, DisabledOrOverriddenSteeringReportsZero) {
  command(1.0);
  steerFresh(300);
  ASSERT_GT(plugin_->steering_angle_, 0.5);
  plugin_->steering_enable_ = false;
  steerFresh(1);
  EXPECT_EQ(plugin_->steering_angle_, 0.0);
  EXPECT_EQ(plugin_->steering_target_, 1.0);
}

struct AckermannCase {
  double command;    // settles at this steering-wheel angle
  double fr_target;  // road-wheel targets (atan of the Ackermann terms, python)
  double fl_target;
};

void PrintTo(const AckermannCase& c, std::ostream* os) {
  *os << "angle " << c.command;
}

class Ackermann : public SteeringTest, public ::testing::WithParamInterface<AckermannCase> {};

// 1.48 rad at ratio 14.8 is a 0.1 rad centre wheel: the inner wheel turns further.
TEST_P(Ackermann, ServoLawDrivesEachWheelToItsTarget) {
  joint("steer_fr_joint").position = 0.01;
  joint("steer_fl_joint").position = 0.02;
  command(GetParam().command);
  steerFresh(4000);
  ASSERT_NEAR(plugin_->steering_angle_, GetParam().command, 1e-4);

  const size_t from = log_->size();
  steerFresh(1);
  const std::vector<std::string> expected = {"steer_fr_joint.SetParam(vel)",
                                             "steer_fl_joint.SetParam(vel)"};
  std::vector<std::string> steer;
  for (const std::string& t : texts(*log_, from)) {
    if (t.rfind("steer_", 0) == 0 && t.find("SetParam") != std::string::npos) steer.push_back(t);
  }
  EXPECT_EQ(steer, expected);

  // 1e-3 rad/s of velocity is 1e-5 rad of wheel angle: well above the lag filter's rounding.
  const auto fr = velParams("steer_fr_joint", from);
  const auto fl = velParams("steer_fl_joint", from);
  ASSERT_EQ(fr.size(), 1u);
  ASSERT_EQ(fl.size(), 1u);
  EXPECT_NEAR(fr[0], 100.0 * (GetParam().fr_target - 0.01), 1e-3);
  EXPECT_NEAR(fl[0], 100.0 * (GetParam().fl_target - 0.02), 1e-3);
}
INSTANTIATE_TEST_SUITE_P(
    Turns, Ackermann,
    ::testing::Values(AckermannCase{1.48, 0.09730802425582158, 0.1028446173210976},
                      AckermannCase{-1.48, -0.1028446173210976, -0.09730802425582158},
                      AckermannCase{0.0, 0.0, 0.0}));

}  // namespace
}  // namespace dbwsim_test
