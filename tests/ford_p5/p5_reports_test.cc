// Report side of the P5 platform and the F-150: the same state through a CD4 and a P5 plugin
// gives the same frames except where P5 differs (no position frames, brake-on-off output 0,
// no drive torque or acceleration in BrakeInfoReport, the Kiv report on every call), and the
// F-150's own settings and version cycle.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "cd4_fixture.hh"
#include "dbwsim/ford/frames.hh"
#include "dbwsim/kiv/kiv_frames.hh"
#include "p5_probe.hh"

namespace {

using cd4_test::CD4;
using cd4_test::hex;
using cd4_test::ids;
using cd4_test::seconds;
using cd4_test::withId;
using p5_test::F150;
using p5_test::P5;
using Frames = std::vector<can_msgs::msg::Frame>;
namespace ford = dbwsim::ford;

// One state that fills every report field.
template <class Plugin>
void setState(Plugin& p) {
  p.sim_time_ = seconds(5.25);
  p.brake_cmd_stamp_ = p.throttle_cmd_stamp_ = p.steering_cmd_stamp_ = seconds(5.25);
  p.throttle_timeout_ = p.brake_timeout_ = p.steering_timeout_ = false;
  p.throttle_cmd_ = 0.5;
  p.throttle_enable_ = true;
  p.brake_cmd_ = 5.0 * 2383.0 * 0.4;  // beyond the table: full pedal travel
  p.brake_enable_ = true;
  p.brake_boo_ = true;
  p.steering_angle_ = 0.5;
  p.steering_cmd_ = 0.5;
  p.steering_enable_ = true;
  p.speed_ = 10.0;
  p.steer_report_speed_deadband = 0.2;
  p.brake_torque_ = 1000.0;
  p.wheel_torque_sum_ = 120.0;
  p.long_accel_ = 0.7;
  p.turn_signal_cmd_ = 1;
  p.gear_ = gazebo::GEAR_DRIVE;
  p.gear_cmd_ = gazebo::GEAR_DRIVE;
  p.imu_.linear_acceleration.x = 1.0;
  p.imu_.angular_velocity.z = 0.2;
  p.wheel_speed_fl_ = p.wheel_speed_fr_ = p.wheel_speed_rl_ = p.wheel_speed_rr_ = 30.0;
  p.versions_[1][0] = {1, 5, 0};
}

template <class Plugin>
Frames allCallbacks(cd4_test::Loaded<Plugin>& loaded) {
  Plugin& p = *loaded.plugin;
  setState(p);
  p.data1Cb();
  p.data20Cb();
  p.data50Cb();
  p.data100Cb();
  p.versionTimerCb();
  return loaded.rx->take();
}

TEST(P5Reports, SameFramesAsCD4ExceptTheDifferences) {
  cd4_test::Loaded<CD4> cd4;
  cd4_test::Loaded<P5> p5;
  cd4.plugin->boo_status_ = true;
  const Frames a = allCallbacks(cd4);
  const Frames b = allCallbacks(p5);

  // CD4 sends its three position frames first; P5 none. The rest in the same order.
  ASSERT_GT(a.size(), 3u);
  EXPECT_EQ(ids(Frames(a.begin(), a.begin() + 3)), (std::vector<uint32_t>{0x06D, 0x06E, 0x06F}));
  // No Kiv command yet and past its time-out: CD4 holds the Kiv report back (one call in
  // ten), P5 sends it on every call.
  EXPECT_TRUE(withId(a, gazebo::kKivReportId).empty());
  EXPECT_EQ(withId(b, gazebo::kKivReportId).size(), 1u);
  const auto notKiv = [](Frames f) {
    f.erase(
        std::remove_if(f.begin(), f.end(),
                       [](const can_msgs::msg::Frame& x) { return x.id == gazebo::kKivReportId; }),
        f.end());
    return f;
  };
  const Frames a_rest = notKiv(Frames(a.begin() + 3, a.end()));
  const Frames b_rest = notKiv(b);
  ASSERT_EQ(ids(a_rest), ids(b_rest));
  for (size_t i = 0; i < b_rest.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "id 0x" << std::hex << b_rest[i].id);
    EXPECT_EQ(b_rest[i].header.stamp.sec, a_rest[i].header.stamp.sec);
    EXPECT_EQ(b_rest[i].header.stamp.nanosec, a_rest[i].header.stamp.nanosec);
    EXPECT_EQ(b_rest[i].dlc, a_rest[i].dlc);
    switch (b_rest[i].id) {
      case ford::kIdBrakeReport:
        // Full pedal travel commanded (0.33 = 21626 counts); boo_output 0 on P5 only.
        EXPECT_EQ(hex(a_rest[i].data), "66 26 7A 54 7A 54 04 01");
        EXPECT_EQ(hex(b_rest[i].data), "66 26 7A 54 7A 54 00 01");
        break;
      case ford::kIdBrakeInfoReport:
        // Brake torque 1000 N·m in both; held drive torque and acceleration on CD4 only.
        EXPECT_EQ(hex(a_rest[i].data), "FA 00 FA 00 1E 00 14 00");
        EXPECT_EQ(hex(b_rest[i].data), "FA 00 FA 00 00 00 00 00");
        break;
      default:
        EXPECT_EQ(hex(b_rest[i].data), hex(a_rest[i].data));
        break;
    }
  }
  EXPECT_EQ(withId(b, 0x07F).size(), 1u);
  // P5 leaves the held drive torque alone.
  EXPECT_EQ(p5.plugin->wheel_torque_report_, 0.0);
  EXPECT_EQ(cd4.plugin->wheel_torque_report_, 120.0);
}

