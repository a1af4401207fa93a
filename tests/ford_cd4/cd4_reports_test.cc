// Report side of the CD4 platform: which frames each callback publishes, in which order, and
// where every field comes from. Whole-frame byte strings were worked out by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cd4_fixture.hh"
#include "dbwsim/ford/frames.hh"

namespace {

using cd4_test::Bytes;
using cd4_test::CD4;
using cd4_test::frame;
using cd4_test::hex;
using cd4_test::ids;
using cd4_test::seconds;
using cd4_test::withId;
using Frames = std::vector<can_msgs::msg::Frame>;
namespace ford = dbwsim::ford;

// Each test gets a freshly loaded CD4 plugin. p is a shortcut to it, so fields can be set and
// callbacks called directly.
class CD4Reports : public ::testing::Test {
 protected:
  CD4Reports() : p(*loaded.plugin) {}

  // Direct commands fresh at now, so that the Kiv step leaves them alone, and no time-outs.
  void freshDirectCommands(double now) {
    // Stamps at now give each direct command an age of zero, inside the 70 ms window. The 50 Hz
    // call therefore keeps the test's enable and command values instead of zeroing them.
    p.sim_time_ = seconds(now);
    p.brake_cmd_stamp_ = p.throttle_cmd_stamp_ = p.steering_cmd_stamp_ = seconds(now);
    p.throttle_timeout_ = p.brake_timeout_ = p.steering_timeout_ = false;
  }

  // Exactly one frame with the id is expected. When there is none, a default frame is returned so
  // the test can go on after the failed expectation.
  can_msgs::msg::Frame only(const Frames& frames, uint32_t id) {
    const Frames f = withId(frames, id);
    EXPECT_EQ(f.size(), 1u) << "id " << id;
    return f.empty() ? can_msgs::msg::Frame{} : f.front();
  }

  // Runs the 50 Hz callback and returns only what that call published, because take empties the
  // receive buffer.
  Frames run50() {
    p.data50Cb();
    return loaded.rx->take();
  }

