// The commands a whole step hands to the joints, in order: wheel efforts and velocity-motor
// settings must be applied in the same order every run for results to be reproducible.
// Read-only calls (speeds, positions, the pose) may come in any order and are left out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_fixture.hh"

namespace dbwsim_test {
namespace {

using Texts = std::vector<std::string>;

const Texts kSteering = {"steer_fr_joint.SetParam(vel)", "steer_fl_joint.SetParam(vel)"};
const Texts kWheelTorque = {"wheel_rl_joint.SetForce", "wheel_rr_joint.SetForce",
                            "wheel_fl_joint.SetForce", "wheel_fr_joint.SetForce"};
/// The calls that command a joint, and the hooks, in order.
Texts commands(const CallLog& log) {
  Texts out;
  for (const Call& c : log) {
    if (c.what == "SetForce" || c.what == "SetParam" || c.who == "plugin") out.push_back(c.text());
  }
  return out;
}

Texts concat(std::initializer_list<Texts> parts) {
  Texts out;
  for (const Texts& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class CallOrder : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    joint("wheel_rl_joint").velocity = 0.4;
    joint("wheel_rr_joint").velocity = 0.8;
    joint("wheel_fl_joint").velocity = 1.2;
    joint("wheel_fr_joint").velocity = 1.6;
  }
  /// SetForce values in call order.
  std::vector<double> allEfforts() const {
    std::vector<double> out;
    for (const Call& c : *log_) {
      if (c.what == "SetForce") out.push_back(c.value);
    }
    return out;
  }
  void expectAxisZero() const {
    for (const Call& c : *log_) EXPECT_EQ(c.axis, 0u) << c.text();
  }
};

// Driving in DRIVE at 10 m/s with half throttle and a steering command, on a step that also
// runs data100Cb and the ground-truth step.
TEST_F(CallOrder, DrivingStepWithGroundTruth) {
  load("<start_gear>4</start_gear>");
  plugin_->awaiting_can_ = false;
  setSpeed(10.0);
  plugin_->throttle_enable_ = true;
  plugin_->throttle_cmd_ = 0.5;
  plugin_->steering_enable_ = true;
  plugin_->steering_cmd_ = 0.2;
  auto fresh = [this] {
    freshThrottle();
    freshSteering();
  };
  step(10, fresh);
  log_->clear();
  step(1, fresh);  // step 11

  const Texts expected = concat({kSteering,
                                 kWheelTorque /* throttle */,
                                 kWheelTorque /* creep */,
                                 kWheelTorque /* rolling */,
                                 kWheelTorque /* aero */,
                                 {"plugin.data100Cb"}});
  EXPECT_EQ(commands(*log_), expected);
  expectAxisZero();

  // Quarters of 0.5 * 3000 * sigmoidForward(10), 350 * sigmoidIdle(10), -R, -0.33*0.35*100.
  const double quarters[] = {366.3834862837404, 0.029343136415807547, -41.373675000000006,
                             -2.8874999999999993};
  const auto e = allEfforts();
  ASSERT_EQ(e.size(), 16u);
  for (size_t i = 0; i < e.size(); ++i) EXPECT_NEAR(e[i], quarters[i / 4], 1e-9) << i;

  EXPECT_EQ(plugin_->wheel_speed_fl_, 1.2);
  EXPECT_EQ(plugin_->wheel_speed_fr_, 1.6);
  EXPECT_EQ(plugin_->wheel_speed_rl_, 0.4);
  EXPECT_EQ(plugin_->wheel_speed_rr_, 0.8);
}

// Braking to a standstill in PARK: brake torque, the brake's hold, then PARK's hold; no
// throttle in PARK and no resistance inside the dead band.
TEST_F(CallOrder, BrakedStepInPark) {
  load();
  setSpeed(0.02);
  plugin_->brake_enable_ = true;
  plugin_->brake_cmd_ = 1000.0;
  plugin_->brake_torque_ = 1000.0;
  plugin_->throttle_enable_ = true;
  plugin_->throttle_cmd_ = 1.0;
  auto fresh = [this] {
    freshBrake();
    freshThrottle();
  };
  step(1, fresh);
  log_->clear();
  step(1, fresh);

  // Brake, the brake's hold, PARK's hold: each wheel in the order rl, rr, fl, fr.
  const Texts expected = concat({kSteering, kWheelTorque, kWheelTorque, kWheelTorque});
  EXPECT_EQ(commands(*log_), expected);
  expectAxisZero();

  // -1000 * (0.02 / 0.1) per vehicle, then -1000 * wheel speed per wheel, twice.
  const std::vector<double> hold = {-400.0, -800.0, -1200.0, -1600.0};
  const auto e = allEfforts();
  ASSERT_EQ(e.size(), 12u);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(e[i], -50.0, 1e-9);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(e[4 + i], hold[i], 1e-9);
    EXPECT_NEAR(e[8 + i], hold[i], 1e-9);
  }
}

}  // namespace
}  // namespace dbwsim_test
