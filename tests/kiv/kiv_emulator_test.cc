// Kiv emulator: time-outs, controller input, steering part, outputs per brake form, the Kiv
// step of a platform's 50 Hz hook, and independent state per emulator.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "dbwsim/kiv/kiv_fca_ru.hh"
#include "dbwsim/kiv/kiv_fca_wk2.hh"
#include "dbwsim/kiv/kiv_ford_cd4.hh"
#include "dbwsim/kiv/kiv_ford_p5.hh"

namespace gazebo {
namespace {

using Emu = kiv_ford_cd4::KivEmulator;
using Bytes = std::array<std::uint8_t, 8>;

constexpr std::uint8_t kCurvature = 0x01;
constexpr std::uint8_t kParkOk = 0x02;
constexpr std::uint8_t kShifting = 0x04;
constexpr std::uint8_t kSteering = 0x08;
constexpr std::uint8_t kPedals = 0x10;
constexpr std::uint8_t kAccelMode = 0x40;

constexpr double kDt = 0.02;

Bytes cmdFrame(std::int16_t linear, std::int16_t yaw, std::uint8_t flags) {
  const auto l = static_cast<std::uint16_t>(linear);
  const auto y = static_cast<std::uint16_t>(yaw);
  return {static_cast<std::uint8_t>(l),
          static_cast<std::uint8_t>(l >> 8),
          static_cast<std::uint8_t>(y),
          static_cast<std::uint8_t>(y >> 8),
          flags,
          0,
          0,
          0};
}

// Sends the command and steps once at time t with both channels allowed.
template <class E>
void tick(E& e, const Bytes& cmd, double t, double speed, unsigned char gear,
          double steering_wheel_angle = 0.0) {
  e.updateKivCmd(cmd.data(), t);
  e.iterate(true, true, speed, gear, steering_wheel_angle, t);
}

// Steps n times at 50 Hz from t0 with a fresh command each time; returns the next time.
template <class E>
double ticks(E& e, int n, const Bytes& cmd, double t0, double speed, unsigned char gear,
             double steering_wheel_angle = 0.0) {
  double t = t0;
  for (int i = 0; i < n; ++i, t += kDt) {
    tick(e, cmd, t, speed, gear, steering_wheel_angle);
  }
  return t;
}

// ---------------------------------------------------------------------------------------------
// Construction and parameters

template <class E>
void expectConstructed(const dbwsim::kiv_params::PlatformParams& p, float max_road_angle,
                       float max_road_rate, float steer_wheelbase) {
  SCOPED_TRACE(p.name);
  const E e;
  EXPECT_DOUBLE_EQ(e.mass_, p.vehicle.mass);
  EXPECT_DOUBLE_EQ(e.wheel_radius_, p.vehicle.wheel_radius);
  EXPECT_DOUBLE_EQ(e.steering_ratio_, p.vehicle.steering_ratio);
  EXPECT_DOUBLE_EQ(e.wheelbase_, p.vehicle.wheelbase);
  EXPECT_DOUBLE_EQ(e.max_steering_angle_, p.vehicle.max_steering_angle);
  EXPECT_DOUBLE_EQ(e.max_steering_rate_, p.vehicle.max_steering_rate);
  EXPECT_DOUBLE_EQ(e.standstill_torque_, p.vehicle.standstill_torque);
  EXPECT_DOUBLE_EQ(e.standstill_decel_, p.vehicle.standstill_decel);
  EXPECT_FALSE(e.enable_pedals_ || e.enable_steering_ || e.enable_shifting_ || e.shift_from_park_ ||
               e.coast_decel_ || e.clear_out_);
  EXPECT_EQ(e.gear_out_, 0);
  EXPECT_EQ(e.cmd_stamp_, 0.0);
  EXPECT_EQ(e.cfg_stamp_, 0.0);
  EXPECT_FLOAT_EQ(e.kiv_steer_instance_.max_road_angle, max_road_angle);
  EXPECT_FLOAT_EQ(e.kiv_steer_instance_.max_road_rate, max_road_rate);
  EXPECT_FLOAT_EQ(e.kiv_steer_instance_.wheelbase, steer_wheelbase);
  EXPECT_FLOAT_EQ(e.kiv_steer_instance_.max_curvature, 0.2f);
  EXPECT_FALSE(e.kiv_steer_instance_.neg_speed_seen);
}

TEST(KivEmulator, ConstructionLoadsThePlatformValues) {
  const struct {
    double mass, radius, ratio, wheelbase, angle, rate, torque, decel;
  } vehicle[] = {
      {1687.0, 0.33, 14.8, 2.85, 8.203047484373348, 8.7, 700.0, 0.0},
      {2383.0, 0.4, 18.0, 3.67, 9.599310885968812, 8.7, 0.0, 1.0},
      {2282.0, 0.365, 15.15, 2.91, 9.599310885968812, 8.7, 0.0, 1.0},
      {2282.0, 0.365, 16.2, 3.08, 9.599310885968812, 8.7, 1000.0, 0.0},
  };
  const dbwsim::kiv_params::PlatformParams* records[] = {
      &dbwsim::kiv_params::kFordCD4, &dbwsim::kiv_params::kFordP5, &dbwsim::kiv_params::kFcaWK2,
      &dbwsim::kiv_params::kFcaRU};
  for (int i = 0; i < 4; ++i) {
    const dbwsim::kiv_params::VehicleParams& v = records[i]->vehicle;
    EXPECT_DOUBLE_EQ(v.mass, vehicle[i].mass);
    EXPECT_DOUBLE_EQ(v.wheel_radius, vehicle[i].radius);
    EXPECT_DOUBLE_EQ(v.steering_ratio, vehicle[i].ratio);
    EXPECT_DOUBLE_EQ(v.wheelbase, vehicle[i].wheelbase);
    EXPECT_DOUBLE_EQ(v.max_steering_angle, vehicle[i].angle);
    EXPECT_DOUBLE_EQ(v.max_steering_rate, vehicle[i].rate);
    EXPECT_DOUBLE_EQ(v.standstill_torque, vehicle[i].torque);
    EXPECT_DOUBLE_EQ(v.standstill_decel, vehicle[i].decel);
  }
  // Derived steering limits: angle and rate limits over the ratio, rounded to float.
  expectConstructed<kiv_ford_cd4::KivEmulator>(dbwsim::kiv_params::kFordCD4, 0.5540540f, 0.6554054f,
                                               2.85f);
  expectConstructed<kiv_ford_p5::KivEmulator>(dbwsim::kiv_params::kFordP5, 0.5333334f, 0.5388889f,
                                              3.67f);
  expectConstructed<kiv_fca_wk2::KivEmulator>(dbwsim::kiv_params::kFcaWK2, 0.6336634f, 0.9240924f,
                                              2.916f);
  expectConstructed<kiv_fca_ru::KivEmulator>(dbwsim::kiv_params::kFcaRU, 0.5925926f, 0.8641975f,
                                             3.08f);
}

// ---------------------------------------------------------------------------------------------
// Time-outs and controller input

TEST(KivEmulator, NoKivFrameEver) {
  Emu e;
  e.iterate(true, true, 3.0, 4, 1.0, 5.0);
  EXPECT_TRUE(e.cmd_timeout_);
  EXPECT_FALSE(e.throttle_enable_out_ || e.brake_enable_out_ || e.steering_enable_out_);
  EXPECT_EQ(e.gear_out_, 0);
  EXPECT_EQ(e.throttle_out_, 0.0);
  EXPECT_EQ(e.brake_torque_out_, 0.0);
  EXPECT_EQ(e.steering_angle_out_, 0.0);
  EXPECT_EQ(e.steering_rate_out_, 0.0);
  EXPECT_DOUBLE_EQ(e.speed_meas_, 3.0);  // speed and gear still reach the controller
  EXPECT_DOUBLE_EQ(e.speed_ref_, 3.0);
}

TEST(KivEmulator, CommandTimeoutAfterOneTenthOfASecond) {
  const Bytes drive = cmdFrame(2000, 0, kPedals | kSteering);  // 5 m/s
  Emu e;
  const double t0 = 12.345;
  e.iterate(true, true, 2.0, 4, 0.0, t0 - kDt);  // disabled: the reference follows the speed
  double t = ticks(e, 20, drive, t0, 2.0, 4);
  ASSERT_GT(e.throttle_out_, 0.0);
  const double last = t - kDt;

  e.iterate(true, true, 2.0, 4, 0.0, last + 0.1);  // exactly 0.1 s: not yet
  EXPECT_FALSE(e.cmd_timeout_);
  EXPECT_TRUE(e.throttle_enable_out_);
  EXPECT_GT(e.throttle_out_, 0.0);
  EXPECT_GT(e.steering_rate_out_, 0.0);  // the steering part ran

  e.iterate(true, true, 2.5, 4, 0.0, last + 0.101);
  EXPECT_TRUE(e.cmd_timeout_);
  // Zero input: controller disabled, no throttle, no enables...
  EXPECT_EQ(e.throttle_out_, 0.0);
  EXPECT_EQ(e.brake_torque_out_, 0.0);
  EXPECT_FALSE(e.throttle_enable_out_ || e.brake_enable_out_);
  // ...but the steering enable follows the stored bit while nothing is computed: angle and
  // rate are 0.
  EXPECT_TRUE(e.steering_enable_out_);
  EXPECT_EQ(e.steering_angle_out_, 0.0);
  EXPECT_EQ(e.steering_rate_out_, 0.0);
  // The measured speed is still passed through, and the stored command persists.
  EXPECT_DOUBLE_EQ(e.speed_meas_, 2.5);
  EXPECT_TRUE(e.enable_pedals_);
  EXPECT_DOUBLE_EQ(e.linear_cmd_, 5.0);

  // The next command takes effect at once, from idle: the time-out sent the controller back
  // there, so its first step only leaves idle (no throttle yet) and the second drives.
  tick(e, drive, last + 0.2, 2.5, 4);
  EXPECT_FALSE(e.cmd_timeout_);
  EXPECT_TRUE(e.throttle_enable_out_);
  EXPECT_EQ(e.throttle_out_, 0.0);
  EXPECT_GT(e.steering_rate_out_, 0.0);
  tick(e, drive, last + 0.2 + kDt, 2.5, 4);
  EXPECT_GT(e.throttle_out_, 0.0);
}

TEST(KivEmulator, ConfigurationKeptForOneSecond) {
  const Bytes cfg = {40, 8, 20, 25, 10, 100, 0, 0};
  Emu e;
  e.updateKivConfig(cfg.data(), 7.5);
  EXPECT_DOUBLE_EQ(e.linear_accel_, 1.0);
  EXPECT_DOUBLE_EQ(e.linear_decel_, 0.2);
  EXPECT_DOUBLE_EQ(e.lateral_accel_, 1.0);
  EXPECT_DOUBLE_EQ(e.angular_accel_, 0.5);
  EXPECT_DOUBLE_EQ(e.jerk_limit_throttle_, 1.0);
  EXPECT_DOUBLE_EQ(e.jerk_limit_brake_, 10.0);

  e.iterate(true, true, 0.0, 4, 0.0, 8.5);  // exactly 1.0 s
  EXPECT_DOUBLE_EQ(e.linear_accel_, 1.0);
  EXPECT_DOUBLE_EQ(e.jerk_limit_brake_, 10.0);

  e.iterate(true, true, 0.0, 4, 0.0, 8.501);
  EXPECT_EQ(e.linear_accel_, 0.0);
  EXPECT_EQ(e.linear_decel_, 0.0);
  EXPECT_EQ(e.lateral_accel_, 0.0);
  EXPECT_EQ(e.angular_accel_, 0.0);
  EXPECT_EQ(e.jerk_limit_throttle_, 0.0);
  EXPECT_EQ(e.jerk_limit_brake_, 0.0);
}

// Sends the command and runs the whole Kiv step at time t; returns what the platform gets.
template <class E>
KivStepOutput stepWith(E& e, const Bytes& cmd, double t, double speed, unsigned char gear) {
  e.updateKivCmd(cmd.data(), t);
  KivStepInput in;
  in.now = t;
  in.speed = speed;
  in.gear = gear;
  in.mass = e.mass_;
  in.wheel_radius = e.wheel_radius_;
  return e.step(in);
}

TEST(KivEmulator, ControllerDefaultsAndVehicleValuesApply) {
  // Default deceleration 1.5 m/s² and default brake jerk 10 m/s³: from a reference of 10 m/s
  // (a step without the pedals bit makes it follow the measured speed), a stop command moves
  // the reference by 0.02 * -1.5 and its acceleration by 0.02 * -10.
  {
    Emu e;
    stepWith(e, cmdFrame(0, 0, 0), 1.0, 10.0, 4);
    const KivReport r = stepWith(e, cmdFrame(0, 0, kPedals), 1.0 + kDt, 10.0, 4).report;
    EXPECT_NEAR(r.speed_ref, 9.97f, 1e-5f);
    EXPECT_NEAR(r.accel_ref, -0.2f, 1e-6f);
  }
  // Default throttle jerk 1.0 m/s³: from standstill towards 5 m/s (limit 1.0 m/s² there).
  {
    Emu e;
    const KivReport r = stepWith(e, cmdFrame(2000, 0, kPedals), 1.0, 0.0, 4).report;
    EXPECT_NEAR(r.speed_ref, 0.02f, 1e-6f);
    EXPECT_NEAR(r.accel_ref, 0.02f, 1e-6f);
  }
  // The vehicle mass scales the brake feed-forward. Steady at 10 m/s under a stop command the
  // controller first brakes with its target at the bound -(1.5 + 0.5) m/s² and the speed
  // offset -0.3 m/s²: (2.0 - 0.3) * m * 0.33, plus 8 * 2.0 * 0.33 for the error against a
  // measured acceleration of 0.
  for (double mass : {1687.0, 1800.0}) {
    Emu e;
    e.mass_ = mass;
    stepWith(e, cmdFrame(0, 0, 0), 1.0, 10.0, 4);
    const Bytes stop = cmdFrame(0, 0, kPedals);
    double t = 1.0 + kDt;
    int steps = 0;
    for (; steps < 30 && e.brake_torque_out_ == 0.0; ++steps, t += kDt) tick(e, stop, t, 10.0, 4);
    EXPECT_EQ(steps, 13) << mass;
    EXPECT_NEAR(e.brake_torque_out_, 1.7 * mass * 0.33 + 8.0 * 2.0 * 0.33, 1e-2) << mass;
  }
  // Standstill values are read on every step, and only the one of the platform's brake form.
  const Bytes hold = cmdFrame(0, 0, kPedals);
  Emu cd4;
  ticks(cd4, 3, hold, 1.0, 0.0, 4);
  EXPECT_DOUBLE_EQ(cd4.brake_torque_out_, 700.0);
  cd4.standstill_torque_ = 650.0;
  tick(cd4, hold, 1.0 + 3 * kDt, 0.0, 4);
  EXPECT_DOUBLE_EQ(cd4.brake_torque_out_, 650.0);

  kiv_ford_p5::KivEmulator p5;
  p5.standstill_torque_ = 123.0;  // ignored on a deceleration-form platform
  p5.standstill_decel_ = 1.25;
  ticks(p5, 3, hold, 1.0, 0.0, 4);
  EXPECT_DOUBLE_EQ(p5.brake_decel_out_, 1.25);
  EXPECT_EQ(p5.brake_torque_out_, 0.0);
}

TEST(KivEmulator, PedalsNeedPermissionAndTheEnableBit) {
  struct Case {
    std::uint8_t flags;
    bool pedals_allowed;
    bool active;
  };
  const Case cases[] = {
      {kPedals, true, true},
      {kPedals, false, false},
      {kSteering, true, false},
  };
  for (const Case& k : cases) {
    Emu e;
    const Bytes cmd = cmdFrame(2000, 0, k.flags);
    for (int i = 0; i < 3; ++i) {
      const double t = 1.0 + i * kDt;
      e.updateKivCmd(cmd.data(), t);
      e.iterate(k.pedals_allowed, true, 0.0, 4, 0.0, t);
    }
    EXPECT_EQ(e.throttle_enable_out_, k.active) << int(k.flags) << k.pedals_allowed;
    EXPECT_EQ(e.brake_enable_out_, k.active);
    EXPECT_EQ(e.throttle_out_ > 0.0, k.active);
  }
}

TEST(KivEmulator, ShiftingBitsReachTheController) {
  // Standing in park with shifting allowed out of park: the controller asks for drive.
  Emu e;
  const Bytes cmd = cmdFrame(800, 0, kPedals | kShifting | kParkOk);  // 2 m/s
  ticks(e, 30, cmd, 1.0, 0.0, 1);
  EXPECT_EQ(e.gear_out_, 4);
  EXPECT_DOUBLE_EQ(e.brake_torque_out_, 700.0);

  Emu f;  // without permission to leave park: held, no gear request
  const Bytes no_park = cmdFrame(800, 0, kPedals | kShifting);
  ticks(f, 30, no_park, 1.0, 0.0, 1);
  EXPECT_EQ(f.gear_out_, 0);
  EXPECT_DOUBLE_EQ(f.brake_torque_out_, 700.0);
}

// ---------------------------------------------------------------------------------------------
// Steering

// Steers at 2 rad/s of yaw rate (a curvature of at least 0.2 1/m up to 10 m/s, so the target
// is the sharpest allowed) with the lateral limit kept configured, long enough for the rate
// limiter to settle; returns the steering-wheel angle, which then sits on the angle limit.
template <class E>
double settledAngle(double lateral, double speed) {
  E e;
  const Bytes cmd = cmdFrame(0, 8000, kSteering);
  for (int i = 0; i < 200; ++i) {
    const double t = 1.0 + i * kDt;
    e.updateKivConfig(Bytes{}.data(), t);
    e.lateral_accel_ = lateral;  // through the member: not every value fits the frame
    tick(e, cmd, t, speed, 4);
  }
  return e.steering_angle_out_;
}

TEST(KivEmulatorSteering, LateralAccelerationLimit) {
  struct Case {
    const char* name;
    double (*settle)(double, double);
    double lateral;
    double speed;
    double limit_deg;  // steering-wheel angle limit
  };
  const auto cd4 = &settledAngle<kiv_ford_cd4::KivEmulator>;
  const Case cases[] = {
      {"default 4.0", cd4, 0.0, 10.0, 96.2539},
      {"0.0009 is the default", cd4, 0.0009, 10.0, 96.2539},
      {"0.5 raised to 1.0", cd4, 0.5, 10.0, 24.160818},
      {"3.0", cd4, 3.0, 10.0, 72.32618},
      {"12.75", cd4, 12.75, 10.0, 295.5542},
      {"20 lowered to 12.75", cd4, 20.0, 10.0, 295.5542},
      // P5's curvature limit reaches past its road-wheel limit: 9.6 rad at the wheel.
      {"road-wheel limit wins at low speed", &settledAngle<kiv_ford_p5::KivEmulator>, 12.75, 5.0,
       550.03943},
  };
  for (const Case& k : cases) {
    EXPECT_NEAR(k.settle(k.lateral, k.speed), k.limit_deg * 3.14159265358979 / 180.0, 2e-5)
        << k.name;
  }
}

TEST(KivEmulatorSteering, YawAccelerationLimitGivesTheRate) {
  struct Case {
    const char* name;
    double angular;
    double speed;
    double steering_wheel_angle;
    float rate_deg;  // sw_rate_limit_deg
  };
  const Case cases[] = {
      {"default 1.0", 0.0, 30.0, 0.0, 80.55787f},
      {"0.3 raised to 0.5", 0.3, 30.0, 0.0, 40.278934f},
      {"2.0", 2.0, 30.0, 0.0, 161.11574f},
      {"10 lowered to 5.1", 10.0, 30.0, 0.0, 410.84512f},
      {"road-wheel rate limit wins", 0.0, 2.0, 0.0, 555.76904f},
      // Road wheel at 0.5 rad: the rate shrinks with cos² of the measured angle.
      {"cos² of the measured angle", 0.0, 30.0, 7.4, 62.041737f},
  };
  for (const Case& k : cases) {
    Emu e;
    e.updateKivConfig(Bytes{}.data(), 1.0);
    e.angular_accel_ = k.angular;
    tick(e, cmdFrame(0, 0, kSteering), 1.0, k.speed, 4, k.steering_wheel_angle);
    EXPECT_NEAR(e.steering_rate_out_, k.rate_deg * 3.14159265358979 / 180.0, 1e-6) << k.name;
  }
}

TEST(KivEmulatorSteering, SpeedFloorAndReverseSign) {
  // Yaw rate 0.05 rad/s (200 counts): curvature 0.05 / v; targets atan(k * 2.85).
  struct Case {
    const char* name;
    unsigned char gear;
    double speed;
    float road_angle;
  };
  const Case cases[] = {
      {"0.2 m/s used as 0.5", 4, 0.2, 0.27763915f},
      {"standstill used as 0.5", 4, 0.0, 0.27763915f},
      {"reverse: 0.1 m/s used as -0.5", 2, 0.1, -0.27763915f},
      {"reverse: exactly 0 gives +0.5", 2, 0.0, 0.27763915f},
      {"reverse: 3 m/s used as -3", 2, 3.0, -0.047464322f},
      {"forward 3 m/s", 4, 3.0, 0.047464322f},
  };
  for (const Case& k : cases) {
    Emu e;
    ticks(e, 100, cmdFrame(0, 200, kSteering), 1.0, k.speed, k.gear);
    EXPECT_NEAR(e.steering_angle_out_, k.road_angle * 14.8, 1e-5) << k.name;
  }
}

TEST(KivEmulatorSteering, NegativeSpeedSeenOnceTrustsTheSensor) {
  const Bytes cmd = cmdFrame(0, 200, kSteering);
  Emu e;
  // First negative value in reverse: still negated by the gear rule (+3 m/s): left turn.
  tick(e, cmd, 1.0, -3.0, 2);
  EXPECT_GT(e.steering_angle_out_, 0.0);
  // From now on the measured sign counts: -3 m/s turns the other way...
  double t = ticks(e, 100, cmd, 1.0 + kDt, -3.0, 2);
  EXPECT_NEAR(e.steering_angle_out_, -0.047464322 * 14.8, 1e-5);
  // ...and a positive speed in reverse stays positive.
  ticks(e, 100, cmd, t, 3.0, 2);
  EXPECT_NEAR(e.steering_angle_out_, 0.047464322 * 14.8, 1e-5);
}

TEST(KivEmulatorSteering, CurvatureClamp) {
  // Yaw rate 2.0 rad/s at the 0.5 m/s floor: curvature 4 clamped to 0.2.
  Emu a;
  ticks(a, 100, cmdFrame(0, 8000, kSteering), 1.0, 0.2, 4);
  EXPECT_NEAR(a.steering_angle_out_, 0.51806855 * 14.8, 1e-5);

  // Curvature +-0.5 at 10 m/s: clamped to 0.2, and the lateral limit (0.1135 rad) wins.
  for (double curvature : {0.5, -0.5}) {
    Emu b;
    double t = 1.0;
    for (int i = 0; i < 100; ++i, t += kDt) {
      b.updateKivCmd(cmdFrame(0, 0, kSteering | kCurvature).data(), t);
      b.yaw_cmd_ = curvature;
      b.iterate(true, true, 10.0, 4, 0.0, t);
    }
    EXPECT_NEAR(b.steering_angle_out_, (curvature > 0 ? 0.11350996 : -0.11350996) * 14.8, 1e-5);
  }
}

TEST(KivEmulatorSteering, RateLimiterStepsTwiceWhatItTests) {
  // At 5.7 m/s with the default yaw acceleration the road-wheel rate is 0.5 rad/s: the limiter
  // moves 0.01 rad per step once the remaining difference exceeds 0.005 rad.
  struct Case {
    std::int16_t counts;  // curvature, 6.1e-6 1/m per count
    float first;
    float second;
  };
  const Case cases[] = {
      {345, 0.01f, 0.0059977532f},  // 0.006 away: one full step, overshoot, then land
      {-345, -0.01f, -0.0059977532f},
      {200, 0.003476986f, 0.003476986f},  // within 0.005: straight to the target
  };
  for (const Case& k : cases) {
    Emu e;
    const Bytes cmd = cmdFrame(0, k.counts, kSteering | kCurvature);
    tick(e, cmd, 1.0, 5.7, 4);
    EXPECT_NEAR(e.steering_angle_out_, k.first * 14.8, 1e-5) << k.counts;
    tick(e, cmd, 1.0 + kDt, 5.7, 4);
    EXPECT_NEAR(e.steering_angle_out_, k.second * 14.8, 1e-5) << k.counts;
  }
}

TEST(KivEmulatorSteering, IdleFollowsTheRealWheel) {
  const Bytes cmd = cmdFrame(0, 200, kSteering);
  Emu e;
  ticks(e, 10, cmd, 1.0, 3.0, 4);
  ASSERT_NEAR(e.steering_angle_out_, 0.047464322 * 14.8, 1e-5);

  // Not allowed: nothing computed, but the real wheel (7.4 rad, 0.5 rad at the road wheel)
  // becomes the limiter's starting point.
  e.updateKivCmd(cmd.data(), 1.2);
  e.iterate(true, false, 3.0, 4, 7.4, 1.2);
  EXPECT_EQ(e.steering_angle_out_, 0.0);
  EXPECT_EQ(e.steering_rate_out_, 0.0);
  EXPECT_FALSE(e.steering_enable_out_);

  // Engaging again starts from there: one step of 0.02 s at the road-wheel rate limit
  // 0.6554054 rad/s down from 0.5 rad, not from the 0.047 rad steered before.
  e.updateKivCmd(cmd.data(), 1.22);
  e.iterate(true, true, 3.0, 4, 7.4, 1.22);
  EXPECT_TRUE(e.steering_enable_out_);
  EXPECT_NEAR(e.steering_angle_out_, (0.5 - 0.02 * 0.6554054) * 14.8, 1e-5);
}

// ---------------------------------------------------------------------------------------------
// Outputs per brake form and the Kiv step

template <class E>
KivStepOutput holdStep(double mass, double wheel_radius) {
  E e;
  const Bytes hold = cmdFrame(0, 0, kPedals);
  KivStepInput in;
  in.gear = 4;
  in.mass = mass;
  in.wheel_radius = wheel_radius;
  KivStepOutput out;
  for (int i = 0; i < 3; ++i) {
    in.now = 1.0 + i * kDt;
    e.updateKivCmd(hold.data(), in.now);
    out = e.step(in);
  }
  return out;
}

TEST(KivEmulator, StandstillHoldPerBrakeForm) {
  // Torque form: the brake command is the standstill torque itself.
  EXPECT_DOUBLE_EQ(holdStep<kiv_ford_cd4::KivEmulator>(1687.0, 0.33).brake_cmd, 700.0);
  EXPECT_DOUBLE_EQ(holdStep<kiv_fca_ru::KivEmulator>(2282.0, 0.365).brake_cmd, 1000.0);
  // Deceleration form: 1.0 m/s² times the plugin's mass and wheel radius.
  EXPECT_NEAR(holdStep<kiv_ford_p5::KivEmulator>(2383.0, 0.4).brake_cmd, 953.2, 1e-9);
  EXPECT_NEAR(holdStep<kiv_fca_wk2::KivEmulator>(2282.0, 0.365).brake_cmd, 832.93, 1e-9);

  kiv_ford_p5::KivEmulator p5;
  ticks(p5, 3, cmdFrame(0, 0, kPedals), 1.0, 0.0, 4);
  EXPECT_DOUBLE_EQ(p5.brake_decel_out_, 1.0);
  EXPECT_DOUBLE_EQ(p5.brake_torque_out_, 0.0);
  kiv_fca_ru::KivEmulator ru;
  ticks(ru, 3, cmdFrame(0, 0, kPedals), 1.0, 0.0, 4);
  EXPECT_DOUBLE_EQ(ru.brake_torque_out_, 1000.0);
  EXPECT_DOUBLE_EQ(ru.brake_decel_out_, 0.0);
}

TEST(KivEmulatorStep, FreshnessAndPermissions) {
  struct Case {
    const char* name;
    double brake_age, throttle_age, steering_age;
    bool throttle_ovr, brake_ovr, steering_ovr;
    std::uint8_t flags;
    bool pedals_fresh, steering_fresh, pedals_allowed, steering_allowed;
  };
  const std::uint8_t both = kPedals | kSteering;
  const Case cases[] = {
      {"quiet", 1, 1, 1, false, false, false, both, false, false, true, true},
      {"brake 0.069 s", 0.069, 1, 1, false, false, false, both, true, false, false, true},
      {"brake 0.07 s is stale", 0.07, 1, 1, false, false, false, both, false, false, true, true},
      {"throttle 0.05 s", 1, 0.05, 1, false, false, false, both, true, false, false, true},
      {"steering 0.02 s", 1, 1, 0.02, false, false, false, both, false, true, true, false},
      {"steering 0.07 s is stale", 1, 1, 0.07, false, false, false, both, false, false, true, true},
      {"throttle override", 1, 1, 1, true, false, false, kSteering, false, false, false, true},
      {"throttle override, Kiv pedals on", 1, 1, 1, true, false, false, both, false, false, false,
       false},
      {"brake override, Kiv pedals on", 1, 1, 1, false, true, false, both, false, false, false,
       false},
      {"steering override", 1, 1, 1, false, false, true, kPedals, false, false, true, false},
      {"steering override, Kiv steering on", 1, 1, 1, false, false, true, both, false, false, false,
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Emu e;
    KivStepInput in;
    in.now = 10.0;
    in.brake_cmd_stamp = 10.0 - k.brake_age;
    in.throttle_cmd_stamp = 10.0 - k.throttle_age;
    in.steering_cmd_stamp = 10.0 - k.steering_age;
    in.throttle_override = k.throttle_ovr;
    in.brake_override = k.brake_ovr;
    in.steering_override = k.steering_ovr;
    in.speed = 3.0;
    in.gear = 4;
    e.updateKivCmd(cmdFrame(2000, 200, k.flags).data(), 9.99);
    const KivStepOutput out = e.step(in);
    EXPECT_EQ(out.pedals_fresh, k.pedals_fresh);
    EXPECT_EQ(out.steering_fresh, k.steering_fresh);
    EXPECT_EQ(out.pedals_allowed, k.pedals_allowed);
    EXPECT_EQ(out.steering_allowed, k.steering_allowed);
    // The report carries the same decisions.
    EXPECT_EQ(out.report.pedals_preempted, k.pedals_fresh);
    EXPECT_EQ(out.report.steering_preempted, k.steering_fresh);
    EXPECT_EQ(out.report.pedals_enabled, k.pedals_allowed);
    EXPECT_EQ(out.report.steering_enabled, k.steering_allowed);
    EXPECT_EQ(out.report.override, k.throttle_ovr || k.brake_ovr || k.steering_ovr);
    // And the enables handed out follow them.
    EXPECT_EQ(out.throttle_enable, k.pedals_allowed && (k.flags & kPedals) != 0);
    EXPECT_EQ(out.steering_enable, k.steering_allowed && (k.flags & kSteering) != 0);
  }
}

TEST(KivEmulatorStep, CommandsAndReportValues) {
  Emu e;
  KivStepInput in;
  in.gear = 4;
  in.speed = 2.0;
  in.mass = 1687.0;
  in.wheel_radius = 0.33;
  // Acceleration mode 1.0 m/s², curvature mode, both enabled.
  const Bytes cmd = cmdFrame(2000, 100, kPedals | kSteering | kAccelMode | kCurvature);
  KivStepOutput out;
  for (int i = 0; i < 10; ++i) {
    in.now = 3.0 + i * kDt;
    e.updateKivCmd(cmd.data(), in.now);
    out = e.step(in);
  }
  // The reference acceleration rises at the default jerk, 0.02 m/s² per step: 0.2 after ten.
  // The controller drives from the second step on, starting from its initial gains: the
  // throttle is 0.06 * 0.2 + 0.075 * 0.25269, the integral having grown from 0.25 by 0.02 times
  // the filtered target (weight 1/15) of each earlier step, plus about 1e-5 of adaptation.
  EXPECT_FALSE(out.clear);
  EXPECT_NEAR(out.throttle_cmd, 0.0309612, 1e-6);
  EXPECT_EQ(out.brake_cmd, 0.0);
  EXPECT_EQ(out.gear_cmd, 0);
  // Curvature 100 * 6.1e-6 1/m: atan(0.00061 * 2.85) at the road wheel, within one rate step.
  EXPECT_NEAR(out.steering_cmd, 0.0017384983 * 14.8, 1e-6);
  // The rate limit at 2 m/s is the road-wheel limit, 9.7 rad/s at the steering wheel.
  EXPECT_NEAR(out.steering_rate_cmd, 9.7, 1e-5);
  EXPECT_TRUE(out.throttle_enable && out.brake_enable && out.steering_enable);

  const KivReport& r = out.report;
  EXPECT_FALSE(r.timeout);
  EXPECT_EQ(r.pedals_mode, 1);
  EXPECT_EQ(r.steering_mode, 1);
  EXPECT_FLOAT_EQ(r.speed_ref, 2.0f);  // acceleration mode: the measured speed
  EXPECT_FLOAT_EQ(r.speed_meas, 2.0f);
  EXPECT_NEAR(r.accel_ref, 0.2f, 1e-6f);
  EXPECT_EQ(r.accel_meas, 0.0f);  // steady speed
  EXPECT_EQ(r.spare1, 0.0f);
  EXPECT_EQ(r.spare2, 0.0f);

  // After the command stops: timeout in the report, enables off.
  in.now += 0.2;
  out = e.step(in);
  EXPECT_TRUE(out.report.timeout);
  EXPECT_FALSE(out.throttle_enable || out.brake_enable);
}

TEST(KivEmulator, ReportedReferenceKeepsItsSignWhenReversing) {
  // Standing in reverse, asked for -2 m/s: the first step leaves at the deceleration limit
  // (-1.5 m/s²); behind zero the limits swap and the reference speeds up backwards at the
  // acceleration limit (1.0 m/s² at standstill), its acceleration falling 0.02 per step at
  // the default jerk. The report carries both as they are, negative: -0.03 - 19 * 0.02 m/s
  // and -0.4 m/s² after twenty steps.
  Emu e;
  const Bytes back = cmdFrame(-800, 0, kPedals);
  KivReport r;
  for (int i = 0; i < 20; ++i) r = stepWith(e, back, 1.0 + i * kDt, 0.0, 2).report;
  EXPECT_NEAR(r.speed_ref, -0.41f, 1e-5f);
  EXPECT_NEAR(r.accel_ref, -0.4f, 1e-5f);
}

// ---------------------------------------------------------------------------------------------
// Independent state per emulator

struct Trace {
  double throttle, brake, steering, rate, speed_ref, accel_ref, accel_meas;
  int gear;
};

Trace traceOf(const Emu& e) {
  return {e.throttle_out_, e.brake_torque_out_, e.steering_angle_out_, e.steering_rate_out_,
          e.speed_ref_,    e.accel_ref_,        e.accel_meas_,         e.gear_out_};
}

void expectSame(const Trace& a, const Trace& b, int step) {
  EXPECT_EQ(a.throttle, b.throttle) << step;
  EXPECT_EQ(a.brake, b.brake) << step;
  EXPECT_EQ(a.steering, b.steering) << step;
  EXPECT_EQ(a.rate, b.rate) << step;
  EXPECT_EQ(a.speed_ref, b.speed_ref) << step;
  EXPECT_EQ(a.accel_ref, b.accel_ref) << step;
  EXPECT_EQ(a.accel_meas, b.accel_meas) << step;
  EXPECT_EQ(a.gear, b.gear) << step;
}

TEST(KivEmulator, TwoVehiclesOfOnePlatformKeepSeparateState) {
  // Vehicle A speeds up forward to 5 m/s turning left; vehicle B reverses (its speed sensor
  // signed) at -2 m/s turning right and then brakes. Each must behave exactly as if alone.
  const Bytes cmd_a = cmdFrame(2000, 400, kPedals | kSteering);
  const Bytes cmd_b_rev = cmdFrame(-800, -400, kPedals | kSteering);
  const Bytes cmd_b_stop = cmdFrame(0, -400, kPedals | kSteering);
  auto speed_a = [](int i) { return i < 100 ? 0.05 * i : 5.0; };
  auto speed_b = [](int i) { return i < 150 ? -0.02 * i : -3.0 + 0.02 * (i - 150); };
  auto drive_b = [&](Emu& e, int i, double t) {
    tick(e, i < 150 ? cmd_b_rev : cmd_b_stop, t, speed_b(i), 2, -1.0);
  };

  Emu a, b, a_alone, b_alone;
  const int n = 300;
  Trace ta[n], tb[n];
  for (int i = 0; i < n; ++i) {
    const double t = 1.0 + i * kDt;
    tick(a_alone, cmd_a, t, speed_a(i), 4, 0.5);
    ta[i] = traceOf(a_alone);
  }
  for (int i = 0; i < n; ++i) {
    drive_b(b_alone, i, 1.0 + i * kDt);
    tb[i] = traceOf(b_alone);
  }
  bool differ = false;
  for (int i = 0; i < n; ++i) {
    const double t = 1.0 + i * kDt;
    tick(a, cmd_a, t, speed_a(i), 4, 0.5);
    drive_b(b, i, t);
    expectSame(traceOf(a), ta[i], i);
    expectSame(traceOf(b), tb[i], i);
    differ = differ || traceOf(a).throttle != traceOf(b).throttle ||
             traceOf(a).steering != traceOf(b).steering;
  }
  EXPECT_TRUE(differ);

  // Only B has measured a negative speed. In reverse at a measured +1 m/s, A still signs the
  // speed by the gear (-1 m/s, so a left yaw rate of 0.1 rad/s steers right:
  // atan(-0.1 * 2.85) at the road wheel) while B trusts the sensor (+1 m/s, steers left).
  const Bytes left = cmdFrame(0, 400, kSteering);
  for (int i = 0; i < 100; ++i) {
    const double t = 1.0 + (n + i) * kDt;
    tick(a, left, t, 1.0, 2);
    tick(b, left, t, 1.0, 2);
  }
  EXPECT_DOUBLE_EQ(a.speed_meas_, -1.0);
  EXPECT_DOUBLE_EQ(b.speed_meas_, 1.0);
  EXPECT_NEAR(a.steering_angle_out_, -0.27762 * 14.8, 1e-3);
  EXPECT_NEAR(b.steering_angle_out_, 0.27762 * 14.8, 1e-3);
}

}  // namespace
}  // namespace gazebo
