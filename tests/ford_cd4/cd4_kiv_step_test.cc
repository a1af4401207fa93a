// The Kiv step of the CD4 50 Hz callback: which command groups the emulator takes over and
// when, and how often the Kiv report goes out.

#include <gtest/gtest.h>

#include "cd4_fixture.hh"
#include "dbwsim/ford/frames.hh"
#include "dbwsim/kiv/kiv_frames.hh"

namespace {

using cd4_test::Bytes;
using cd4_test::CD4;
using cd4_test::frame;
using cd4_test::hex;
using cd4_test::seconds;
using cd4_test::withId;
using Frames = std::vector<can_msgs::msg::Frame>;
namespace ford = dbwsim::ford;

// Kiv command: speed mode, 0 m/s, yaw rate 0, pedals, steering and shifting enabled.
const Bytes kKivHold = [] {
  gazebo::MsgKivCmd m;
  m.enable_pedals = m.enable_steering = m.enable_shifting = true;
  return gazebo::encodeKivCmd(m);
}();

gazebo::KivReport kivReport(const can_msgs::msg::Frame& f) {
  return gazebo::decodeKivReport(f.data.data());
}

// A fake model step: the base's step at the given time, as Gazebo would run it.
gazebo::common::UpdateInfo at(int64_t ms) {
  gazebo::common::UpdateInfo info;
  info.simTime = gazebo::common::Time(static_cast<int32_t>(ms / 1000),
                                      static_cast<int32_t>((ms % 1000) * 1000000));
  return info;
}

class CD4KivStep : public ::testing::Test {
 protected:
  CD4KivStep() : p(*loaded.plugin) {}
  cd4_test::Loaded<CD4> loaded;
  CD4& p;
};

TEST_F(CD4KivStep, WithoutAnyFramesTheEmulatorOwnsEveryGroup) {
  p.sim_time_ = seconds(10.0);
  p.throttle_enable_ = p.brake_enable_ = p.steering_enable_ = true;
  p.throttle_cmd_ = 0.3;
  p.brake_cmd_ = 500.0;
  p.steering_cmd_ = 1.0;
  p.steering_rate_cmd_ = 2.0;
  p.gear_cmd_ = gazebo::GEAR_DRIVE;
  p.throttle_ignore_ = p.brake_ignore_ = p.throttle_clear_ = p.brake_clear_ = true;
  p.steering_clear_ = true;
  p.boo_status_ = p.brake_boo_ = true;
  p.data50Cb();

  EXPECT_FALSE(p.throttle_enable_);
  EXPECT_FALSE(p.brake_enable_);
  EXPECT_FALSE(p.steering_enable_);
  EXPECT_EQ(p.throttle_cmd_, 0.0);
  EXPECT_EQ(p.brake_cmd_, 0.0);
  EXPECT_EQ(p.steering_cmd_, 0.0);
  EXPECT_EQ(p.steering_rate_cmd_, 0.0);
  EXPECT_EQ(p.gear_cmd_, 0);
  EXPECT_FALSE(p.throttle_ignore_ || p.brake_ignore_);
  EXPECT_FALSE(p.throttle_clear_ || p.brake_clear_ || p.steering_clear_);
  EXPECT_FALSE(p.boo_status_);  // zero torque is the pedal at rest
  EXPECT_FALSE(p.brake_boo_);
  for (const auto& stamp :
       {p.throttle_kiv_stamp_, p.brake_kiv_stamp_, p.gear_kiv_stamp_, p.steering_kiv_stamp_})
    EXPECT_EQ(stamp, seconds(10.0));
}

TEST_F(CD4KivStep, FreshDirectFramesKeepTheirGroupsForSeventyMilliseconds) {
  // Ages of the last brake, throttle and steering frames at the step (negative: never sent).
  struct Case {
    double brake_age, throttle_age, steering_age;
    bool pedals_taken, steering_taken;
  };
  const Case cases[] = {
      {-1, -1, -1, true, true},         {0.0, -1, -1, false, true},
      {0.069, -1, -1, false, true},     {0.07, -1, -1, true, true},
      {-1, 0.069, -1, false, true},     {0.5, 0.01, -1, false, true},
      {-1, -1, 0.069, true, false},     {-1, -1, 0.07, true, true},
      {0.01, 0.01, 0.01, false, false}, {0.07, 0.07, 0.0, true, false},
  };
  const double now = 20.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.brake_age << " " << c.throttle_age << " " << c.steering_age);
    CD4& q = p;
    q.sim_time_ = seconds(now);
    const auto stamp = [&](double age) { return age < 0 ? seconds(0.0) : seconds(now - age); };
    q.brake_cmd_stamp_ = stamp(c.brake_age);
    q.throttle_cmd_stamp_ = stamp(c.throttle_age);
    q.steering_cmd_stamp_ = stamp(c.steering_age);
    q.throttle_kiv_stamp_ = q.brake_kiv_stamp_ = q.gear_kiv_stamp_ = q.steering_kiv_stamp_ =
        seconds(0.0);
    q.brake_cmd_ = 1234.0;
    q.brake_enable_ = q.steering_enable_ = true;
    q.gear_cmd_ = gazebo::GEAR_REVERSE;
    q.steering_cmd_ = 0.75;
    q.receive(frame(0x076, {0, 0, 0, 0, 0, 0, 0, 0}));  // keeps the Kiv report every call
    q.data50Cb();

