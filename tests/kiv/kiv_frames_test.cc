// Kiv CAN frames: command and configuration decode, report encode.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "dbwsim/kiv/kiv_frames.hh"

namespace gazebo {
namespace {

using Bytes = std::array<std::uint8_t, 8>;

struct CmdCase {
  const char* name;
  Bytes data;
  MsgKivCmd expect;
};

MsgKivCmd cmd(bool pedals, bool steering, bool shifting, bool coast, bool park, int pmode,
              int smode, double linear, double yaw) {
  MsgKivCmd m;
  m.enable_pedals = pedals;
  m.enable_steering = steering;
  m.enable_shifting = shifting;
  m.coast_decel = coast;
  m.shift_from_park = park;
  m.pedals_mode = pmode;
  m.steering_mode = smode;
  m.linear_cmd = linear;
  m.yaw_cmd = yaw;
  return m;
}

TEST(KivFrames, CommandDecode) {
  const CmdCase cases[] = {
      // int16 2000: 1.0 m/s² in acceleration mode, 5.0 m/s in speed mode.
      {"accel mode",
       {0xD0, 0x07, 0, 0, 0x50, 0, 0, 0},
       cmd(true, false, false, false, false, 1, 0, 1.0, 0.0)},
      {"speed mode",
       {0xD0, 0x07, 0, 0, 0x10, 0, 0, 0},
       cmd(true, false, false, false, false, 0, 0, 5.0, 0.0)},
      // int16 -1000: curvature -0.0061 1/m, or yaw rate -0.25 rad/s.
      {"curvature",
       {0, 0, 0x18, 0xFC, 0x01, 0, 0, 0},
       cmd(false, false, false, false, false, 0, 1, 0.0, -0.0061)},
      {"yaw rate",
       {0, 0, 0x18, 0xFC, 0x00, 0, 0, 0},
       cmd(false, false, false, false, false, 0, 0, 0.0, -0.25)},
      // Extremes of the counts; every option bit but the unused bit 5; bytes 5-7 ignored.
      {"extremes and options",
       {0x00, 0x80, 0xFF, 0x7F, 0x9E, 0xFF, 0xFF, 0xFF},
       cmd(true, true, true, true, true, 0, 0, -81.92, 8.19175)},
      {"shift from park only",
       {0, 0, 0, 0, 0x02, 0, 0, 0},
       cmd(false, false, false, false, true, 0, 0, 0.0, 0.0)},
      {"shifting only",
       {0, 0, 0, 0, 0x04, 0, 0, 0},
       cmd(false, false, true, false, false, 0, 0, 0.0, 0.0)},
      {"steering only",
       {0, 0, 0, 0, 0x08, 0, 0, 0},
       cmd(false, true, false, false, false, 0, 0, 0.0, 0.0)},
      {"coast only",
       {0, 0, 0, 0, 0x80, 0, 0, 0},
       cmd(false, false, false, true, false, 0, 0, 0.0, 0.0)},
      {"unused bit 5",
       {0, 0, 0, 0, 0x20, 0, 0, 0},
       cmd(false, false, false, false, false, 0, 0, 0.0, 0.0)},
      // -1 count in acceleration and curvature modes.
      {"small negative counts",
       {0xFF, 0xFF, 0xFF, 0xFF, 0x41, 0, 0, 0},
       cmd(false, false, false, false, false, 1, 1, -0.0005, -0.0000061)},
  };
  for (const CmdCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MsgKivCmd m = decodeKivCmd(c.data.data());
    EXPECT_EQ(m.enable_pedals, c.expect.enable_pedals);
    EXPECT_EQ(m.enable_steering, c.expect.enable_steering);
    EXPECT_EQ(m.enable_shifting, c.expect.enable_shifting);
    EXPECT_EQ(m.coast_decel, c.expect.coast_decel);
    EXPECT_EQ(m.shift_from_park, c.expect.shift_from_park);
    EXPECT_EQ(m.pedals_mode, c.expect.pedals_mode);
    EXPECT_EQ(m.steering_mode, c.expect.steering_mode);
    EXPECT_DOUBLE_EQ(m.linear_cmd, c.expect.linear_cmd);
    EXPECT_DOUBLE_EQ(m.yaw_cmd, c.expect.yaw_cmd);
  }
}

TEST(KivFrames, ConfigDecode) {
  struct Case {
    Bytes data;
    double expect[6];
  };
  const Case cases[] = {
      // All zero: every limit 0, which the controller reads as its default.
      {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
      {{40, 8, 20, 25, 10, 100, 0xFF, 0xFF}, {1.0, 0.2, 1.0, 0.5, 1.0, 10.0}},
      {{255, 255, 255, 255, 255, 255, 0, 0}, {6.375, 6.375, 12.75, 5.1, 25.5, 25.5}},
  };
  for (const Case& c : cases) {
    const MsgKivCfg m = decodeKivCfg(c.data.data());
    EXPECT_DOUBLE_EQ(m.linear_accel, c.expect[0]);
    EXPECT_DOUBLE_EQ(m.linear_decel, c.expect[1]);
    EXPECT_DOUBLE_EQ(m.lateral_accel, c.expect[2]);
    EXPECT_DOUBLE_EQ(m.angular_accel, c.expect[3]);
    EXPECT_DOUBLE_EQ(m.jerk_limit_throttle, c.expect[4]);
    EXPECT_DOUBLE_EQ(m.jerk_limit_brake, c.expect[5]);
  }
}

KivReport numbers(float speed_ref, float speed_meas, float accel_ref, float accel_meas) {
  KivReport r;
  r.speed_ref = speed_ref;
  r.speed_meas = speed_meas;
  r.accel_ref = accel_ref;
  r.accel_meas = accel_meas;
  return r;
}

TEST(KivFrames, ReportEncodeNumbers) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    KivReport report;
    Bytes expect;
  };
  const Case cases[] = {
      {"zero", numbers(0, 0, 0, 0), {0, 0, 0, 0, 0, 0, 0, 0}},
      // -50 in 13 bits is 0x1FCE.
      {"speed_ref -1.0", numbers(-1.0f, 0, 0, 0), {0xCE, 0x1F, 0, 0, 0, 0, 0, 0}},
      {"speed_meas -1.0", numbers(0, -1.0f, 0, 0), {0, 0, 0xCE, 0x1F, 0, 0, 0, 0}},
      {"accel_ref -0.5", numbers(0, 0, -0.5f, 0), {0, 0, 0, 0, 0xF6, 0, 0, 0}},
      // Just below one count either way truncates to 0 (rounding would give +-1).
      {"accel below one count", numbers(0, 0, 0.0499f, -0.0499f), {0, 0, 0, 0, 0, 0, 0, 0}},
      // 0.15f widened to double is just above 0.15: 3 counts (0.15 / 0.05 in double gives 2).
      {"float widened first", numbers(0.15f, 0, 0.15f, 0), {7, 0, 0, 0, 3, 0, 0, 0}},
      // 10000 counts wrap to 1808 = 0x0710; -10000 to 6384 = 0x18F0.
      {"speed wraps", numbers(200.0f, -200.0f, 0, 0), {0x10, 0x07, 0xF0, 0x18, 0, 0, 0, 0}},
      // 163.84f is just below 163.84: 8191 counts, the largest 13-bit pattern.
      {"largest 13-bit count", numbers(163.84f, 0, 0, 0), {0xFF, 0x1F, 0, 0, 0, 0, 0, 0}},
      // 140 and -140 counts in 8 bits.
      {"accel wraps", numbers(0, 0, 7.0f, -7.0f), {0, 0, 0, 0, 0x8C, 0x74, 0, 0}},
      // Outside the int32 range or NaN: all field bits 0.
      {"out of range", numbers(1e12f, nan, -1e12f, nan), {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encodeKivReport(c.report), c.expect);
  }
}

TEST(KivFrames, ReportEncodeFlagsAndSpareFields) {
  struct Case {
    const char* name;
    void (*set)(KivReport&);
    Bytes expect;
  };
  const Case cases[] = {
      {"timeout", [](KivReport& r) { r.timeout = true; }, {0, 0x20, 0, 0, 0, 0, 0, 0}},
      {"pedals_enabled",
       [](KivReport& r) { r.pedals_enabled = true; },
       {0, 0x40, 0, 0, 0, 0, 0, 0}},
      {"pedals_mode", [](KivReport& r) { r.pedals_mode = 1; }, {0, 0x80, 0, 0, 0, 0, 0, 0}},
      {"pedals_mode bit 0 only", [](KivReport& r) { r.pedals_mode = 2; }, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"override", [](KivReport& r) { r.override = true; }, {0, 0, 0, 0x20, 0, 0, 0, 0}},
      {"steering_enabled",
       [](KivReport& r) { r.steering_enabled = true; },
       {0, 0, 0, 0x40, 0, 0, 0, 0}},
      {"steering_mode", [](KivReport& r) { r.steering_mode = 1; }, {0, 0, 0, 0x80, 0, 0, 0, 0}},
      {"steering_preempted",
       [](KivReport& r) { r.steering_preempted = true; },
       {0, 0, 0, 0, 0, 0, 0, 0x40}},
      {"pedals_preempted",
       [](KivReport& r) { r.pedals_preempted = true; },
       {0, 0, 0, 0, 0, 0, 0, 0x80}},
      {"reserved is not sent", [](KivReport& r) { r.reserved = true; }, {0, 0, 0, 0, 0, 0, 0, 0}},
      // Flags beside a negative speed: the speed's 13 bits do not spill into them.
      {"flags with negative speeds",
       [](KivReport& r) {
         r.speed_ref = -1.0f;
         r.speed_meas = -1.0f;
         r.timeout = r.pedals_enabled = r.override = r.steering_enabled = true;
         r.pedals_mode = r.steering_mode = 1;
       },
       {0xCE, 0xFF, 0xCE, 0xFF, 0, 0, 0, 0}},
      // Spare fields: byte 6 counts 5.0 in 7 bits, byte 7 counts 8.0 in 6 bits.
      {"spare1 127 counts", [](KivReport& r) { r.spare1 = 635.0f; }, {0, 0, 0, 0, 0, 0, 0x7F, 0}},
      {"spare1 wraps", [](KivReport& r) { r.spare1 = 640.0f; }, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"spare2 63 counts", [](KivReport& r) { r.spare2 = 504.0f; }, {0, 0, 0, 0, 0, 0, 0, 0x3F}},
      {"spare2 wraps", [](KivReport& r) { r.spare2 = 512.0f; }, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KivReport r;
    c.set(r);
    EXPECT_EQ(encodeKivReport(r), c.expect);
  }
}

// The client-side directions (what a DBW driver sends, what a log decoder reads) agree with
// the controller's own decoder and encoder.
TEST(KivFrames, CommandAndConfigEncodeRoundTrip) {
  struct Case {
    Bytes bytes;
  };
  const Case cases[] = {
      {{0xD0, 0x07, 0x18, 0xFC, 0x50, 0, 0, 0}},  // 1.0 m/s² and yaw -0.25 rad/s, pedals on
      {{0xD0, 0x07, 0x18, 0xFC, 0x11, 0, 0, 0}},  // 5.0 m/s and curvature, pedals on
      {{0x00, 0x80, 0xFF, 0x7F, 0xDF, 0, 0, 0}},  // extremes, every flag
      {{0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeKivCmd(decodeKivCmd(c.bytes.data())), c.bytes);
  }
  const Bytes cfg = {40, 0, 255, 1, 17, 250, 0, 0};
  EXPECT_EQ(encodeKivCfg(decodeKivCfg(cfg.data())), cfg);
  MsgKivCfg big;
  big.linear_accel = 100.0;  // beyond the byte: saturates rather than wrapping
  big.jerk_limit_brake = -1.0;
  EXPECT_EQ(encodeKivCfg(big)[0], 255);
  EXPECT_EQ(encodeKivCfg(big)[5], 0);
}

TEST(KivFrames, ReportDecodeReadsWhatTheEncoderWrote) {
  KivReport r;
  r.speed_ref = -1.0f;
  r.speed_meas = 12.34f;
  r.accel_ref = -0.5f;
  r.accel_meas = 1.25f;
  r.timeout = true;
  r.steering_enabled = true;
  r.pedals_mode = 1;
  r.pedals_preempted = true;
  const KivReport back = decodeKivReport(encodeKivReport(r).data());
  EXPECT_FLOAT_EQ(back.speed_ref, -1.0f);
  EXPECT_NEAR(back.speed_meas, 12.34f, 0.02f);  // truncated to 0.02 m/s counts
  EXPECT_FLOAT_EQ(back.accel_ref, -0.5f);
  EXPECT_FLOAT_EQ(back.accel_meas, 1.25f);
  EXPECT_TRUE(back.timeout);
  EXPECT_TRUE(back.steering_enabled);
  EXPECT_FALSE(back.pedals_enabled);
  EXPECT_EQ(back.pedals_mode, 1);
  EXPECT_EQ(back.steering_mode, 0);
  EXPECT_TRUE(back.pedals_preempted);
  EXPECT_FALSE(back.steering_preempted);
  EXPECT_FALSE(back.override);
}

}  // namespace
}  // namespace gazebo