  cd4_test::Loaded<CD4> loaded;
  CD4& p;
};

// Checks that the frame is a standard data frame, not extended, remote or error, with an empty
// frame_id and the given stamp.
void expectPlainFrame(const can_msgs::msg::Frame& f, uint8_t dlc, int32_t sec, uint32_t nsec) {
  EXPECT_EQ(f.dlc, dlc) << "id " << f.id;
  EXPECT_FALSE(f.is_extended);
  EXPECT_FALSE(f.is_rtr);
  EXPECT_FALSE(f.is_error);
  EXPECT_TRUE(f.header.frame_id.empty());
  EXPECT_EQ(f.header.stamp.sec, sec) << "id " << f.id;
  EXPECT_EQ(f.header.stamp.nanosec, nsec) << "id " << f.id;
}

// ---------------------------------------------------------------------------------------------
// 50 Hz

TEST_F(CD4Reports, Data50FramesInOrderWithWholeFrameBytes) {
  freshDirectCommands(5.25);
  p.receive(frame(0x076, {0, 0, 0, 0, 0, 0, 0, 0}));  // a Kiv command: the report goes out
  p.throttle_cmd_ = 0.5;
  p.throttle_enable_ = true;
  p.brake_cmd_ = 3412.0;
  p.brake_enable_ = true;
  p.boo_status_ = true;
  p.steering_angle_ = 0.5;
  p.steering_cmd_ = 0.5;
  p.steering_enable_ = true;
  p.speed_ = 10.0;
  p.steer_report_speed_deadband = 0.2;
  p.brake_torque_ = 1000.0;
  p.wheel_torque_sum_ = 120.0;
  p.long_accel_ = 0.7;
  p.turn_signal_cmd_ = 1;

  const Frames frames = run50();
  // Publishing order: Kiv report, throttle, brake, steering, brake info, then turn signal. All six
  // carry the sim time, 5.25 s split as 5 s and 250000000 ns.
  ASSERT_EQ(ids(frames), (std::vector<uint32_t>{0x078, 0x063, 0x061, 0x065, 0x074, 0x069}));
  for (const auto& f : frames) expectPlainFrame(f, 8, 5, 250000000);

  EXPECT_EQ(hex(frames[1].data), "66 26 FD 79 FD 79 00 01");  // throttle 0.5, enabled
  EXPECT_EQ(hex(frames[2].data), "66 26 7A 54 7A 54 04 01");  // 3412 N·m, brake-on-off
  EXPECT_EQ(hex(frames[3].data), "1E 01 1E 01 10 0E 00 01");  // 0.5 rad, 10 m/s
  EXPECT_EQ(hex(frames[4].data), "FA 00 FA 00 1E 00 14 00");  // 1000 N·m, 120 N·m, 0.7 m/s²
  EXPECT_EQ(hex(frames[5].data), "01 00 00 00 00 00 00 00");

  // Kiv report: no time-out, both channels preempted by the fresh direct commands and
  // therefore not enabled for Kiv.
  const Bytes& kiv = frames[0].data;
  EXPECT_EQ(kiv[1] & 0x60, 0) << hex(kiv);  // timeout, pedals_enabled
  EXPECT_EQ(kiv[3] & 0x60, 0) << hex(kiv);  // override, steering_enabled
  EXPECT_EQ(kiv[7] & 0xC0, 0xC0) << hex(kiv);
}

TEST_F(CD4Reports, SecondBrakeInfoFrameStandingStill) {
  freshDirectCommands(1.0);
  p.speed_ = 0.0;
  p.brake_torque_ = 0.0;
  p.wheel_torque_sum_ = -200.0;
  p.long_accel_ = -1.0;
  EXPECT_EQ(hex(only(run50(), 0x074).data), "00 80 00 00 CE 3F E4 03");
}

// The enabled bit needs enable with neither override nor timeout. The pedal output follows the
// command whenever enable is set and override is not, timeout or not; otherwise it falls back to
// the rest value.
TEST_F(CD4Reports, EnabledOverrideTimeoutAndAppliedPedal) {
  struct Case {
    bool enable, override, timeout;
    bool enabled_bit;
    bool output_is_cmd;
  };
  const Case cases[] = {
      {true, false, false, true, true},
      {true, false, true, false, true},  // timed out: not enabled, output still follows
      {true, true, false, false, false},
      {false, false, false, false, false},
      {false, true, true, false, false},
  };
  // 9830 is 0.15 of the 16-bit range 65535. Pedal input always reports this value in every case.
  const uint16_t rest = 9830;  // 0.15 of pedal travel
  for (const Case& c : cases) {
    freshDirectCommands(2.0);
    p.throttle_cmd_ = 1.0;  // pedal 0.8 = 52428
    p.brake_cmd_ = 1832.0;  // pedal 0.283 = 18546
    p.steering_cmd_ = -0.5;
    p.steering_angle_ = 0.25;
    p.throttle_enable_ = p.brake_enable_ = p.steering_enable_ = c.enable;
    p.throttle_override_ = p.brake_override_ = p.steering_override_ = c.override;
    p.throttle_timeout_ = p.brake_timeout_ = p.steering_timeout_ = c.timeout;
    const Frames frames = run50();
    const auto th = ford::decodeThrottleReport(only(frames, 0x063).data.data());
    const auto br = ford::decodeBrakeReport(only(frames, 0x061).data.data());
    const auto st = ford::decodeSteeringReport(only(frames, 0x065).data.data());
    SCOPED_TRACE(::testing::Message() << "enable " << c.enable << " override " << c.override
                                      << " timeout " << c.timeout);
    EXPECT_EQ(th.pedal_input, rest);
    EXPECT_EQ(th.pedal_cmd, 52428);
    EXPECT_EQ(th.pedal_output, c.output_is_cmd ? 52428 : rest);
    EXPECT_EQ(th.enabled, c.enabled_bit);
    EXPECT_EQ(th.override, c.override);
    EXPECT_EQ(th.timeout, c.timeout);
    EXPECT_EQ(br.pedal_input, rest);
    EXPECT_EQ(br.pedal_cmd, 18546);
    EXPECT_EQ(br.pedal_output, c.output_is_cmd ? 18546 : rest);
    EXPECT_EQ(br.enabled, c.enabled_bit);
    EXPECT_EQ(br.override, c.override);
    EXPECT_EQ(br.timeout, c.timeout);
    EXPECT_EQ(st.angle, 143);                      // 0.25 rad
    EXPECT_EQ(st.angle_cmd, c.enable ? -286 : 0);  // only while enabled
    EXPECT_EQ(st.enabled, c.enabled_bit);
    EXPECT_EQ(st.override, c.override);
    EXPECT_EQ(st.timeout, c.timeout);
  }
}

// -0.5 rad gives -286 counts, twice the 0.25 rad to 143 counts seen above. The same value fills
// both the 16-bit angle and the 15-bit command.
TEST_F(CD4Reports, SteeringAngleCommandIsFifteenBits) {
  freshDirectCommands(2.0);
  p.steering_enable_ = true;
  p.steering_cmd_ = -0.5;
  p.steering_angle_ = -0.5;
  const Bytes d = only(run50(), 0x065).data;
  // -286 in 16 bits, then 0x7EE2 in bits 16-30 with bit 31 clear.
  EXPECT_EQ(hex(d, 4), "E2 FE E2 7E");
}

// Steering speed is 0 up to the dead band, with 0.2 itself still 0. Above it the report carries
// the magnitude at 360 counts per m/s: 0.3 gives 108 and 10 gives 3600, whatever the sign.
// Stationary holds only below 0.05 in magnitude: 0.049 and -0.04 are stationary, -0.05 is not.
TEST_F(CD4Reports, SpeedDeadBandAndStationary) {
  struct Case {
    double speed;
    uint16_t steering_speed;
    bool stationary;
  };
  const Case cases[] = {
      {0.0, 0, true},      {0.15, 0, false},     {0.2, 0, false},   {0.3, 108, false},
      {-0.3, 108, false},  {-0.04, 0, true},     {-0.05, 0, false}, {0.049, 0, true},
      {10.0, 3600, false}, {-10.0, 3600, false},
  };
  // Set once, because freshDirectCommands leaves the dead band untouched.
  p.steer_report_speed_deadband = 0.2;
  for (const Case& c : cases) {
    freshDirectCommands(3.0);
    p.speed_ = c.speed;
    const Frames frames = run50();
    const auto st = ford::decodeSteeringReport(only(frames, 0x065).data.data());
    const auto info = ford::decodeBrakeInfoReport(only(frames, 0x074).data.data());
    EXPECT_EQ(st.speed, c.steering_speed) << c.speed;
    EXPECT_EQ(info.stationary, c.stationary) << c.speed;
  }
}

// At 4 N·m per count, 120 gives 30 and -200 gives -50. A zero sum repeats the last non-zero count,
// a NaN sum reports 0, and the held value afterwards is the last finite non-zero sum, 80.
TEST_F(CD4Reports, WheelTorqueHoldsTheLastNonZeroSum) {
  struct Step {
    double sum;
    int16_t counts;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Step steps[] = {{0.0, 0},      {120.0, 30}, {0.0, 30}, {0.0, 30},
                        {-200.0, -50}, {0.0, -50},  {nan, 0},  {80.0, 20}};
  for (const Step& s : steps) {
    freshDirectCommands(4.0);
    p.wheel_torque_sum_ = s.sum;
    const auto info = ford::decodeBrakeInfoReport(only(run50(), 0x074).data.data());
    EXPECT_EQ(info.wheel_torque, s.counts) << "sum " << s.sum;
  }
  EXPECT_EQ(p.wheel_torque_report_, 80.0);
}

// At 4 N·m per count, 3412 gives 853. -5 / 0.035 is -142.86, so the acceleration is truncated
// toward zero rather than rounded to -143.
TEST_F(CD4Reports, BrakeInfoFieldsFromBrakeTorqueAndFilteredAcceleration) {
  freshDirectCommands(4.0);
  p.speed_ = 5.0;
  p.brake_torque_ = 3412.0;  // 853 counts in both 12-bit fields
  p.long_accel_ = -5.0;      // -142 counts (0.035 m/s² each)
  const auto info = ford::decodeBrakeInfoReport(only(run50(), 0x074).data.data());
  EXPECT_EQ(info.brake_torque, 853);
  EXPECT_EQ(info.brake_torque_copy, 853);
  EXPECT_EQ(info.longitudinal_accel, -142);
  EXPECT_FALSE(info.stationary);
}

// A non-zero lever state wins over the command. Either value is reduced to its low two bits, so
// lever 5 gives 1, lever -1 gives 3, and command 6 gives 2.
TEST_F(CD4Reports, TurnSignalLeverBeforeCommand) {
  struct Case {
    int32_t lever_state, command;
    uint8_t reported;
  };
  const Case cases[] = {{2, 1, 2}, {0, 1, 1}, {0, 0, 0},
                        {1, 2, 1}, {5, 2, 1},  // low two bits of the lever's value
                        {0, 6, 2}, {-1, 0, 3}};
  for (const Case& c : cases) {
    freshDirectCommands(6.0);
    p.turn_signal_ = c.lever_state;
    p.turn_signal_cmd_ = c.command;
    const Bytes d = only(run50(), 0x069).data;
    EXPECT_EQ(hex(d), hex({c.reported, 0, 0, 0, 0, 0, 0, 0})) << c.lever_state << "/" << c.command;
  }
}

// ---------------------------------------------------------------------------------------------
// 100 Hz, 20 Hz, 1 Hz

TEST_F(CD4Reports, Data100InertialFramesCarryTheImuStamp) {
  // The inertial frames take the IMU message's stamp, while the wheel-speed frame takes this sim
  // time.
  p.sim_time_ = seconds(8.5);
  p.imu_.header.stamp.sec = 8;
  p.imu_.header.stamp.nanosec = 489000000;
  p.imu_.linear_acceleration.x = -2.0;
  p.imu_.linear_acceleration.y = 1.5;
  p.imu_.linear_acceleration.z = 9.81;
  p.imu_.angular_velocity.x = 0.1;
  p.imu_.angular_velocity.y = 7.0;  // pitch rate is not reported
  p.imu_.angular_velocity.z = -0.2;
  p.wheel_speed_fl_ = 10.0;
  p.wheel_speed_fr_ = -10.0;
  p.wheel_speed_rl_ = 0.005;
  p.wheel_speed_rr_ = -327.67;
  p.data100Cb();
  const Frames frames = loaded.rx->take();
  // The frames come in order 0x06B, 0x06C, 0x06A, with lengths 6, 4 and 8.
  ASSERT_EQ(ids(frames), (std::vector<uint32_t>{0x06B, 0x06C, 0x06A}));
  expectPlainFrame(frames[0], 6, 8, 489000000);
  expectPlainFrame(frames[1], 4, 8, 489000000);
  expectPlainFrame(frames[2], 8, 8, 500000000);
  // lateral -150, longitudinal -200, vertical -981 (lateral and vertical sign-inverted)
  EXPECT_EQ(hex(frames[0].data, 6), "6A FF 38 FF 2B FC");
  // Bytes past the length of 6 are still present in the data and are zero.
  EXPECT_EQ(hex(frames[0].data), "6A FF 38 FF 2B FC 00 00");
  // roll 500, yaw -1000
  EXPECT_EQ(hex(frames[1].data), "F4 01 18 FC 00 00 00 00");
  // The bare platform has no dead band and sends magnitudes: 1000, 1000, 0 (0.5 truncated),
  // 32767.
  EXPECT_EQ(hex(frames[2].data), "E8 03 E8 03 00 00 FF 7F");
}

// Byte 0 packs the gear in bits 0-2, the reject flag in bit 3 and the command in bits 4-6. Gear 1,
// command 2 and reject give 0x29; 0x0C and 0x0F keep only 4 and 7, giving 0x74.
TEST_F(CD4Reports, Data20GearReport) {
  struct Case {
    uint8_t gear, cmd, reject;
    const char* bytes;
  };
  const Case cases[] = {{4, 4, 0, "44 00"},
                        {1, 2, 1, "29 00"},
                        {0, 0, 0, "00 00"},
                        {5, 3, 0, "35 00"},
                        {0x0C, 0x0F, 0, "74 00"}};  // low 3 bits only
  for (const Case& c : cases) {
    // 0.051 s becomes a stamp of 0 s and 51000000 ns.
    p.sim_time_ = seconds(0.051);
    p.gear_ = c.gear;
    p.gear_cmd_ = c.cmd;
    p.gear_reject_ = c.reject;
    p.data20Cb();
    const Frames frames = loaded.rx->take();
    ASSERT_EQ(ids(frames), std::vector<uint32_t>{0x067});
    expectPlainFrame(frames[0], 2, 0, 51000000);
    EXPECT_EQ(hex(frames[0].data, 2), c.bytes);
    EXPECT_EQ(hex(frames[0].data, 8).substr(6), "00 00 00 00 00 00");
  }
}

// Heading π/2 becomes 9000, hundredths of a degree. Speed 10 m/s is about 22.4 mph and is sent as
// 22.
TEST_F(CD4Reports, Data1PositionFrames) {
  p.sim_time_ = seconds(1.001);
  p.latitude_ = -33.0;
  p.longitude_ = -81.0;
  p.heading_ = M_PI / 2;
  p.speed_ = 10.0;
  p.data1Cb();
  Frames frames = loaded.rx->take();
  ASSERT_EQ(ids(frames), (std::vector<uint32_t>{0x06D, 0x06E, 0x06F}));
  for (const auto& f : frames) expectPlainFrame(f, 8, 1, 1000000);
  EXPECT_EQ(hex(frames[0].data), "40 61 19 FA 40 1D 84 F1");
  EXPECT_EQ(hex(frames[1].data), "00 00 00 00 00 00 00 00");
  EXPECT_EQ(hex(frames[2].data), "00 00 28 23 16 00 00 00");  // 9000, 22 mph-ish counts

  // Northern and eastern position, a heading near a full turn, reversing.
  p.latitude_ = 45.0;
  p.longitude_ = 81.0;
  p.heading_ = 6.28;
  p.speed_ = -3.0;
  p.data1Cb();
  frames = loaded.rx->take();
  ASSERT_EQ(frames.size(), 3u);
  const auto pos = ford::decodeGpsPositionReport(frames[0].data.data());
  EXPECT_EQ(pos.latitude, 135000000);
  EXPECT_EQ(pos.longitude, 243000000);
  EXPECT_TRUE(pos.latitude_flag);
  EXPECT_TRUE(pos.longitude_flag);
  const auto heading = ford::decodeGpsHeadingReport(frames[2].data.data());
  EXPECT_EQ(heading.heading, 35981);
  EXPECT_EQ(heading.speed, -6);
}

// ---------------------------------------------------------------------------------------------
// Versions

TEST_F(CD4Reports, VersionsAnnouncedByModuleThenPlatform) {
  // Each tick sends every entry whose second key equals version_index_, in ascending order of the
  // first key, and version_index_ wraps after 9. A frame holds the second key, the first key, then
  // the three numbers as little-endian 16-bit fields. This explains why tick 1 sends module 0
  // before module 5.
  p.versions_[5][1] = {7, 8, 9};
  p.versions_[0][1] = {2, 6, 0};
  p.versions_[129][7] = {1, 0, 0};
  p.versions_[3][0] = {0, 0, 1};
  std::vector<std::string> sent;
  for (int tick = 0; tick < 20; ++tick) {
    EXPECT_EQ(p.version_index_, tick % 10);
    p.versionTimerCb();
    for (const auto& f : loaded.rx->take()) {
      EXPECT_EQ(f.id, 0x07Fu);
      expectPlainFrame(f, 8, 0, 0);
      sent.push_back(std::to_string(tick) + ": " + hex(f.data));
    }
  }
  EXPECT_EQ(sent, (std::vector<std::string>{
                      "0: 00 03 00 00 00 00 01 00",
                      "1: 01 00 02 00 06 00 00 00",
                      "1: 01 05 07 00 08 00 09 00",
                      "7: 07 81 01 00 00 00 00 00",
                      "10: 00 03 00 00 00 00 01 00",
                      "11: 01 00 02 00 06 00 00 00",
                      "11: 01 05 07 00 08 00 09 00",
                      "17: 07 81 01 00 00 00 00 00",
                  }));
}

}  // namespace