    EXPECT_EQ(q.brake_kiv_stamp_ == seconds(now), c.pedals_taken);
    EXPECT_EQ(q.throttle_kiv_stamp_ == seconds(now), c.pedals_taken);
    EXPECT_EQ(q.gear_kiv_stamp_ == seconds(now), c.pedals_taken);
    EXPECT_EQ(q.brake_cmd_, c.pedals_taken ? 0.0 : 1234.0);
    EXPECT_EQ(q.brake_enable_, !c.pedals_taken);
    EXPECT_EQ(q.gear_cmd_, c.pedals_taken ? 0 : gazebo::GEAR_REVERSE);
    EXPECT_EQ(q.steering_kiv_stamp_ == seconds(now), c.steering_taken);
    EXPECT_EQ(q.steering_cmd_, c.steering_taken ? 0.0 : 0.75);
    EXPECT_EQ(q.steering_enable_, !c.steering_taken);

    const Frames kiv = withId(loaded.rx->take(), 0x078);
    ASSERT_EQ(kiv.size(), 1u);
    EXPECT_EQ(kivReport(kiv[0]).pedals_preempted, !c.pedals_taken) << hex(kiv[0].data);
    EXPECT_EQ(kivReport(kiv[0]).steering_preempted, !c.steering_taken) << hex(kiv[0].data);
  }
}

