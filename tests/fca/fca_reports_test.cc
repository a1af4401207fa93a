// Reports, Kiv step and version cycle of the two FCA platforms and the Pacifica.

#include <gtest/gtest.h>

#include "../../src/vehicles/pacifica_plugin.hh"
#include "dbwsim/fca/frames.hh"
#include "dbwsim/fca/pedal_tables.hh"
#include "dbwsim/kiv/kiv_frames.hh"
#include "fca_fixture.hh"

namespace {

using namespace fca_test;
namespace ford = dbwsim::ford;
namespace fca = dbwsim::fca;

// Kiv command: speed mode, 0 m/s, yaw rate 0, pedals, steering and shifting enabled.
const Bytes kKivHold = [] {
  // Only the three enable flags are set; every other field keeps its MsgKivCmd default.
  gazebo::MsgKivCmd m;
  m.enable_pedals = m.enable_steering = m.enable_shifting = true;
  return gazebo::encodeKivCmd(m);
}();

template <class P>
class FcaReports : public ::testing::Test {
 protected:
  FcaReports() : p(*loaded.plugin) {
    p.sim_time_ = seconds(3.0);
    // Direct commands younger than 0.07 s: the Kiv step leaves the command state alone.
    p.throttle_cmd_stamp_ = p.brake_cmd_stamp_ = p.steering_cmd_stamp_ = seconds(2.99);
  }

  /// The frames of one data50Cb call, by id.
  Frames call50() {
    p.data50Cb();
    return loaded.rx->take();
  }
  // one() expects exactly one frame with the id, and a miss records a failure and returns a
  // default frame. It returns a reference to a thread_local copy, so the reference outlives the
  // temporary vector but is overwritten by the next one() call; decode the frame before calling
  // one() again.
  static const can_msgs::msg::Frame& one(const Frames& frames, uint32_t id) {
    static const can_msgs::msg::Frame none;
    const Frames found = withId(frames, id);
    EXPECT_EQ(found.size(), 1u) << "id " << id;
    static thread_local can_msgs::msg::Frame keep;
    keep = found.empty() ? none : found[0];
    return keep;
  }

