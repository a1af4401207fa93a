// Command intake of the CD4 platform: what each received frame does to the command state.
// Expected torques and pedal positions were worked out by hand from the pedal tables.

#include <gtest/gtest.h>

#include <ostream>

#include "cd4_fixture.hh"

namespace {

using cd4_test::Bytes;
using cd4_test::CD4;
using cd4_test::frame;
using cd4_test::seconds;

// BrakeCmd/ThrottleCmd: bits 0-15 value, 20-23 type, 24 enable, 25 clear, 26 ignore.
Bytes pedalCmd(uint16_t value, uint8_t type, bool enable = true, bool clear = false,
               bool ignore = false) {
  // Packs the value little-endian into bytes 0-1, the type into the high nibble of byte 2 and the
  // flags into the low bits of byte 3. For example, value 2000 (0x07D0), type 3, enable only gives
  // D0 07 30 01 00 00 00 00. The type is masked to four bits, so 15 is the largest type a case can
  // send.
  return {static_cast<uint8_t>(value & 0xFF),
          static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>((type & 0xF) << 4),
          static_cast<uint8_t>((enable ? 1 : 0) | (clear ? 2 : 0) | (ignore ? 4 : 0)),
          0,
          0,
          0,
          0};
}

// SteeringCmd: bits 0-15 angle (0.1 deg), 16 enable, 17 clear, 18 ignore, 24-31 rate (2 deg/s).
Bytes steeringCmd(int16_t angle, bool enable, bool clear = false, uint8_t rate = 0) {
  // Steering angles are signed, so the cast yields the two's-complement bytes: -4700 becomes
  // 0xEDA4 and is sent as A4 ED. Byte 2 carries enable (bit 16) and clear (bit 17); this helper
  // never sets the ignore bit. The rate byte is copied raw at 2 deg/s per count.
  const auto a = static_cast<uint16_t>(angle);
  return {static_cast<uint8_t>(a & 0xFF),
          static_cast<uint8_t>(a >> 8),
          static_cast<uint8_t>((enable ? 1 : 0) | (clear ? 2 : 0)),
          rate,
          0,
          0,
          0,
          0};
}

// Everything a received frame may change.
struct CommandState {
  // Snapshot of every plugin field a received frame may write, including the Kiv emulator's
  // command and configuration fields and their stamps.
  bool throttle_enable, throttle_clear, throttle_ignore;
  double throttle_cmd;
  gazebo::common::Time throttle_stamp;
  bool brake_enable, brake_clear, brake_ignore, brake_boo, boo_status;
  double brake_cmd;
  gazebo::common::Time brake_stamp;
  bool steering_enable, steering_clear;
  double steering_cmd, steering_rate;
  gazebo::common::Time steering_stamp;
  uint8_t gear_cmd;
  gazebo::common::Time gear_stamp;
  int32_t turn_signal_cmd;
  gazebo::common::Time turn_signal_stamp;
  bool awaiting_can;
  bool kiv_enable_pedals;
  double kiv_linear_cmd, kiv_lateral_accel, kiv_cmd_stamp, kiv_cfg_stamp;