TEST_F(CD4KivStep, KivCommandDrivesPedalsGearAndSteering) {
  p.gear_ = gazebo::GEAR_DRIVE;
  p.speed_ = 0.0;
  p.throttle_cmd_ = 0.3;
  p.gear_cmd_ = gazebo::GEAR_NEUTRAL;
  p.steering_cmd_ = 1.0;
  for (int i = 0; i < 10; ++i) {
    p.sim_time_ = seconds(30.0 + 0.021 * i);
    p.receive(frame(0x076, kKivHold));
    p.data50Cb();
  }
  // Holding the stopped vehicle with the standstill torque, through the brake-on-off rule.
  EXPECT_TRUE(p.brake_enable_);
  EXPECT_TRUE(p.throttle_enable_);
  EXPECT_EQ(p.brake_cmd_, 700.0);
  EXPECT_TRUE(p.boo_status_);  // 700 N·m is pedal 0.2413
  EXPECT_TRUE(p.brake_boo_);
  EXPECT_EQ(p.throttle_cmd_, 0.0);
  EXPECT_EQ(p.gear_cmd_, 0);  // held in the right gear: no shift requested
  // Straight ahead at the road-wheel rate limit, 9.7 rad/s at the steering wheel.
  EXPECT_TRUE(p.steering_enable_);
  EXPECT_EQ(p.steering_cmd_, 0.0);
  EXPECT_NEAR(p.steering_rate_cmd_, 9.7, 1e-5);

  const Frames frames = loaded.rx->take();
  const Frames kiv = withId(frames, 0x078);
  ASSERT_EQ(kiv.size(), 10u);
  const gazebo::KivReport last = kivReport(kiv.back());
  const std::string bytes = hex(kiv.back().data);
  EXPECT_FALSE(last.timeout) << bytes;
  EXPECT_TRUE(last.pedals_enabled) << bytes;
  EXPECT_TRUE(last.steering_enabled) << bytes;
  EXPECT_FALSE(last.pedals_preempted) << bytes;
  EXPECT_FALSE(last.steering_preempted) << bytes;
  // The brake report shows what the emulator commands: 700 N·m as pedal 0.2413, enabled.
  const auto brake = ford::decodeBrakeReport(withId(frames, 0x061).back().data.data());
  EXPECT_EQ(brake.pedal_cmd, 15812);
  EXPECT_TRUE(brake.boo_output);
}

TEST_F(CD4KivStep, ReportOnEveryCallWhileCommandsArriveThenOneInTen) {
  std::string pattern;  // one character per call: K report sent, . not sent
  double t = 40.0;
  const auto call = [&](bool command) {
    t += 0.021;
    p.sim_time_ = seconds(t);
    if (command) p.receive(frame(0x076, kKivHold));
    p.data50Cb();
    const Frames kiv = withId(loaded.rx->take(), 0x078);
    EXPECT_LE(kiv.size(), 1u);
    pattern += kiv.empty() ? '.' : (kivReport(kiv[0]).timeout ? 'T' : 'K');
  };
  for (int i = 0; i < 5; ++i) call(true);
  pattern += '|';
  // Commands stop: the report keeps going while the last command is at most 0.1 s old (ages
  // 0.021 ... 0.084), then one call in ten with the timeout bit.
  for (int i = 0; i < 34; ++i) call(false);
  pattern += '|';
  for (int i = 0; i < 3; ++i) call(true);
  EXPECT_EQ(pattern, "KKKKK|KKKK.........T.........T.........T|KKK");
}

TEST_F(CD4KivStep, NoKivCommandEverSendsOneReportInTenCalls) {
  // Through the base's step schedule: data50Cb on every 21st step. The emulator's command
  // stamp starts at 0, so the first four calls (up to 0.084 s) see no time-out yet.
  int reports = 0, calls = 0;
  for (int64_t ms = 1; ms <= 2100; ++ms) {
    p.OnUpdate(at(ms));
    loaded.model->endStep();
    if (ms % 21 == 0) {
      ++calls;
      const Frames frames = loaded.rx->take();
      const Frames kiv = withId(frames, 0x078);
      reports += static_cast<int>(kiv.size());
      const bool expected = calls <= 4 || (calls - 4) % 10 == 0;
      EXPECT_EQ(kiv.size(), expected ? 1u : 0u) << "call " << calls;
      // The emulator refreshes every group, so no actuator report times out.
      for (uint32_t id : {0x063u, 0x061u, 0x065u}) {
        const Frames r = withId(frames, id);
        ASSERT_EQ(r.size(), 1u) << "call " << calls;
        EXPECT_EQ(r[0].data[7] & 0x80, 0) << "id " << id << " call " << calls;
        EXPECT_EQ(r[0].data[7] & 0x01, 0) << "id " << id << " call " << calls;  // not enabled
      }
    }
  }
  EXPECT_EQ(calls, 100);
  EXPECT_EQ(reports, 13);
}

