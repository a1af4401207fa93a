// Command intake of the two FCA platforms: the brake command in each platform's own form, and
// the frames both read alike.

#include <gtest/gtest.h>

#include "dbwsim/fca/pedal_tables.hh"
#include "fca_fixture.hh"

namespace {

using namespace fca_test;
namespace fca = dbwsim::fca;

// ---------------------------------------------------------------------------------------------
// WK2: deceleration commands

class WK2Intake : public ::testing::Test {
 protected:
  // The limit of 6.0 m/s^2 is what clamps the full-scale commands below and what type 2 scales its
  // fraction of 65535 against, so every case's expected value depends on it.
  WK2Intake() : p(*loaded.plugin) {
    p.max_brake_decel = 6.0;
    p.sim_time_ = seconds(5.0);
  }
  Loaded<WK2> loaded;
  WK2& p;
};

// Each case sends a BrakeCmd (0x060) with its type in the high nibble of byte 2. Type 6 reads the
// value as 0.001 m/s^2 steps and type 2 as value/65535 of max_brake_decel; both are clamped to the
// limit, and any other type gives no deceleration. Brake lights come on at 0.5 m/s^2 and above:
// for type 2, 5462/65535 x 6 is about 0.50008 and lights them, while 5461 gives 0.49999 and does
// not.
TEST_F(WK2Intake, DecelerationTypesInSinglePrecision) {
  struct Case {
    uint8_t type;
    uint16_t value;
    float decel;  // requested deceleration, single precision
    bool boo;
  };
  const Case cases[] = {
      {6, 500, 0.5f, true},  // the 0.5 m/s^2 threshold is inclusive
      {6, 499, 0.499f, false},
      {6, 1234, static_cast<float>(1234 * 0.001), true},
      {6, 65535, 6.0f, true},  // clamped to max_brake_decel
      {6, 0, 0.0f, false},
      {2, 65535, 6.0f, true},
      {2, 5461, static_cast<float>(5461 / 65535.0 * 6.0), false},  // 0.49999 m/s^2
      {2, 5462, static_cast<float>(5462 / 65535.0 * 6.0), true},
      {0, 65535, 0.0f, false},
      {1, 65535, 0.0f, false},
      {3, 65535, 0.0f, false},
      {7, 65535, 0.0f, false},
      {15, 65535, 0.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << " value " << c.value);
    // brake_boo_ starts opposite to the expected value, so a frame that left the flag untouched
    // would fail the check.
    p.brake_boo_ = !c.boo;
    p.receive(frame(0x060, typedCmd(c.value, c.type)));
    // The check is exact. The float deceleration is widened and then scaled by 2282 and 0.365, so
    // the result matches only if the plugin computes the deceleration in single precision.
    EXPECT_EQ(p.brake_cmd_, static_cast<double>(c.decel) * 2282.0 * 0.365);
    EXPECT_EQ(p.brake_boo_, c.boo);
    EXPECT_TRUE(p.brake_enable_);
  }
}

// 3.3 has no exact float value. Both clamped types must give float(3.3) scaled, so the limit is
// rounded to single precision before scaling, whichever path reaches it.
TEST_F(WK2Intake, MaximumDecelerationRoundedToSinglePrecision) {
  p.max_brake_decel = 3.3;  // not exact in single precision
  p.receive(frame(0x060, typedCmd(65535, 2)));
  EXPECT_EQ(p.brake_cmd_, static_cast<double>(3.3f) * 2282.0 * 0.365);
  p.receive(frame(0x060, typedCmd(65535, 6)));
  EXPECT_EQ(p.brake_cmd_, static_cast<double>(3.3f) * 2282.0 * 0.365);
}

// A plugin loaded without vehicle settings keeps zero limits, so even a full type-6 command clamps
// to zero torque and leaves the brake lights off.
TEST_F(WK2Intake, UnconfiguredVehicleCommandsNoDeceleration) {
  Loaded<WK2> bare;
  EXPECT_EQ(bare.plugin->max_brake_decel, 0.0);
  EXPECT_EQ(bare.plugin->wheel_speed_deadband, 0.0);
  EXPECT_EQ(bare.plugin->steer_report_speed_deadband, 0.0);
  EXPECT_FALSE(bare.plugin->signed_wheel_speeds);
  bare.plugin->receive(frame(0x060, typedCmd(65535, 6)));
  EXPECT_EQ(bare.plugin->brake_cmd_, 0.0);
  EXPECT_FALSE(bare.plugin->brake_boo_);
}

// ---------------------------------------------------------------------------------------------
// RU: pedal positions through the brake table

class RUIntake : public ::testing::Test {
 protected:
  // No deceleration limit is set here, because RU reads the brake value as a pedal position rather
  // than as a deceleration.
  RUIntake() : p(*loaded.plugin) { p.sim_time_ = seconds(5.0); }
  Loaded<RU> loaded;
  RU& p;
};

// RU passes value/65535 through fca::pedalToTorque for byte-2 high nibbles 0 to 2. Brake lights
// come on strictly above pedal 0.225 (194 N·m): 14745 gives 193.97 N·m and no lights, while 14746
// gives a little over 194 and lights them. Pedals of 0.6 and above all give 6888 N·m.
TEST_F(RUIntake, PedalPositionsThroughTheTable) {
  struct Case {
    uint16_t value;
    float torque;
    bool boo;
  };
  const Case cases[] = {
      {19660, 1311.8694f, true},   // 0.3 x 65535 truncated: just below 1312 N·m
      {14745, 193.96841f, false},  // just below 0.225
      {14746, fca::pedalToTorque(14746.0f / 65535.0f), true},
      {10878, 0.0f, false},  // 0.166: the first segment has no torque
      {0, 0.0f, false},
      {39321, 6888.0f, true},  // 0.6
      {65535, 6888.0f, true},
  };
  for (const Case& c : cases) {
    // 0x2F has its low nibble set to show that only the high nibble of byte 2 is read as the type.
    for (uint8_t byte2 : {0x00, 0x10, 0x20, 0x2F}) {
      SCOPED_TRACE(::testing::Message() << "value " << c.value << " byte 2 " << int(byte2));
      p.receive(frame(0x060, pedalCmd(c.value, byte2)));
      EXPECT_EQ(p.brake_cmd_, static_cast<double>(c.torque));
      EXPECT_EQ(p.brake_boo_, c.boo);
    }
  }
  // This pins the 14746 case as just past the 194 N·m threshold, so its brake lights are on by the
  // table and not by rounding.
  EXPECT_GT(fca::pedalToTorque(14746.0f / 65535.0f), 194.0f);
}

// High nibbles of 3 and above zero the torque and brake lights. The enable, clear and ignore bits
// and the stamp are still taken from the frame.
TEST_F(RUIntake, TypeAbovePedalRangeIsNoCommand) {
  for (uint8_t byte2 : {0x30, 0x3F, 0x60, 0xF0}) {
    SCOPED_TRACE(::testing::Message() << "byte 2 " << int(byte2));
    // Braking fully first makes brake_boo_ true, so the false after the second frame proves that
    // frame cleared it.
    p.receive(frame(0x060, pedalCmd(39321, 0x10)));  // full braking first
    ASSERT_TRUE(p.brake_boo_);
    // Moving time on by 10 ms makes the stamp check show that the second frame restamped the
    // command.
    p.sim_time_ += seconds(0.01);
    p.receive(frame(0x060, pedalCmd(65535, byte2, true, true, true)));
    EXPECT_EQ(p.brake_cmd_, 0.0);
    EXPECT_FALSE(p.brake_boo_);
    // The rest of the frame is still taken.
    EXPECT_TRUE(p.brake_enable_);
    EXPECT_TRUE(p.brake_clear_);
    EXPECT_TRUE(p.brake_ignore_);
    EXPECT_EQ(p.brake_cmd_stamp_, p.sim_time_);
  }
}

// ---------------------------------------------------------------------------------------------
// Both platforms alike

template <class P>
class FcaIntake : public ::testing::Test {
 protected:
  // The same checks run on WK2 and RU; the 7 s simulation time is the stamp every received command
  // should carry.
  FcaIntake() : p(*loaded.plugin) { p.sim_time_ = seconds(7.0); }
  Loaded<P> loaded;
  P& p;
};
using Platforms = ::testing::Types<WK2, RU>;
TYPED_TEST_SUITE(FcaIntake, Platforms);

// A zero brake frame with enable and clear set. Bit 24 sets brake_enable_ and bit 25 sets
// brake_clear_, the command stays zero, the stamp is the current time, and the frame clears
// awaiting_can_.
TYPED_TEST(FcaIntake, BrakeFlagsAndStamp) {
  auto& p = this->p;
  p.receive(frame(0x060, pedalCmd(0, 0x00, true, true, false)));
  EXPECT_TRUE(p.brake_enable_);
  EXPECT_TRUE(p.brake_clear_);
  EXPECT_FALSE(p.brake_ignore_);
  EXPECT_EQ(p.brake_cmd_, 0.0);
  EXPECT_FALSE(p.brake_boo_);
  EXPECT_EQ(p.brake_cmd_stamp_, seconds(7.0));
  EXPECT_FALSE(p.awaiting_can_);
}

// ThrottleCmd (0x062) type 1 goes through fca::pedalToThrottle, which gives 0 at or below pedal
// 0.08 (5242/65535 is about 0.07999) and 1.0 at full. Type 2 is value/65535 taken directly, and
// every other type gives 0. The preset 0.77 shows that each frame overwrites the command.
TYPED_TEST(FcaIntake, ThrottleTypes) {
  auto& p = this->p;
  struct Case {
    uint16_t value;
    uint8_t type;
    float throttle;
  };
  const Case cases[] = {
      {5242, 1, 0.0f},  // pedal <= 0.08
      {5000, 1, 0.0f},   {32571, 1, fca::pedalToThrottle(32571.0f / 65535.0f)},
      {65535, 1, 1.0f},  {32768, 2, 32768.0f / 65535.0f},
      {65535, 0, 0.0f},  {65535, 3, 0.0f},
      {65535, 15, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << " value " << c.value);
    p.throttle_cmd_ = 0.77;
    p.receive(frame(0x062, typedCmd(c.value, c.type)));
    EXPECT_EQ(p.throttle_cmd_, static_cast<double>(c.throttle));
    EXPECT_TRUE(p.throttle_enable_);
    EXPECT_EQ(p.throttle_cmd_stamp_, seconds(7.0));
  }
}

// Bytes 0-1 are a signed angle (0xFFF6 is -10) and byte 3 is the rate. Byte 2 bit 0 is enable; bit
// 1 is not read.
TYPED_TEST(FcaIntake, SteeringClearLatchesOnRisingEnableOnly) {
  auto& p = this->p;
  // Bit 17 (a clear request in the Ford dialect) is not read here.
  p.receive(frame(0x064, {0xF6, 0xFF, 0x02, 0x05, 0, 0, 0, 0}));
  EXPECT_FALSE(p.steering_clear_);
  EXPECT_FALSE(p.steering_enable_);
  EXPECT_EQ(p.steering_cmd_, static_cast<double>(-10 / 572.9578f));
  EXPECT_EQ(p.steering_rate_cmd_, static_cast<double>(5 / 28.64789f));

  // The enable bit rising from false latches steering_clear_.
  p.receive(frame(0x064, {0, 0, 0x01, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(p.steering_clear_);
  // The flag is reset by hand, so the next check shows whether a repeated enable latches it again.
  p.steering_clear_ = false;
  p.receive(frame(0x064, {0, 0, 0x01, 0, 0, 0, 0, 0}));  // already enabled
  EXPECT_FALSE(p.steering_clear_);
  EXPECT_TRUE(p.steering_enable_);
  EXPECT_EQ(p.steering_cmd_stamp_, seconds(7.0));
}

// Only the low bits of byte 0 are read: 0xFC gives gear 4, and 0x07 gives turn signal 3 no matter
// how often it is sent.
TYPED_TEST(FcaIntake, GearTurnSignalAndIgnoredFrames) {
  auto& p = this->p;
  p.receive(frame(0x066, {0xFC, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(p.gear_cmd_, 4);
  EXPECT_EQ(p.gear_cmd_stamp_, seconds(7.0));
  p.receive(frame(0x068, {0x07, 0, 0, 0, 0, 0, 0, 0}));
  p.receive(frame(0x068, {0x07, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(p.turn_signal_cmd_, 3);

  // An extended frame changes nothing at all, awaiting_can_ included.
  Loaded<TypeParam> other;
  auto ext = frame(0x064, {0x10, 0, 0x01, 0, 0, 0, 0, 0});
  ext.is_extended = true;
  other.plugin->receive(ext);
  auto brake = frame(0x060, typedCmd(65535, 6));
  brake.is_extended = true;
  other.plugin->receive(brake);
  EXPECT_TRUE(other.plugin->awaiting_can_);
  EXPECT_FALSE(other.plugin->steering_enable_);
  EXPECT_EQ(other.plugin->brake_cmd_, 0.0);
  EXPECT_FALSE(other.plugin->brake_enable_);

  // Any other id only clears awaiting_can_.
  other.plugin->receive(frame(0x123, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_FALSE(other.plugin->awaiting_can_);
  EXPECT_FALSE(other.plugin->brake_enable_);
  EXPECT_EQ(other.plugin->gear_cmd_, 0);
}

}  // namespace
