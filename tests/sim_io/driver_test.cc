/*
 * Tests that CommandDriver turns a parsed scenario into CAN command frames. A held command repeats
 * on a 20 ms tick. A release sends one disabled frame, except for gear, which just stops. The
 * frames of one tick come in a fixed order, and each platform's brake forms are either encoded or
 * refused. The drive helper steps the driver in 1 ms increments from t = 0 and records each
 * returned frame with the time of its call, and withId filters that record by CAN id. A last test
 * checks that the KIV encoders and report reader agree with the gazebo codecs.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "scenario.hh"

using dbwsim::Platform;
using dbwsim::io::CommandDriver;
using dbwsim::io::InputError;
using Frame = can_msgs::msg::Frame;
using Bytes = std::array<uint8_t, 8>;

namespace {

// One frame returned by framesDue, paired with the time passed to the call that returned it.
struct Sent {
  double t;
  Frame frame;
};

// Steps the driver like the host does (1 ms steps from t = 0) and collects what it sends.
std::vector<Sent> drive(const std::string& yaml, double until, Platform p = Platform::kFordCd4) {
  CommandDriver d(p, dbwsim::io::parseScenario(yaml, "test.yaml"));
  std::vector<Sent> out;
  // The time is rebuilt as step * 0.001 each pass instead of being accumulated, so it does not
  // drift. The 1e-9 slack keeps the step at exactly `until` even if the product rounds a hair
  // above it.
  for (int step = 0; step * 0.001 <= until + 1e-9; ++step) {
    const double t = step * 0.001;
    for (const Frame& f : d.framesDue(t)) out.push_back({t, f});
  }
  return out;
}

// Keeps the order of `all`, so indexes into the result follow send time.
std::vector<Sent> withId(const std::vector<Sent>& all, uint32_t id) {
  std::vector<Sent> out;
  for (const Sent& s : all) {
    if (s.frame.id == id) out.push_back(s);
  }
  return out;
}

}  // namespace

TEST(CommandDriver, RepeatsHeldCommandsEvery20ms) {
  // Held from t = 0 and driven to 0.5 s, the command goes out once per 20 ms tick, 26 times in
  // all.
  const auto sent = drive("setpoints:\n  - {at: 0, throttle: 0.2}\n", 0.5);
  ASSERT_EQ(sent.size(), 26u);  // ticks at 0, 0.02, ..., 0.5
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_NEAR(sent[i].t, 0.02 * static_cast<double>(i), 1e-9);
    EXPECT_EQ(sent[i].frame.id, 0x062u);
    EXPECT_EQ(sent[i].frame.dlc, 8);
    EXPECT_FALSE(sent[i].frame.is_extended);
    // round(0.2 * 65535) = 13107 = 0x3333, type 2 in bits 20-23, enable bit 24.
    EXPECT_EQ(sent[i].frame.data, (Bytes{0x33, 0x33, 0x20, 0x01, 0, 0, 0, 0}));
  }
  // Stamped with the simulation time at which they go out.
  EXPECT_EQ(sent[5].frame.header.stamp.sec, 0);
  // Index 5 is the tick at 5 × 0.02 = 0.1 s, so the stamp reads 0 s and 100000000 ns.
  EXPECT_EQ(sent[5].frame.header.stamp.nanosec, 100000000u);
}

TEST(CommandDriver, SetpointBetweenTicksStartsAtTheNextTick) {
  // The setpoint at 0.05 falls between the ticks at 0.04 and 0.06. Frames go out at 0.06, 0.08 and
  // 0.10, three in all; gear drive is 0x04 in the first byte.
  const auto sent = drive("setpoints:\n  - {at: 0.05, gear: drive}\n", 0.1);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NEAR(sent[0].t, 0.06, 1e-9);
  EXPECT_NEAR(sent[2].t, 0.10, 1e-9);
  EXPECT_EQ(sent[0].frame.id, 0x066u);
  EXPECT_EQ(sent[0].frame.data, (Bytes{0x04, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(CommandDriver, ReleasedCommandIsSentOnceDisabledThenStops) {
  const auto sent = drive(
      "setpoints:\n"
      "  - {at: 0, brake: {pedal: 0.3}, throttle: 0.1, steering: {angle_deg: 30, rate_deg: 200},"
      " gear: drive, kiv: {speed: 5, yaw_rate: 0.25}}\n"
      "  - {at: 0.1, brake: release, throttle: release, steering: release, gear: release,"
      " kiv: release}\n",
      0.5);
  // For each released channel, the ticks at 0, 0.02, 0.04, 0.06 and 0.08 are enabled, and one
  // disabled frame follows at the 0.1 release tick.
  for (uint32_t id : {0x060u, 0x062u, 0x064u, 0x076u}) {
    SCOPED_TRACE(id);
    const auto s = withId(sent, id);
    ASSERT_EQ(s.size(), 6u);  // 0 .. 0.08 enabled, 0.1 disabled
    EXPECT_NEAR(s.back().t, 0.1, 1e-9);
  }
  // Enabled, then the same channel with the enable bit cleared and the value zeroed.
  const auto brake = withId(sent, 0x060);
  // pedal 0.3: round(0.3 * 65535) = 19661 = 0x4CCD, type 1, enable.
  EXPECT_EQ(brake[0].frame.data, (Bytes{0xCD, 0x4C, 0x10, 0x01, 0, 0, 0, 0}));
  // The disabled brake frame keeps its type nibble (0x10) but clears the value and the enable bit.
  EXPECT_EQ(brake[5].frame.data, (Bytes{0x00, 0x00, 0x10, 0x00, 0, 0, 0, 0}));
  const auto steer = withId(sent, 0x064);
  // 30 deg = 300 counts (0x012C); 200 deg/s = 100 counts; enable bit 16.
  EXPECT_EQ(steer[0].frame.data, (Bytes{0x2C, 0x01, 0x01, 0x64, 0, 0, 0, 0}));
  EXPECT_EQ(steer[5].frame.data, (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
  const auto kiv = withId(sent, 0x076);
  // 5 m/s = 2000 counts (D0 07), 0.25 rad/s = 1000 counts (E8 03), pedals + steering enabled.
  EXPECT_EQ(kiv[0].frame.data, (Bytes{0xD0, 0x07, 0xE8, 0x03, 0x18, 0, 0, 0}));
  EXPECT_EQ(kiv[5].frame.data, (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
  // The gear is not re-sent disabled: it just stops.
  const auto gear = withId(sent, 0x066);
  // Gear goes out only on the five enabled ticks, 0 through 0.08.
  ASSERT_EQ(gear.size(), 5u);
  EXPECT_NEAR(gear.back().t, 0.08, 1e-9);
  // Nothing of any id goes out after the release tick.
  EXPECT_EQ(sent.back().t, 0.1);
}

TEST(CommandDriver, FramesOfOneTickComeInAFixedOrder) {
  const auto sent = drive(
      "setpoints:\n"
      "  - {at: 0, kiv: {accel: 1.0, curvature: -0.0061}, kiv_limits: {linear_accel: 1.0,"
      " lateral_accel: 3.0}, turn_signal: right, gear: park, steering: {angle: 0.1},"
      " throttle: {pedal: 0.5}, brake: {torque: 1000}}\n",
      0.0);
  std::vector<uint32_t> ids;
  for (const Sent& s : sent) ids.push_back(s.frame.id);
  // Brake, throttle, steering, gear and turn signal come in ascending id order. The KIV limits
  // frame 0x077 then precedes the KIV command 0x076.
  EXPECT_EQ(ids, (std::vector<uint32_t>{0x060, 0x062, 0x064, 0x066, 0x068, 0x077, 0x076}));
  // Brake torque 1000 N·m: type 3, value 1000 = 0x03E8.
  EXPECT_EQ(sent[0].frame.data, (Bytes{0xE8, 0x03, 0x30, 0x01, 0, 0, 0, 0}));
  // Throttle pedal 0.5: 32768 (0x8000), type 1.
  EXPECT_EQ(sent[1].frame.data, (Bytes{0x00, 0x80, 0x10, 0x01, 0, 0, 0, 0}));
  // turn_signal right is encoded as 2 in the first byte of 0x068.
  EXPECT_EQ(sent[4].frame.data, (Bytes{0x02, 0, 0, 0, 0, 0, 0, 0}));
  // Limits: 1.0 / 0.025 = 40, 3.0 / 0.05 = 60, the rest 0 (defaults).
  EXPECT_EQ(sent[5].frame.data, (Bytes{40, 0, 60, 0, 0, 0, 0, 0}));
  // 1.0 m/s^2 = 2000 counts; -0.0061 1/m = -1000 counts (18 FC); modes 1, pedals enabled.
  EXPECT_EQ(sent[6].frame.data, (Bytes{0xD0, 0x07, 0x18, 0xFC, 0x59, 0, 0, 0}));
}

TEST(CommandDriver, NeverLetsAHeldCommandLapse) {
  // Steps of 3 ms do not divide 20 ms; the gaps still stay far below the 0.1 s lapse.
  CommandDriver d(
      Platform::kFordCd4,
      dbwsim::io::parseScenario("setpoints:\n  - {at: 0, steering: {angle: 0}}\n", "s.yaml"));
  double last = -1;
  int batches = 0;
  // Steps 0 through 1000 cover 0 to 3.0 s.
  for (int step = 0; step <= 1000; ++step) {
    const double t = step * 0.003;
    if (!d.framesDue(t).empty()) {
      if (last >= 0) {
        // A batch goes out at the first 3 ms step at or after its due tick, so gaps vary around 20
        // ms. For example, the ticks at 0.04 and 0.06 are reached at steps 0.042 and 0.060, 18 ms
        // apart.
        EXPECT_GE(t - last, 0.018 - 1e-9);
        EXPECT_LE(t - last, 0.0231);
      }
      last = t;
      ++batches;
    }
  }
  EXPECT_EQ(batches, 151);  // 3.0 s / 20 ms, plus the first
}

TEST(CommandDriver, LateCallSendsOneBatch) {
  CommandDriver d(Platform::kFordCd4,
                  dbwsim::io::parseScenario("setpoints:\n  - {at: 0, gear: park}\n", "s.yaml"));
  EXPECT_EQ(d.framesDue(0.0).size(), 1u);
  EXPECT_EQ(d.framesDue(0.1).size(), 1u);  // four ticks missed: one batch, not five
  // 0.11 comes before the next 20 ms tick at 0.12: the schedule stays on its grid instead of
  // restarting from the late call.
  EXPECT_TRUE(d.framesDue(0.11).empty());
  EXPECT_EQ(d.framesDue(0.12).size(), 1u);
}

TEST(CommandDriver, P5BrakeIsADeceleration) {
  // Driving only to t = 0 yields just the first tick's frame.
  const auto sent = drive("setpoints:\n  - {at: 0, brake: {decel: 2.5}}\n", 0.0, Platform::kFordP5);
  ASSERT_EQ(sent.size(), 1u);
  // 2.5 m/s^2 = 2500 mm/s^2 (0x09C4), type 6.
  EXPECT_EQ(sent[0].frame.data, (Bytes{0xC4, 0x09, 0x60, 0x01, 0, 0, 0, 0}));
}

TEST(CommandDriver, RefusesWhatThePlatformCannotDo) {
  const auto sc = dbwsim::io::parseScenario(
      "setpoints:\n  - at: 0\n    gear: park\n  - at: 1\n    brake: {pedal: 0.3}\n", "p.yaml");
  try {
    CommandDriver d(Platform::kFordP5, sc);
    ADD_FAILURE() << "no error";
  } catch (const InputError& e) {
    EXPECT_EQ(std::string(e.what()),
              "p.yaml:5: platform ford_p5 cannot be sent a brake pedal command (it reads: "
              "fraction, decel)");
  }
  // WK2 refuses a brake pedal command too, while RU accepts it.
  EXPECT_THROW(CommandDriver(Platform::kFcaWk2, sc), InputError);
  EXPECT_NO_THROW(CommandDriver(Platform::kFcaRu, sc));
  const auto decel =
      dbwsim::io::parseScenario("setpoints:\n  - at: 0\n    brake: {decel: 1.0}\n", "d.yaml");
  try {
    CommandDriver d(Platform::kFcaRu, decel);
    ADD_FAILURE() << "no error";
  } catch (const InputError& e) {
    EXPECT_EQ(std::string(e.what()),
              "d.yaml:3: platform fca_ru cannot be sent a brake decel command (it reads: "
              "pedal, fraction)");
  }
}

TEST(CommandDriver, FcaBrakeInEachPlatformsOwnForm) {
  struct Case {
    const char* brake;
    Platform platform;
    Bytes data;
  };
  // The last RU case maps fraction 1.0 to pedal 0.6: 0x9999 = 39321 = round(0.6 × 65535). For WK2,
  // fraction 0.5 gives round(0.5 × 65535) = 32768 = 0x8000.
  const Case cases[] = {
      // WK2: a deceleration in 0.001 m/s^2 (type 6) or a fraction of max_brake_decel (type 2).
      {"{decel: 2.5}", Platform::kFcaWk2, {0xC4, 0x09, 0x60, 0x01, 0, 0, 0, 0}},
      {"{fraction: 0.5}", Platform::kFcaWk2, {0x00, 0x80, 0x20, 0x01, 0, 0, 0, 0}},
      // RU: a pedal position (type 1); a fraction of the full 6888 N·m as the pedal position
      // that gives it: 0.5 -> 3444 N·m -> pedal 0.39003 (25561 counts).
      {"{pedal: 0.3}", Platform::kFcaRu, {0xCD, 0x4C, 0x10, 0x01, 0, 0, 0, 0}},
      {"{fraction: 0.5}", Platform::kFcaRu, {0xD9, 0x63, 0x10, 0x01, 0, 0, 0, 0}},
      {"{fraction: 1.0}", Platform::kFcaRu, {0x99, 0x99, 0x10, 0x01, 0, 0, 0, 0}},  // 0.6
  };
  // Each case runs only to t = 0, so exactly one brake frame is expected.
  for (const Case& c : cases) {
    const auto sent =
        drive(std::string("setpoints:\n  - {at: 0, brake: ") + c.brake + "}\n", 0.0, c.platform);
    ASSERT_EQ(sent.size(), 1u) << c.brake;
    EXPECT_EQ(sent[0].frame.data, c.data) << c.brake;
  }
}

TEST(KivFrames, OurEncodersAndReportReaderAgreeWithTheKivCodecs) {
  gazebo::MsgKivCmd cmd;
  cmd.pedals_mode = 1;
  cmd.linear_cmd = -2.5;  // -5000 counts of 0.0005
  cmd.steering_mode = 0;
  cmd.yaw_cmd = 0.3;  // 1200 counts of 0.00025
  cmd.enable_pedals = true;
  cmd.enable_shifting = true;
  cmd.coast_decel = true;
  // Encoded by this project's encoder, then decoded by the gazebo codec, so both sides must use
  // the same scales and bit positions.
  const Frame f = dbwsim::io::kivCmdFrame(cmd);
  EXPECT_EQ(f.id, 0x76u);
  const gazebo::MsgKivCmd back = gazebo::decodeKivCmd(f.data.data());
  EXPECT_EQ(back.pedals_mode, 1);
  EXPECT_EQ(back.steering_mode, 0);
  EXPECT_DOUBLE_EQ(back.linear_cmd, -5000 * 0.0005);
  EXPECT_DOUBLE_EQ(back.yaw_cmd, 1200 * 0.00025);
  EXPECT_TRUE(back.enable_pedals);
  // enable_steering and shift_from_park were never set and must come back false.
  EXPECT_FALSE(back.enable_steering);
  EXPECT_TRUE(back.enable_shifting);
  EXPECT_FALSE(back.shift_from_park);
  EXPECT_TRUE(back.coast_decel);

  gazebo::MsgKivCfg cfg;
  // 6.375 is exactly 255 counts of 0.025, the top of an 8-bit field.
  cfg.linear_decel = 6.375;
  // 0.5 / 0.02 = 25 counts.
  cfg.angular_accel = 0.5;
  cfg.jerk_limit_throttle = 25.5;
  const gazebo::MsgKivCfg cfg_back = gazebo::decodeKivCfg(dbwsim::io::kivCfgFrame(cfg).data.data());
  EXPECT_DOUBLE_EQ(cfg_back.linear_decel, 255 * 0.025);
  EXPECT_DOUBLE_EQ(cfg_back.angular_accel, 25 * 0.02);
  EXPECT_DOUBLE_EQ(cfg_back.jerk_limit_throttle, 255 * 0.1);
  // linear_accel is not set here, and the test expects it back as 0.
  EXPECT_EQ(cfg_back.linear_accel, 0.0);

  gazebo::KivReport r;
  r.speed_ref = 3.5f;
  r.speed_meas = -1.0f;
  r.accel_ref = 1.0f;
  r.accel_meas = -0.25f;
  r.pedals_enabled = true;
  r.pedals_mode = 1;
  r.timeout = true;
  r.steering_preempted = true;
  const auto bytes = gazebo::encodeKivReport(r);
  // The report is built by the gazebo encoder and read back through the ford_p5 codecs' describe
  // for id 0x78. Mode fields get their value names appended, as in "1 (ACCEL)".
  const dbwsim::io::DecodedFrame d =
      dbwsim::io::codecsFor(dbwsim::Platform::kFordP5)->describe(0x78, bytes.data());
  std::string text;
  for (const auto& field : d.fields) text += field.name + "=" + field.value + " ";
  EXPECT_EQ(text,
            "speed_ref=3.50 speed_meas=-1.00 accel_ref=1.00 accel_meas=-0.25 pedals_enabled=1 "
            "steering_enabled=0 pedals_mode=1 (ACCEL) steering_mode=0 (YAW_RATE) override=0 "
            "timeout=1 pedals_preempted=0 steering_preempted=1 spare1=0 spare2=0 ");
}