  // Aggregate initialisation is positional, so this list must follow the member order above
  // exactly. A field added in one place but not the other shifts every later value into the wrong
  // member.
  static CommandState of(const CD4& p) {
    return {p.throttle_enable_,    p.throttle_clear_,     p.throttle_ignore_,
            p.throttle_cmd_,       p.throttle_cmd_stamp_, p.brake_enable_,
            p.brake_clear_,        p.brake_ignore_,       p.brake_boo_,
            p.boo_status_,         p.brake_cmd_,          p.brake_cmd_stamp_,
            p.steering_enable_,    p.steering_clear_,     p.steering_cmd_,
            p.steering_rate_cmd_,  p.steering_cmd_stamp_, p.gear_cmd_,
            p.gear_cmd_stamp_,     p.turn_signal_cmd_,    p.turn_signal_cmd_stamp_,
            p.awaiting_can_,       p.kiv_.enable_pedals_, p.kiv_.linear_cmd_,
            p.kiv_.lateral_accel_, p.kiv_.cmd_stamp_,     p.kiv_.cfg_stamp_};
  }
  // Same state apart from awaiting_can_.
  bool sameCommands(const CommandState& o) const {
    // Both copies have awaiting_can forced to false, so only the command fields decide the result.
    // The struct has no operator==, so the fields are compared one by one, doubles exactly: a
    // rejected or unknown frame must leave each value bit-for-bit untouched.
    CommandState a = *this, b = o;
    a.awaiting_can = b.awaiting_can = false;
    return a.throttle_enable == b.throttle_enable && a.throttle_clear == b.throttle_clear &&
           a.throttle_ignore == b.throttle_ignore && a.throttle_cmd == b.throttle_cmd &&
           a.throttle_stamp == b.throttle_stamp && a.brake_enable == b.brake_enable &&
           a.brake_clear == b.brake_clear && a.brake_ignore == b.brake_ignore &&
           a.brake_boo == b.brake_boo && a.boo_status == b.boo_status &&
           a.brake_cmd == b.brake_cmd && a.brake_stamp == b.brake_stamp &&
           a.steering_enable == b.steering_enable && a.steering_clear == b.steering_clear &&
           a.steering_cmd == b.steering_cmd && a.steering_rate == b.steering_rate &&
           a.steering_stamp == b.steering_stamp && a.gear_cmd == b.gear_cmd &&
           a.gear_stamp == b.gear_stamp && a.turn_signal_cmd == b.turn_signal_cmd &&
           a.turn_signal_stamp == b.turn_signal_stamp &&
           a.kiv_enable_pedals == b.kiv_enable_pedals && a.kiv_linear_cmd == b.kiv_linear_cmd &&
           a.kiv_lateral_accel == b.kiv_lateral_accel && a.kiv_cmd_stamp == b.kiv_cmd_stamp &&
           a.kiv_cfg_stamp == b.kiv_cfg_stamp;
  }
};

// A bare platform's vehicle constants and the Kiv emulator's copy of them must agree. The maximum
// steering angle 8.2030 rad is 470 deg × π/180, the same as the -4700-count steering case below.
TEST(CD4Construction, VehicleParametersAndEmulatorData) {
  CD4 p;
  EXPECT_EQ(p.mass_, 1687.0);
  EXPECT_EQ(p.wheel_radius_, 0.33);
  EXPECT_EQ(p.wheelbase_, 2.85);
  EXPECT_EQ(p.track_width_, 1.582);
  EXPECT_EQ(p.steering_ratio_, 14.8);
  EXPECT_EQ(p.max_steering_angle_, 8.203047484373348);
  EXPECT_EQ(p.max_steering_rate_, 8.7);
  EXPECT_EQ(p.brake_pedal_min_, 0.15);
  EXPECT_EQ(p.brake_pedal_max_, 0.33);
  EXPECT_EQ(p.throttle_pedal_min_, 0.15);
  EXPECT_EQ(p.throttle_pedal_max_, 0.8);

  EXPECT_EQ(p.kiv_.mass_, 1687.0);
  EXPECT_EQ(p.kiv_.wheel_radius_, 0.33);
  EXPECT_EQ(p.kiv_.steering_ratio_, 14.8);
  EXPECT_EQ(p.kiv_.wheelbase_, 2.85);
  EXPECT_EQ(p.kiv_.max_steering_angle_, 8.203047484373348);
  EXPECT_EQ(p.kiv_.max_steering_rate_, 8.7);
  EXPECT_EQ(p.kiv_.standstill_torque_, 700.0);
  EXPECT_EQ(p.kiv_.standstill_decel_, 0.0);

  // Set by the vehicle class; nothing announced by the bare platform.
  EXPECT_EQ(p.steer_report_speed_deadband, 0.0);
  EXPECT_EQ(p.wheel_speed_deadband, 0.0);
  EXPECT_FALSE(p.signed_wheel_speeds);
  // versions_ is nested per platform, and no entry in any of them may be present on the bare
  // class.
  for (const auto& platform : p.versions_)
    for (const auto& v : platform) EXPECT_FALSE(v.present());
  EXPECT_FALSE(p.boo_status_);
  EXPECT_EQ(p.kiv_report_count_, 0);
  // The flag starts set; the filter tests show that any standard frame clears it, whether known or
  // unknown.
  EXPECT_TRUE(p.awaiting_can_);
}

// ---------------------------------------------------------------------------------------------
// Brake

struct BrakeCase {
  const char* what;
  uint8_t type;
  uint16_t value;
  bool boo_before;
  // Tolerance 0 means the torque must match exactly, as it does for the saturated and pass-through
  // types.
  double torque;     // expected brake_cmd_, N·m
  double tolerance;  // single-precision table arithmetic
  bool boo_after;
};
// Lets gtest print the case's description when a parameterised case fails.
std::ostream& operator<<(std::ostream& os, const BrakeCase& c) {
  return os << c.what;
}

class CD4Brake : public ::testing::TestWithParam<BrakeCase> {};

// boo_before seeds the brake-on-off latch so that each case can show the hysteresis from either
// side. The frame sends enable and clear without ignore, and all three bits are checked as stored.
// brake_boo_ must end equal to boo_status_, and the stamp must be the simulated time at receipt.
TEST_P(CD4Brake, TorqueAndBrakeOnOff) {
  const BrakeCase& c = GetParam();
  CD4 p;
  p.sim_time_ = seconds(12.5);
  p.boo_status_ = c.boo_before;
  p.receive(frame(0x060, pedalCmd(c.value, c.type, true, true, false)));
  EXPECT_NEAR(p.brake_cmd_, c.torque, c.tolerance);
  EXPECT_EQ(p.boo_status_, c.boo_after);
  EXPECT_EQ(p.brake_boo_, c.boo_after);
  EXPECT_TRUE(p.brake_enable_);
  EXPECT_TRUE(p.brake_clear_);
  EXPECT_FALSE(p.brake_ignore_);
  EXPECT_EQ(p.brake_cmd_stamp_, seconds(12.5));
  EXPECT_FALSE(p.awaiting_can_);
}

// Worked values: type 1 with 13107/65535 = 0.2 lies between 0.184→4 and 0.208→108, giving 4 +
// (0.016/0.024)·104 = 73.333 N·m. 0x8000 gives 0.500008, beyond brake_pedal_max_ 0.33, so it
// saturates at 3412. 9830 gives 0.15, the pedal minimum, so the torque is zero and the on-off
// latch is released. Type 2 with 32768/65535 gives 0.500008 × 3412 = 1706.026.
INSTANTIATE_TEST_SUITE_P(
    Types, CD4Brake,
    ::testing::Values(
        // Type 1: pedal position value/65535 through the pedal table.
        BrakeCase{"pedal just above half saturates", 1, 0x8000, false, 3412.0, 0.0, true},
        BrakeCase{"pedal 0.2 interpolates 0.184/4..0.208/108", 1, 13107, false, 73.3333, 1e-3,
                  false},
        BrakeCase{"pedal 0.2 does not release the brake-on-off", 1, 13107, true, 73.3333, 1e-3,
                  true},
        BrakeCase{"pedal at rest", 1, 9830, true, 0.0, 0.0, false},
        // Type 2: fraction of 3412 N·m, re-derived through the pedal position 0.27841.
        BrakeCase{"half of full torque", 2, 32768, false, 1706.026, 0.05, true},
        BrakeCase{"zero fraction", 2, 0, true, 0.0, 0.0, false},
        BrakeCase{"full fraction", 2, 65535, false, 3412.0, 0.0, true},
        // Types 3 and 4: torque in N·m, not clamped; pedal only for the brake-on-off.
        BrakeCase{"torque above the table", 3, 5000, false, 5000.0, 0.0, true},
        BrakeCase{"largest torque", 4, 65535, false, 65535.0, 0.0, true},
        BrakeCase{"1000 N·m is pedal 0.2527", 4, 1000, false, 1000.0, 0.0, true},
        BrakeCase{"100 N·m is pedal 0.2062: no change from off", 3, 100, false, 100.0, 0.0, false},
        BrakeCase{"100 N·m is pedal 0.2062: no change from on", 3, 100, true, 100.0, 0.0, true},
        BrakeCase{"zero torque", 3, 0, true, 0.0, 0.0, false},
        // Anything else: no command, pedal at rest.
        BrakeCase{"type 0", 0, 5000, true, 0.0, 0.0, false},
        BrakeCase{"type 5", 5, 5000, true, 0.0, 0.0, false},
        BrakeCase{"type 6 is P5 only", 6, 5000, true, 0.0, 0.0, false},
        BrakeCase{"type 15", 15, 65535, true, 0.0, 0.0, false}));

// Each flag bit is stored independently of the others. The torque value is kept even while enable
// is false.
TEST(CD4Brake, EnableClearIgnoreBitsAreStoredAsSent) {
  CD4 p;
  p.receive(frame(0x060, pedalCmd(1000, 3, false, false, true)));
  EXPECT_FALSE(p.brake_enable_);
  EXPECT_FALSE(p.brake_clear_);
  EXPECT_TRUE(p.brake_ignore_);
  EXPECT_EQ(p.brake_cmd_, 1000.0);  // stored even while disabled
  p.receive(frame(0x060, pedalCmd(1000, 3, true, true, false)));
  EXPECT_TRUE(p.brake_enable_);
  EXPECT_TRUE(p.brake_clear_);
  EXPECT_FALSE(p.brake_ignore_);
}

// The decoder reads the fixed eight-byte data array and ignores the DLC, so a DLC of 0 still
// yields 2000 N·m.
TEST(CD4Brake, DlcIsNotChecked) {
  CD4 p;
  auto f = frame(0x060, pedalCmd(2000, 3));
  f.dlc = 0;
  p.receive(f);
  EXPECT_EQ(p.brake_cmd_, 2000.0);
}

TEST(CD4BrakeOnOff, HysteresisBetweenPointTwoAndPointTwoTwo) {
  struct Step {
    double pedal;
    bool on_after;
  };
  // Off until above 0.22, then on until below 0.2; both thresholds are exclusive.
  const Step steps[] = {{0.21, false}, {0.22, false}, {0.23, true},  {0.21, true}, {0.2, true},
                        {0.19, false}, {0.221, true}, {0.15, false}, {1.0, true},  {0.0, false}};
  CD4 p;
  for (const Step& s : steps) {
    p.updateBooStatus(s.pedal);
    EXPECT_EQ(p.boo_status_, s.on_after) << "pedal " << s.pedal;
  }
}

// Torque commands are mapped back to a pedal position before the hysteresis is applied. 519 N·m
// gives 0.211, inside the band, so the latch stays off. 600 gives 0.2372, which turns it on. 300
// gives 0.2094, so it stays on. 50 gives 0.1946, which turns it off.
TEST(CD4BrakeOnOff, FollowsTheEquivalentPedalOfSuccessiveBrakeFrames) {
  // Torques 519 -> 0.211, 600 -> 0.2372, 300 -> 0.2094, 50 -> 0.1946 (pedal positions).
  struct Step {
    uint16_t torque;
    bool on_after;
  };
  const Step steps[] = {{519, false}, {600, true}, {300, true}, {50, false}};
  CD4 p;
  for (const Step& s : steps) {
    p.receive(frame(0x060, pedalCmd(s.torque, 3)));
    EXPECT_EQ(p.brake_boo_, s.on_after) << s.torque << " N·m";
  }
}

// ---------------------------------------------------------------------------------------------
// Throttle

struct ThrottleCase {
  const char* what;
  uint8_t type;
  uint16_t value;
  double throttle;
  double tolerance;
};
std::ostream& operator<<(std::ostream& os, const ThrottleCase& c) {
  return os << c.what;
}

class CD4Throttle : public ::testing::TestWithParam<ThrottleCase> {};

// The case sends ignore set and clear unset, the opposite of the brake test, to show that the
// throttle flags are also stored as sent.
TEST_P(CD4Throttle, Command) {
  const ThrottleCase& c = GetParam();
  CD4 p;
  p.sim_time_ = seconds(3.25);
  p.receive(frame(0x062, pedalCmd(c.value, c.type, true, false, true)));
  EXPECT_NEAR(p.throttle_cmd_, c.throttle, c.tolerance);
  EXPECT_TRUE(p.throttle_enable_);
  EXPECT_FALSE(p.throttle_clear_);
  EXPECT_TRUE(p.throttle_ignore_);
  EXPECT_EQ(p.throttle_cmd_stamp_, seconds(3.25));
  EXPECT_FALSE(p.awaiting_can_);
}

// 6554/65535 = 0.1 is below throttle_pedal_min_ 0.15, so the throttle is 0. For 32768, the pedal
// 0.500008 maps through the table's last segment to 0.536289, while type 2 uses the fraction
// 0.5000076 itself. Types other than 1 and 2 give zero.
INSTANTIATE_TEST_SUITE_P(
    Types, CD4Throttle,
    ::testing::Values(ThrottleCase{"pedal 0.1 is below rest", 1, 6554, 0.0, 0.0},
                      ThrottleCase{"full pedal", 1, 65535, 1.0, 0.0},
                      ThrottleCase{"pedal 0.5 in the last segment", 1, 32768, 0.536289, 1e-5},
                      ThrottleCase{"fraction taken directly", 2, 32768, 0.5000076, 1e-6},
                      ThrottleCase{"full fraction", 2, 65535, 1.0, 0.0},
                      ThrottleCase{"type 0", 0, 65535, 0.0, 0.0},
                      ThrottleCase{"type 3", 3, 65535, 0.0, 0.0}));

// ---------------------------------------------------------------------------------------------
// Steering

TEST(CD4Steering, AngleAndRateScaling) {
  struct Case {
    int16_t angle;
    uint8_t rate;
    double angle_rad;
    double rate_radps;
  };
  // Angles are 0.1 deg per count and rates 2 deg/s per count. -4700 gives -470 deg, which is
  // exactly the maximum steering angle. Rate 255 gives 510 deg/s = 8.901 rad/s, above
  // max_steering_rate_ 8.7 and kept unclamped. -32768 gives -3276.8 deg = -57.19 rad, which is not
  // limited either.
  const Case cases[] = {
      {900, 10, 1.5707963, 0.3490658},  // 90 deg, 20 deg/s
      {-4700, 255, -8.2030474, 8.9011791},
      {0, 0, 0.0, 0.0},  // rate 0: the steering model's own limit
      {-32768, 1, -57.190948, 0.0349066},
  };
  for (const Case& c : cases) {
    CD4 p;
    p.sim_time_ = seconds(7.0);
    p.receive(frame(0x064, steeringCmd(c.angle, true, false, c.rate)));
    EXPECT_NEAR(p.steering_cmd_, c.angle_rad, 1e-4) << c.angle;
    EXPECT_NEAR(p.steering_rate_cmd_, c.rate_radps, 1e-6) << c.angle;
    EXPECT_TRUE(p.steering_enable_);
    EXPECT_EQ(p.steering_cmd_stamp_, seconds(7.0));
  }
}

// The latch is set by the clear bit or by enable rising from the previous frame's value, and
// receive never resets it. Some steps therefore reset it by hand to observe the next frame alone:
// in step four enable rises again after a disabled frame, while in step five enable is held and
// the latch stays false.
TEST(CD4Steering, ClearLatchesOnClearBitOrRisingEnable) {
  struct Step {
    bool enable, clear;
    bool reset_latch_before;  // the test clears steering_clear_ by hand first
    bool latch_after;
  };
  const Step steps[] = {
      {false, false, false, false},  // nothing yet
      {true, false, false, true},    // rising enable
      {false, false, false, true},   // neither bit: stays latched
      {true, false, true, true},     // rising enable again
      {true, false, true, false},    // enable held: not rising
      {true, true, true, true},      // clear bit
      {false, true, true, true},     // clear bit without enable
      {false, false, false, true},
  };
  CD4 p;
  int i = 0;
  for (const Step& s : steps) {
    if (s.reset_latch_before) p.steering_clear_ = false;
    p.receive(frame(0x064, steeringCmd(100, s.enable, s.clear)));
    EXPECT_EQ(p.steering_clear_, s.latch_after) << "step " << i;
    EXPECT_EQ(p.steering_enable_, s.enable) << "step " << i;
    ++i;
  }
}

// ---------------------------------------------------------------------------------------------
// Gear, misc

TEST(CD4GearAndMisc, LowBitsOfTheFirstByte) {
  struct Case {
    uint8_t byte0;
    uint8_t gear;
    int32_t turn_signal;
  };
  // The gear frame uses the low three bits of byte 0 and the misc frame the low two bits, so 0xFA
  // gives gear 2 (binary 010) and turn signal 2 (binary 10). The 0xFF filler shows that the
  // remaining bits and bytes are ignored.
  const Case cases[] = {{0x04, 4, 0}, {0x01, 1, 1}, {0xFF, 7, 3}, {0xFA, 2, 2}, {0x00, 0, 0}};
  for (const Case& c : cases) {
    CD4 p;
    p.sim_time_ = seconds(1.5);
    p.receive(frame(0x066, {c.byte0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(p.gear_cmd_, c.gear);
    EXPECT_EQ(p.gear_cmd_stamp_, seconds(1.5));
    p.sim_time_ = seconds(1.75);
    p.receive(frame(0x068, {c.byte0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(p.turn_signal_cmd_, c.turn_signal);
    EXPECT_EQ(p.turn_signal_cmd_stamp_, seconds(1.75));
    EXPECT_EQ(p.gear_cmd_, c.gear);  // a misc frame leaves the gear alone
  }
}

// ---------------------------------------------------------------------------------------------
// Kiv frames

TEST(CD4Kiv, CommandAndConfigurationReachTheEmulator) {
  CD4 p;
  p.sim_time_ = seconds(4.0);
  // Acceleration mode with pedals enabled, 2000 counts = 1.0 m/s^2; curvature mode,
  // -1000 counts = -0.0061 1/m.
  p.receive(frame(0x076, {0xD0, 0x07, 0x18, 0xFC, 0x51, 0, 0, 0}));
  EXPECT_TRUE(p.kiv_.enable_pedals_);
  EXPECT_FALSE(p.kiv_.enable_steering_);
  EXPECT_EQ(p.kiv_.pedals_mode_, 1);
  EXPECT_EQ(p.kiv_.steering_mode_, 1);
  EXPECT_DOUBLE_EQ(p.kiv_.linear_cmd_, 1.0);
  EXPECT_DOUBLE_EQ(p.kiv_.yaw_cmd_, -0.0061);
  EXPECT_DOUBLE_EQ(p.kiv_.cmd_stamp_, 4.0);
  EXPECT_FALSE(p.awaiting_can_);

  p.sim_time_ = seconds(4.5);
  // Configuration scales follow from the expectations: 40→1.0 and 80→2.0 (0.025 per count), 20→1.0
  // (0.05), 50→1.0 (0.02), 10→1.0 and 255→25.5 (0.1). This frame sets only cfg_stamp_; cmd_stamp_
  // keeps 4.0.
  p.receive(frame(0x077, {40, 80, 20, 50, 10, 255, 0, 0}));
  EXPECT_DOUBLE_EQ(p.kiv_.linear_accel_, 1.0);
  EXPECT_DOUBLE_EQ(p.kiv_.linear_decel_, 2.0);
  EXPECT_DOUBLE_EQ(p.kiv_.lateral_accel_, 1.0);
  EXPECT_DOUBLE_EQ(p.kiv_.angular_accel_, 1.0);
  EXPECT_DOUBLE_EQ(p.kiv_.jerk_limit_throttle_, 1.0);
  EXPECT_DOUBLE_EQ(p.kiv_.jerk_limit_brake_, 25.5);
  EXPECT_DOUBLE_EQ(p.kiv_.cfg_stamp_, 4.5);
  EXPECT_DOUBLE_EQ(p.kiv_.cmd_stamp_, 4.0);

  // Kiv frames leave the DBW command state alone.
  EXPECT_EQ(p.brake_cmd_stamp_, gazebo::common::Time());
  EXPECT_EQ(p.throttle_cmd_stamp_, gazebo::common::Time());
}

// ---------------------------------------------------------------------------------------------
// Flags and unknown ids

TEST(CD4Filter, RemoteExtendedAndErrorFramesChangeNothing) {
  const uint32_t ids[] = {0x060, 0x062, 0x064, 0x066, 0x068, 0x076, 0x077, 0x061};
  // The payload decodes to something if accepted: byte 2 0x3F is type 3 with the steering enable
  // and clear bits, and byte 3 0x07 sets enable, clear and ignore. Any leak past the filter
  // therefore changes the state.
  const Bytes payload = {0xFF, 0xFF, 0x3F, 0x07, 0xFF, 0xFF, 0xFF, 0xFF};
  for (int flag = 0; flag < 3; ++flag) {
    for (uint32_t id : ids) {
      CD4 p;
      p.sim_time_ = seconds(9.0);
      const CommandState before = CommandState::of(p);
      auto f = frame(id, payload);
      f.is_rtr = flag == 0;
      f.is_extended = flag == 1;
      f.is_error = flag == 2;
      p.receive(f);
      const CommandState after = CommandState::of(p);
      EXPECT_TRUE(after.sameCommands(before)) << "flag " << flag << " id " << id;
      // Rejected frames also leave awaiting_can set, so the flag checks run before that flag is
      // cleared.
      EXPECT_TRUE(after.awaiting_can) << "flag " << flag << " id " << id;
    }
  }
}

TEST(CD4Filter, UnknownIdsClearOnlyAwaitingCan) {
  // Report ids of the dialect, the Kiv report, ids next to the command ids, the extremes of
  // the 11-bit range and one beyond it.
  const uint32_t ids[] = {0x061, 0x063, 0x065, 0x067, 0x069, 0x06A, 0x074, 0x078,
                          0x07F, 0x000, 0x05F, 0x06F, 0x075, 0x7FF, 0x160, 0x1060};
  const Bytes payload = {0xFF, 0xFF, 0x3F, 0x07, 0xFF, 0xFF, 0xFF, 0xFF};
  for (uint32_t id : ids) {
    CD4 p;
    p.sim_time_ = seconds(9.0);
    const CommandState before = CommandState::of(p);
    p.receive(frame(id, payload));
    const CommandState after = CommandState::of(p);
    EXPECT_TRUE(after.sameCommands(before)) << "id " << id;
    EXPECT_FALSE(after.awaiting_can) << "id " << id;
  }
}

}  // namespace