TEST_F(CD4KivStep, DirectBrakeEveryFiftyMillisecondsKeepsThePedalsFromTheEmulator) {
  // Brake frames every 50 ms for 1 s, then silence. Frames are handed to recvCan at the
  // start of a step, stamped with the previous step's time.
  const can_msgs::msg::Frame brake = frame(0x060, {0xE8, 0x03, 0x30, 0x01, 0, 0, 0, 0});
  int64_t last_frame_ms = 0;
  int64_t taken_ms = -1;
  for (int64_t ms = 1; ms <= 1300; ++ms) {
    if (ms <= 1000 && ms % 50 == 1) {
      p.receive(brake);
      last_frame_ms = ms - 1;
    }
    p.OnUpdate(at(ms));
    loaded.model->endStep();
    if (ms <= 1000) {
      ASSERT_EQ(p.brake_kiv_stamp_, gazebo::common::Time()) << ms;
      ASSERT_EQ(p.brake_cmd_, 1000.0) << ms;
    }
    if (taken_ms < 0 && p.brake_kiv_stamp_ != gazebo::common::Time()) taken_ms = ms;
  }
  // Taken over by the first 50 Hz call at least 70 ms after the last frame.
  ASSERT_GT(taken_ms, 0);
  EXPECT_EQ(taken_ms % 21, 0);
  EXPECT_GE(taken_ms - last_frame_ms, 70);
  EXPECT_LT(taken_ms - last_frame_ms - 21, 70);
  EXPECT_EQ(p.brake_cmd_, 0.0);
  loaded.rx->take();
}

TEST_F(CD4KivStep, KivCommandsBeforeAWorldResetDoNotLookFresh) {
  // Kiv commands at about t = 50 s, then simulation time restarts at 0.
  for (int64_t ms = 50000; ms < 50200; ++ms) {
    if (ms % 20 == 0) p.receive(frame(0x076, kKivHold));
    p.OnUpdate(at(ms));
    loaded.model->endStep();
  }
  ASSERT_TRUE(p.brake_enable_);
  ASSERT_FALSE(p.kiv_.cmd_timeout_);
  loaded.rx->take();

  for (int64_t ms = 1; ms <= 42; ++ms) {
    p.OnUpdate(at(ms));
    loaded.model->endStep();
  }
  EXPECT_TRUE(p.kiv_.cmd_timeout_);
  EXPECT_FALSE(p.brake_enable_);
  EXPECT_FALSE(p.throttle_enable_);
  EXPECT_EQ(p.steering_cmd_, 0.0);  // steering stays enabled, but the angle is not computed
  for (const auto& f : withId(loaded.rx->take(), 0x078))
    EXPECT_TRUE(kivReport(f).timeout) << hex(f.data);
}

TEST_F(CD4KivStep, AShortJumpBackExpiresEarlierKivCommandsButNotLaterOnes) {
  auto run = [&](int64_t from_ms, int64_t to_ms, bool send) {
    for (int64_t ms = from_ms; ms < to_ms; ++ms) {
      p.OnUpdate(at(ms));
      if (send && ms % 20 == 0) p.receive(frame(0x076, kKivHold));
      loaded.model->endStep();
    }
  };
  run(50000, 50200, true);
  ASSERT_FALSE(p.kiv_.cmd_timeout_);
  ASSERT_TRUE(p.brake_enable_);

  // Back by only 10 ms, to just after the last command (50.18 s): its age would be positive
  // and small, so it would otherwise look fresh for another 0.1 s.
  run(50190, 50190 + 42, false);
  EXPECT_TRUE(p.kiv_.cmd_timeout_);
  EXPECT_FALSE(p.brake_enable_);

  // Back again, and commands keep coming right after the reset: they are obeyed.
  run(50100, 50100 + 42, true);
  EXPECT_FALSE(p.kiv_.cmd_timeout_);
  EXPECT_TRUE(p.brake_enable_);
  loaded.rx->take();
}

}  // namespace