TEST(P5Reports, NeverPositionFramesAndKivReportOnEveryCall) {
  cd4_test::Loaded<F150> f150;
  F150& p = *f150.plugin;
  // 2.2 s of physics steps at 1 ms: two 1 Hz ticks, 104 calls of the 50 Hz hook, no Kiv
  // commands at all (so the emulator is timed out throughout).
  for (int step = 1; step <= 2200; ++step) {
    gazebo::common::UpdateInfo info;
    info.simTime = gazebo::common::Time(step / 1000, (step % 1000) * 1000000);
    p.OnUpdate(info);
    f150.model->endStep();
  }
  const Frames frames = f150.rx->take();
  std::set<uint32_t> seen;
  for (const auto& f : frames) seen.insert(f.id);
  for (uint32_t id : {0x06Du, 0x06Eu, 0x06Fu}) EXPECT_EQ(seen.count(id), 0u) << id;
  EXPECT_EQ(withId(frames, gazebo::kKivReportId).size(), withId(frames, 0x061).size());
  EXPECT_GE(withId(frames, gazebo::kKivReportId).size(), 100u);
  for (const auto& f : withId(frames, gazebo::kKivReportId)) {
    if (f.header.stamp.sec == 0 && f.header.stamp.nanosec <= 100000000) continue;
    EXPECT_TRUE(gazebo::decodeKivReport(f.data.data()).timeout) << hex(f.data);
  }
}

TEST(F150, Settings) {
  F150 p;
  EXPECT_EQ(p.mass_, 2383.0);
  EXPECT_EQ(p.wheel_radius_, 0.4);
  EXPECT_EQ(p.wheelbase_, 3.67);
  EXPECT_EQ(p.track_width_, 1.7);
  EXPECT_EQ(p.steering_ratio_, 18.0);
  EXPECT_EQ(p.max_steering_angle_, 9.599310885968812);
  EXPECT_EQ(p.max_steering_rate_, 8.7);
  EXPECT_EQ(p.brake_pedal_min_, 0.15);
  EXPECT_EQ(p.brake_pedal_max_, 0.6);
  EXPECT_EQ(p.throttle_pedal_min_, 0.08);
  EXPECT_EQ(p.throttle_pedal_max_, 0.892);
  EXPECT_EQ(p.steer_report_speed_deadband, 0.2);
  EXPECT_EQ(p.wheel_speed_deadband, 0.2);
  EXPECT_EQ(p.max_brake_decel, 5.0);
  EXPECT_TRUE(p.signed_wheel_speeds);
  // The emulator's copy of the vehicle data.
  EXPECT_EQ(p.kiv_.mass_, 2383.0);
  EXPECT_EQ(p.kiv_.wheel_radius_, 0.4);
  EXPECT_EQ(p.kiv_.standstill_torque_, 0.0);
  EXPECT_EQ(p.kiv_.standstill_decel_, 1.0);
}

TEST(F150, VersionCycle) {
  cd4_test::Loaded<F150> f150;
  F150& p = *f150.plugin;
  p.sim_time_ = seconds(1.0);
  std::vector<int> per_tick;
  Frames all;
  for (int tick = 0; tick < 20; ++tick) {
    p.versionTimerCb();
    const Frames f = f150.rx->take();
    per_tick.push_back(static_cast<int>(f.size()));
    all.insert(all.end(), f.begin(), f.end());
  }
  EXPECT_EQ(per_tick, (std::vector<int>{0, 0, 1, 1, 1, 1, 0, 0, 0, 0,  //
                                        0, 0, 1, 1, 1, 1, 0, 0, 0, 0}));
  ASSERT_EQ(all.size(), 8u);
  for (size_t i = 0; i < all.size(); ++i) {
    const auto v = ford::decodeVersionReport(all[i].data.data());
    EXPECT_EQ(v.module, 2 + i % 4);
    EXPECT_EQ(v.platform, 1);
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.minor, 5);
    EXPECT_EQ(v.build, 0);
  }
}

TEST(F150, WheelSpeedDeadBandAndSign) {
  cd4_test::Loaded<F150> f150;
  F150& p = *f150.plugin;
  p.wheel_speed_fl_ = -0.1;
  p.wheel_speed_fr_ = -0.3;
  p.wheel_speed_rl_ = 0.19;
  p.wheel_speed_rr_ = 0.2;
  p.data100Cb();
  const auto w = ford::decodeWheelSpeedReport(
      withId(f150.rx->take(), ford::kIdWheelSpeedReport).at(0).data.data());
  EXPECT_EQ(w.front_left, 0);
  EXPECT_EQ(w.front_right, -30);
  EXPECT_EQ(w.rear_left, 0);
  EXPECT_EQ(w.rear_right, 20);
}

}  // namespace
