// Command intake of the P5 platform: the brake command as a deceleration request, and the
// Kiv hand-over of the pedals in deceleration form. Every other frame is read as on CD4
// (the same shared code), which the CD4 intake tests cover.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cd4_fixture.hh"
#include "dbwsim/kiv/kiv_frames.hh"
#include "dbwsim/platforms/ford_p5.hh"
#include "p5_probe.hh"
#include "shared_platform.hh"

namespace {

using cd4_test::Bytes;
using cd4_test::frame;
using cd4_test::seconds;
using p5_test::kTorquePerDecel;
using p5_test::P5;
namespace ford = dbwsim::ford;

// BrakeCmd: bits 0-15 value, 20-23 type, 24 enable, 25 clear, 26 ignore.
Bytes brakeCmd(uint16_t value, uint8_t type, bool enable = true, bool clear = false,
               bool ignore = false) {
  return {static_cast<uint8_t>(value & 0xFF),
          static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>((type & 0xF) << 4),
          static_cast<uint8_t>((enable ? 1 : 0) | (clear ? 2 : 0) | (ignore ? 4 : 0)),
          0,
          0,
          0,
          0};
}

class P5Intake : public ::testing::Test {
 protected:
  P5Intake() : p(*loaded.plugin) {
    p.max_brake_decel = 5.0;
    p.sim_time_ = seconds(3.5);
  }
  cd4_test::Loaded<P5> loaded;
  P5& p;
};

TEST_F(P5Intake, BrakeCommandAsDeceleration) {
  struct Case {
    const char* name;
    uint16_t value;
    uint8_t type;
    double decel;  // m/s², the request after scaling and clamping
    bool boo;
  };
  const Case cases[] = {
      {"type 2 full scale", 65535, 2, 5.0, true},
      {"type 2 just below 0.5 m/s²", 6553, 2, 6553.0 / 65535.0 * 5.0, false},
      {"type 2 just above 0.5 m/s²", 6554, 2, 6554.0 / 65535.0 * 5.0, true},
      {"type 2 zero", 0, 2, 0.0, false},
      {"type 6 beyond max_brake_decel", 8000, 6, 5.0, true},
      {"type 6 at the inclusive threshold", 500, 6, 0.5, true},
      {"type 6 below the threshold", 499, 6, 0.499, false},
      {"type 6 largest value", 65535, 6, 5.0, true},
      {"type 1 (pedal) is no request", 65535, 1, 0.0, false},
      {"type 3 (torque) is no request", 3000, 3, 0.0, false},
      {"type 4 is no request", 3000, 4, 0.0, false},
      {"type 0 is no request", 3000, 0, 0.0, false},
      {"type 15 is no request", 3000, 15, 0.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.brake_cmd_ = -1.0;
    p.brake_boo_ = !c.boo;
    p.receive(frame(0x060, brakeCmd(c.value, c.type)));
    EXPECT_NEAR(p.brake_cmd_, c.decel * kTorquePerDecel, 1e-3);
    EXPECT_EQ(p.brake_boo_, c.boo);
    EXPECT_EQ(p.brake_cmd_stamp_, seconds(3.5));
  }
  // Full scale is exactly the largest request times mass and wheel radius.
  p.receive(frame(0x060, brakeCmd(65535, 2)));
  EXPECT_EQ(p.brake_cmd_, 5.0 * 2383.0 * 0.4);
}

TEST_F(P5Intake, BrakeOnOffHasNoMemoryAndFlagsAreCopied) {
  p.receive(frame(0x060, brakeCmd(5000, 6, true, true, true)));
  EXPECT_TRUE(p.brake_boo_);
  EXPECT_TRUE(p.brake_enable_);
  EXPECT_TRUE(p.brake_clear_);
  EXPECT_TRUE(p.brake_ignore_);
  // Straight off below the threshold: no hysteresis band to hold it on.
  p.receive(frame(0x060, brakeCmd(499, 6, false, false, false)));
  EXPECT_FALSE(p.brake_boo_);
  EXPECT_FALSE(p.brake_enable_);
  EXPECT_FALSE(p.brake_clear_);
  EXPECT_FALSE(p.brake_ignore_);
}

TEST_F(P5Intake, MaxBrakeDecelScalesAndClamps) {
  p.max_brake_decel = 2.0;
  p.receive(frame(0x060, brakeCmd(32768, 2)));  // half of full scale
  EXPECT_NEAR(p.brake_cmd_, 32768.0 / 65535.0 * 2.0 * kTorquePerDecel, 1e-3);
  p.receive(frame(0x060, brakeCmd(3000, 6)));
  EXPECT_NEAR(p.brake_cmd_, 2.0 * kTorquePerDecel, 1e-9);
}

// The pure rules behind the platform: request to torque, and the brake-on-off of a Kiv torque.
TEST(P5Rules, BrakeOnOffOfKivTorque) {
  struct Case {
    double torque;
    bool boo;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {-100.0, false}, {0.0, false},  {519.0, false}, {520.0, false},  // pedal 0.2225
      {521.0, true},   {953.2, true}, {3411.9, true}, {3412.0, true}, {1e12, true}, {nan, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dbwsim::platform::detail::booOfTorque(dbwsim::ford::kPedalTables, c.torque), c.boo)
        << c.torque;
}

TEST_F(P5Intake, KivTakesThePedalsInDecelerationForm) {
  // Standing still in DRIVE, the Kiv hold command asks for its standstill deceleration of
  // 1 m/s², handed to the brakes as a torque through the plugin's mass and wheel radius.
  gazebo::MsgKivCmd cmd;  // speed 0, pedals, steering, shifting
  cmd.enable_pedals = cmd.enable_steering = cmd.enable_shifting = true;
  const Bytes hold = gazebo::encodeKivCmd(cmd);
  p.gear_ = gazebo::GEAR_DRIVE;
  p.speed_ = 0.0;
  for (int i = 0; i < 3; ++i) {
    p.sim_time_ = seconds(10.0 + 0.02 * i);
    p.receive(frame(0x076, hold));
    p.data50Cb();
  }
  loaded.rx->take();
  EXPECT_DOUBLE_EQ(p.kiv_.brake_decel_out_, 1.0);
  EXPECT_NEAR(p.brake_cmd_, kTorquePerDecel, 1e-9);
  EXPECT_TRUE(p.brake_enable_);
  EXPECT_TRUE(p.brake_boo_);  // 953.2 N·m is 0.251 of pedal travel
  EXPECT_EQ(p.brake_kiv_stamp_, seconds(10.04));

  // A different mass on the plugin changes the torque the same request gives.
  p.mass_ = 1000.0;
  p.sim_time_ = seconds(10.06);
  p.receive(frame(0x076, hold));
  p.data50Cb();
  EXPECT_NEAR(p.brake_cmd_, 1000.0 * 0.4, 1e-9);
  EXPECT_FALSE(p.brake_boo_);  // 400 N·m is 0.21 of pedal travel

  // Without Kiv commands the request is 0 and so is the brake-on-off.
  p.sim_time_ = seconds(20.0);
  p.data50Cb();
  EXPECT_EQ(p.brake_cmd_, 0.0);
  EXPECT_FALSE(p.brake_boo_);
  EXPECT_FALSE(p.brake_enable_);
}

TEST_F(P5Intake, FreshDirectBrakeKeepsThePedalsFromKiv) {
  p.receive(frame(0x060, brakeCmd(3000, 6)));
  p.sim_time_ = seconds(3.5 + 0.06);
  p.data50Cb();
  EXPECT_NEAR(p.brake_cmd_, 3.0 * kTorquePerDecel, 1e-3);
  EXPECT_TRUE(p.brake_boo_);
  p.sim_time_ = seconds(3.5 + 0.08);
  p.data50Cb();
  EXPECT_EQ(p.brake_cmd_, 0.0);
  EXPECT_FALSE(p.brake_boo_);
}

}  // namespace