  Loaded<P> loaded;
  P& p;
};
using Platforms = ::testing::Types<WK2, RU>;
TYPED_TEST_SUITE(FcaReports, Platforms);

// The brake report turns brake_cmd_ torque back into pedal counts: 6888 N·m gives 0.6 (39321) and
// 194 N·m gives 0.225 (14745), while zero or negative torque reports the rest pedal, 9830. The
// throttle command 0.5 reports 32570 while the input stays at 5242.
TYPED_TEST(FcaReports, PedalReports) {
  auto& p = this->p;
  p.throttle_cmd_ = 0.5;
  p.throttle_enable_ = true;
  p.brake_enable_ = true;
  struct Case {
    double torque;
    uint16_t pedal;
  };
  const Case cases[] = {
      {6888.0, 39321},  // 0.6
      {194.0, 14745},   // 0.225
      {100.0, ford::pedalCounts(0.20797102f)},
      {0.0, 9830},  // at rest
      {-10.0, 9830},
  };
  for (const Case& c : cases) {
    p.brake_cmd_ = c.torque;
    const Frames frames = this->call50();
    const auto brake = ford::decodeBrakeReport(this->one(frames, 0x061).data.data());
    EXPECT_EQ(brake.pedal_input, 9830);
    EXPECT_EQ(brake.pedal_cmd, c.pedal) << c.torque;
    EXPECT_EQ(brake.pedal_output, c.pedal) << c.torque;
    EXPECT_FALSE(brake.boo_output);  // no brake-on-off bit in this dialect
    EXPECT_EQ(this->one(frames, 0x061).dlc, 8);
    const auto throttle = ford::decodeThrottleReport(this->one(frames, 0x063).data.data());
    EXPECT_EQ(throttle.pedal_input, 5242);
    EXPECT_EQ(throttle.pedal_cmd, 32570);
    EXPECT_EQ(throttle.pedal_output, 32570);
  }
  // This pins the counts that the 100 N·m case expects from pedalCounts.
  EXPECT_EQ(ford::pedalCounts(0.20797102f), 13629);

  // While disabled, the throttle report still carries the 32570 command but its output falls to
  // the rest 5242. The brake output also reports rest, despite 1000 N·m.
  p.throttle_enable_ = false;
  p.brake_enable_ = false;
  p.brake_cmd_ = 1000.0;
  const Frames frames = this->call50();
  const auto throttle = ford::decodeThrottleReport(this->one(frames, 0x063).data.data());
  EXPECT_EQ(throttle.pedal_cmd, 32570);
  EXPECT_EQ(throttle.pedal_output, 5242);
  EXPECT_FALSE(throttle.enabled);
  const auto brake = ford::decodeBrakeReport(this->one(frames, 0x061).data.data());
  EXPECT_EQ(brake.pedal_output, 9830);
}

// Byte 7 of each pedal and steering report holds status bits: 0x01 enabled, 0x02 override and 0x80
// timeout. Override or timeout suppresses the enabled bit even though the enable flags stay set.
TYPED_TEST(FcaReports, EnabledOverrideAndTimeoutBits) {
  auto& p = this->p;
  p.throttle_enable_ = p.brake_enable_ = p.steering_enable_ = true;
  p.throttle_timeout_ = p.brake_timeout_ = p.steering_timeout_ = false;
  Frames frames = this->call50();
  for (uint32_t id : {0x061u, 0x063u, 0x065u}) {
    EXPECT_EQ(this->one(frames, id).data[7], 0x01) << id;  // enabled only
  }
  p.throttle_override_ = p.brake_override_ = p.steering_override_ = true;
  // Full braking under override makes the rest-pedal output check below meaningful.
  p.brake_cmd_ = 6888.0;
  frames = this->call50();
  for (uint32_t id : {0x061u, 0x063u, 0x065u}) {
    EXPECT_EQ(this->one(frames, id).data[7], 0x02) << id;  // override, not enabled
  }
  // Under override the applied pedal is the pedal at rest.
  EXPECT_EQ(ford::decodeBrakeReport(this->one(frames, 0x061).data.data()).pedal_output, 9830);
  p.throttle_override_ = p.brake_override_ = p.steering_override_ = false;
  p.throttle_timeout_ = p.brake_timeout_ = p.steering_timeout_ = true;
  frames = this->call50();
  for (uint32_t id : {0x061u, 0x063u, 0x065u}) {
    EXPECT_EQ(this->one(frames, id).data[7], 0x80) << id;  // timeout, not enabled
  }
}

// A speed of -3 m/s reports 1080: the magnitude, times 360 for 0.01 km/h. The -10 count command
// reads back as -10, so the command and the report share one angle scale.
TYPED_TEST(FcaReports, SteeringReport) {
  auto& p = this->p;
  p.steer_report_speed_deadband = 0.2;
  p.steering_angle_ = 0.5;
  p.steering_cmd_ = -10 / 572.9578f;
  p.steering_enable_ = true;
  p.speed_ = -3.0;
  auto steering = ford::decodeSteeringReport(this->one(this->call50(), 0x065).data.data());
  EXPECT_EQ(steering.angle, 286);
  EXPECT_EQ(steering.angle_cmd, -10);
  EXPECT_EQ(steering.speed, 1080);  // magnitude, 0.01 km/h

  // 0.15 m/s lies inside the 0.2 m/s dead band, so the reported speed is 0. With steering
  // disabled, the commanded angle is reported as 0 whatever steering_cmd_ holds.
  p.speed_ = 0.15;
  p.steering_enable_ = false;
  p.steering_cmd_ = 40.0;
  steering = ford::decodeSteeringReport(this->one(this->call50(), 0x065).data.data());
  EXPECT_EQ(steering.speed, 0);
  EXPECT_EQ(steering.angle_cmd, 0);  // not enabled

  // A legal command beyond the 15-bit field saturates instead of wrapping.
  p.steering_enable_ = true;
  p.steering_cmd_ = ford::steeringCmdAngle(32767);
  steering = ford::decodeSteeringReport(this->one(this->call50(), 0x065).data.data());
  // 16383 is the largest positive value of a signed 15-bit field.
  EXPECT_EQ(steering.angle_cmd, 16383);

  // Speed is a signed field in this dialect: 360 km/h stays at the signed bound instead of
  // sending 36000, which a receiver would read as -295.36 km/h.
  p.speed_ = -100.0;
  // The speed field is bytes 4-5, low byte first, so 0xFF, 0x7F is 32767.
  const auto& fast = this->one(this->call50(), 0x065);
  EXPECT_EQ(fast.data[4], 0xFF);
  EXPECT_EQ(fast.data[5], 0x7F);
  EXPECT_EQ(fca::decodeSteeringReport(fast.data.data()).speed, 32767);
}

// BrakeInfoReport (0x074) gives 6888 N·m as 1722 counts in both torque fields, and reports
// stationary at 0.04 m/s but not at -0.05 m/s. The misc report (0x069) is 6 bytes, with the turn
// signal in byte 0.
TYPED_TEST(FcaReports, BrakeInfoMiscAndGear) {
  auto& p = this->p;
  p.brake_torque_ = 6888.0;
  p.speed_ = 0.04;
  p.turn_signal_cmd_ = 2;
  Frames frames = this->call50();
  const auto& info_frame = this->one(frames, 0x074);
  const auto info = fca::decodeBrakeInfoReport(info_frame.data.data());
  EXPECT_EQ(info.brake_torque, 1722);
  EXPECT_EQ(info.brake_torque_copy, 1722);
  EXPECT_EQ(info.brake_torque_ratio, 2);
  EXPECT_TRUE(info.stationary);
  // misc shares one()'s storage with info_frame, which has already been decoded on the line above.
  const auto& misc = this->one(frames, 0x069);
  EXPECT_EQ(misc.dlc, 6);
  EXPECT_EQ(misc.data[0], 2);  // the last MiscCmd while the lever is off

  // 20000 N·m would be 5000 counts at the 1722-for-6888 scale, so it saturates at 4095.
  p.brake_torque_ = 20000.0;  // beyond the 12-bit field: saturates
  p.speed_ = -0.05;
  p.turn_signal_ = 1;
  frames = this->call50();
  const auto big = fca::decodeBrakeInfoReport(this->one(frames, 0x074).data.data());
  EXPECT_EQ(big.brake_torque, 4095);
  EXPECT_EQ(big.brake_torque_copy, 4095);
  EXPECT_FALSE(big.stationary);
  EXPECT_EQ(this->one(frames, 0x069).data[0], 1);  // the lever wins

  p.gear_ = gazebo::GEAR_DRIVE;
  p.gear_cmd_ = gazebo::GEAR_REVERSE;
  // The gear report comes from data20Cb, not from the 50 Hz call, as a 2-byte frame.
  p.data20Cb();
  frames = this->loaded.rx->take();
  const auto& gear = this->one(frames, 0x067);
  EXPECT_EQ(gear.dlc, 2);
  EXPECT_EQ(gear.data[0], 0x24);
}

// Wheel speeds are sent in hundredths: -1.0 gives -100 and 0.5 gives 50. The 0.15 front-left wheel
// is inside the 0.2 dead band and reports 0. With signed_wheel_speeds off, the negative wheels
// report their magnitudes.
TYPED_TEST(FcaReports, WheelSpeeds) {
  auto& p = this->p;
  p.wheel_speed_fl_ = 0.15;
  p.wheel_speed_fr_ = -1.0;
  p.wheel_speed_rl_ = 0.5;
  p.wheel_speed_rr_ = -0.25;
  p.wheel_speed_deadband = 0.2;
  for (bool signed_speeds : {true, false}) {
    p.signed_wheel_speeds = signed_speeds;
    p.data100Cb();
    const auto w =
        ford::decodeWheelSpeedReport(this->one(this->loaded.rx->take(), 0x06A).data.data());
    EXPECT_EQ(w.front_left, 0);
    EXPECT_EQ(w.front_right, signed_speeds ? -100 : 100);
    EXPECT_EQ(w.rear_left, 50);
    EXPECT_EQ(w.rear_right, signed_speeds ? -25 : 25);
  }
}

TYPED_TEST(FcaReports, KivReportOnEveryCallAndNoOneHertzFrames) {
  auto& p = this->p;
  // No Kiv command ever: the Ford CD4 platform thins the report out, the FCA ones do not.
  for (int i = 0; i < 30; ++i) {
    p.sim_time_ = seconds(10.0 + 0.021 * i);
    const Frames frames = this->call50();
    EXPECT_EQ(withId(frames, 0x078).size(), 1u) << "call " << i;
  }
  p.data1Cb();
  EXPECT_TRUE(this->loaded.rx->take().empty());
}

// A direct brake or throttle command younger than 0.07 s keeps the whole pedal group, gear
// included, from the Kiv step; a steering command does the same for steering alone. At exactly
// 0.07 s the Kiv step takes over, zeroes the group's commands and sets its Kiv stamps to now. The
// report's preempted flags are the inverse of "taken". Age -1 stands for a stamp at 0 s.
TYPED_TEST(FcaReports, FreshDirectFramesKeepTheirGroups) {
  auto& p = this->p;
  const double now = 20.0;
  struct Case {
    double brake_age, throttle_age, steering_age;
    bool pedals_taken, steering_taken;
  };
  const Case cases[] = {
      {-1, -1, -1, true, true},     {0.069, -1, -1, false, true}, {0.07, -1, -1, true, true},
      {-1, 0.069, -1, false, true}, {-1, -1, 0.069, true, false}, {-1, -1, 0.07, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.brake_age << " " << c.throttle_age << " " << c.steering_age);
    p.sim_time_ = seconds(now);
    // A negative age gives a stamp at 0 s, far older than the 0.07 s window.
    const auto stamp = [&](double age) { return age < 0 ? seconds(0.0) : seconds(now - age); };
    p.brake_cmd_stamp_ = stamp(c.brake_age);
    p.throttle_cmd_stamp_ = stamp(c.throttle_age);
    p.steering_cmd_stamp_ = stamp(c.steering_age);
    p.brake_cmd_ = 1234.0;
    p.gear_cmd_ = gazebo::GEAR_REVERSE;
    p.steering_cmd_ = 0.75;
    const Frames kiv = withId(this->call50(), 0x078);
    ASSERT_EQ(kiv.size(), 1u);
    EXPECT_EQ(p.brake_kiv_stamp_ == seconds(now), c.pedals_taken);
    EXPECT_EQ(p.gear_kiv_stamp_ == seconds(now), c.pedals_taken);
    EXPECT_EQ(p.brake_cmd_, c.pedals_taken ? 0.0 : 1234.0);
    EXPECT_EQ(p.gear_cmd_, c.pedals_taken ? 0 : gazebo::GEAR_REVERSE);
    EXPECT_EQ(p.steering_cmd_, c.steering_taken ? 0.0 : 0.75);
    const gazebo::KivReport report = gazebo::decodeKivReport(kiv[0].data.data());
    EXPECT_EQ(report.pedals_preempted, !c.pedals_taken) << hex(kiv[0].data);
    EXPECT_EQ(report.steering_preempted, !c.steering_taken) << hex(kiv[0].data);
    // Every case runs at the same time, so stamps left from one case would match seconds(now) in
    // the next unless reset.
    p.brake_kiv_stamp_ = p.gear_kiv_stamp_ = seconds(0.0);
  }
}

// The hand-over of the Kiv brake output: WK2 turns the emulator's deceleration into a torque
// with the vehicle data, RU takes the emulator's torque as it is.
template <class P>
void holdStopped(Loaded<P>& loaded) {
  // Ten Kiv frames 21 ms apart, each followed by the 50 Hz step, in drive at standstill. A fresh
  // plugin has no direct command stamps, so the Kiv step takes every group.
  P& p = *loaded.plugin;
  p.gear_ = gazebo::GEAR_DRIVE;
  p.speed_ = 0.0;
  for (int i = 0; i < 10; ++i) {
    p.sim_time_ = seconds(30.0 + 0.021 * i);
    p.receive(frame(0x076, kKivHold));
    p.data50Cb();
  }
}

// WK2 turns the Kiv deceleration into torque by multiplying by 2282 and 0.365. Its brake lights
// follow the torque's pedal position through the table, strictly above 0.225.
TEST(FcaKivHandOver, WK2DecelerationTimesMassAndRadius) {
  Loaded<WK2> loaded;
  WK2& p = *loaded.plugin;
  holdStopped(loaded);
  EXPECT_TRUE(p.brake_enable_);
  EXPECT_GT(p.kiv_.brake_decel_out_, 0.0);
  EXPECT_EQ(p.brake_cmd_, p.kiv_.brake_decel_out_ * 2282.0 * 0.365);
  EXPECT_EQ(p.brake_boo_, fca::torqueToPedal(static_cast<float>(p.brake_cmd_)) > 0.225);
  EXPECT_EQ(p.throttle_cmd_, p.kiv_.throttle_out_);
  EXPECT_EQ(p.gear_cmd_, p.kiv_.gear_out_);
  EXPECT_EQ(p.steering_cmd_, p.kiv_.steering_angle_out_);
}

// RU uses the Kiv torque as it is, 1000 N·m at standstill. The latest brake report carries that
// torque's pedal, converted back to counts.
TEST(FcaKivHandOver, RUTorqueUnchanged) {
  Loaded<RU> loaded;
  RU& p = *loaded.plugin;
  holdStopped(loaded);
  EXPECT_TRUE(p.brake_enable_);
  EXPECT_EQ(p.brake_cmd_, p.kiv_.brake_torque_out_);
  EXPECT_EQ(p.brake_cmd_, 1000.0);  // the RU standstill torque
  EXPECT_TRUE(p.brake_boo_);        // 1000 N·m is pedal 0.28
  const Frames frames = loaded.rx->take();
  const auto brake = ford::decodeBrakeReport(withId(frames, 0x061).back().data.data());
  EXPECT_EQ(brake.pedal_cmd, ford::pedalCounts(fca::torqueToPedal(1000.0f)));
}

// The float check allows for rounding of the torque on its way through the Kiv step; the
// brake-light test is strictly greater than 194 N·m.
TEST(FcaKivHandOver, BrakeLightsAboveTheTablePedalThreshold) {
  // 194 N·m is exactly pedal 0.225, which does not light the brake lights; a little more does.
  for (double torque : {194.0, 194.01}) {
    Loaded<RU> loaded;
    RU& p = *loaded.plugin;
    p.kiv_.standstill_torque_ = torque;
    holdStopped(loaded);
    ASSERT_FLOAT_EQ(p.brake_cmd_, torque);
    EXPECT_EQ(p.brake_boo_, torque > 194.0) << torque;
  }
}

// ---------------------------------------------------------------------------------------------
// Versions

TEST(FcaVersions, PacificaAnnouncesModulesOneToFour) {
  using Pacifica = Probe<gazebo::PacificaPlugin>;
  // version_index_ runs from 0 to 9 and wraps, and two cycles check the wrap. Indices 1 to 4 each
  // send one 8-byte 0x07F frame with the index in byte 0 and fixed bytes after it; the other
  // indices send nothing.
  Loaded<Pacifica> loaded;
  Pacifica& p = *loaded.plugin;
  EXPECT_EQ(p.steer_report_speed_deadband, 0.2);
  EXPECT_EQ(p.wheel_speed_deadband, 0.2);
  EXPECT_TRUE(p.signed_wheel_speeds);
  EXPECT_EQ(p.wheelbase_, 3.08);
  EXPECT_EQ(p.track_width_, 1.54);
  EXPECT_EQ(p.steering_ratio_, 16.2);
  for (int cycle = 0; cycle < 2; ++cycle) {
    for (int index = 0; index < 10; ++index) {
      EXPECT_EQ(p.version_index_, index);
      p.versionTimerCb();
      const Frames frames = loaded.rx->take();
      if (index < 1 || index > 4) {
        EXPECT_TRUE(frames.empty()) << "index " << index;
        continue;
      }
      ASSERT_EQ(frames.size(), 1u) << "index " << index;
      EXPECT_EQ(frames[0].id, 0x07Fu);
      EXPECT_EQ(frames[0].dlc, 8);
      const Bytes expected = {static_cast<uint8_t>(index), 16, 1, 0, 6, 0, 0, 0};
      EXPECT_EQ(frames[0].data, expected) << hex(frames[0].data);
    }
  }
}

// WK2 has its default vehicle data but announces no modules on any of the ten version steps.
TEST(FcaVersions, UnconfiguredWK2SendsNone) {
  Loaded<WK2> loaded;
  EXPECT_EQ(loaded.plugin->wheelbase_, 2.91);
  EXPECT_EQ(loaded.plugin->track_width_, 1.65);
  EXPECT_EQ(loaded.plugin->steering_ratio_, 15.15);
  EXPECT_EQ(loaded.plugin->mass_, 2282.0);
  EXPECT_EQ(loaded.plugin->brake_pedal_max_, 0.6);
  EXPECT_EQ(loaded.plugin->throttle_pedal_max_, 0.892);
  for (int i = 0; i < 10; ++i) loaded.plugin->versionTimerCb();
  EXPECT_TRUE(loaded.rx->take().empty());
}

}  // namespace
