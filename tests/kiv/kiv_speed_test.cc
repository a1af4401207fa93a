// Kiv speed controller, block by block. Most cases run on the Ford CD4 copy; the per-platform
// cases run on all four copies, which are all linked into this binary.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dbwsim/kiv/kiv_fca_ru.hh"
#include "dbwsim/kiv/kiv_fca_wk2.hh"
#include "dbwsim/kiv/kiv_ford_cd4.hh"
#include "dbwsim/kiv/kiv_ford_p5.hh"

namespace gazebo {
namespace {

using Ctl = kiv_ford_cd4::kiv::KivSpeedMain;
using In = kiv_ford_cd4::kiv::InputStruct;
using Out = kiv_ford_cd4::kiv::OutputStruct;

constexpr float kTol = 1e-6f;

// A CD4 controller with the values the emulator writes before each step.
Ctl cd4() {
  Ctl c;
  c.vehicle_mass = 1687.0f;
  c.standstill_torque = 700.0f;
  return c;
}

In enabled(float cmd, float speed, float gear = 4.0f, int mode = 0) {
  In in;
  in.enable = true;
  in.mode = mode;
  in.command = cmd;
  in.speed = speed;
  in.gear = gear;
  return in;
}

Out run(Ctl& c, const In& in) {
  Out out;
  c.update(in, out);
  return out;
}

// Puts the estimator into its tracking state at speed v and acceleration a.
template <class C>
void awake(C& c, float v, float a) {
  c.estimator.est_idle = false;
  c.estimator.v_est = v;
  c.estimator.a_est = a;
}

// ---------------------------------------------------------------------------------------------
// Estimator

TEST(KivSpeedEstimator, IdleWakePredictCorrect) {
  Ctl c = cd4();
  In in;  // disabled: only the estimator and sign rule matter here

  for (float v : {0.0f, 0.0009f, 0.001f}) {
    in.speed = v;
    EXPECT_FLOAT_EQ(run(c, in).accel, 0.0f) << v;
    EXPECT_TRUE(c.estimator.est_idle) << v;
  }

  // Wake: the estimate jumps to the measurement, acceleration 0, covariance untouched.
  in.speed = 2.0f;
  EXPECT_FLOAT_EQ(run(c, in).accel, 0.0f);
  EXPECT_FALSE(c.estimator.est_idle);
  EXPECT_FLOAT_EQ(c.estimator.v_est, 2.0f);
  EXPECT_FLOAT_EQ(c.estimator.p11, 1.0f);
  EXPECT_FLOAT_EQ(c.estimator.p22, 1.0f);

  // Predict and correct (dt 0.02, q 10, R 0.1).
  in.speed = 2.1f;
  Out out = run(c, in);
  EXPECT_NEAR(c.estimator.v_est, 2.0909123f, kTol);
  EXPECT_NEAR(c.estimator.a_est, 0.0018175192f, kTol);
  EXPECT_NEAR(out.accel, 0.0018175192f, kTol);
  EXPECT_NEAR(c.estimator.p11, 0.09091239f, kTol);
  EXPECT_NEAR(c.estimator.p12, 0.0018175208f, kTol);
  EXPECT_NEAR(c.estimator.p21, 0.0018175207f, kTol);
  EXPECT_NEAR(c.estimator.p22, 1.1996366f, kTol);

  in.speed = 2.3f;
  out = run(c, in);
  EXPECT_NEAR(c.estimator.v_est, 2.1908147f, kTol);
  EXPECT_NEAR(out.accel, 0.02999849f, kTol);

  // Exactly 0.001 keeps tracking; below it the estimator goes idle, covariance kept.
  in.speed = 0.001f;
  run(c, in);
  EXPECT_FALSE(c.estimator.est_idle);
  in.speed = 0.0009f;
  out = run(c, in);
  EXPECT_TRUE(c.estimator.est_idle);
  EXPECT_FLOAT_EQ(out.accel, 0.0f);
  EXPECT_FLOAT_EQ(c.estimator.v_est, 0.0f);
  EXPECT_FLOAT_EQ(c.estimator.a_est, 0.0f);
  EXPECT_GT(c.estimator.p22, 1.2f);

  // The estimator works on the magnitude.
  in.speed = -2.0f;
  run(c, in);
  EXPECT_FLOAT_EQ(c.estimator.v_est, 2.0f);
}

// ---------------------------------------------------------------------------------------------
// Speed sign rule

TEST(KivSpeedSign, SignedByGearUntilANegativeSpeedIsSeen) {
  Ctl c = cd4();
  struct Step {
    float gear;
    float speed;
    float signed_speed;
  };
  const Step steps[] = {
      {4, 3.0f, 3.0f},   {2, 3.0f, -3.0f},  // unsigned sensor: reverse gear makes it negative
      {2, -3.0f, -3.0f},                    // first negative value: still signed by the gear...
      {4, -3.0f, -3.0f},                    // ...and from now on the sensor's sign is trusted
      {2, 3.0f, 3.0f},
  };
  const Step first_negative_in_drive = {4, -3.0f, 3.0f};
  for (const Step& s : steps) {
    In in;
    in.gear = s.gear;
    in.speed = s.speed;
    EXPECT_FLOAT_EQ(run(c, in).speed, s.signed_speed);
  }
  Ctl d = cd4();
  In in;
  in.gear = first_negative_in_drive.gear;
  in.speed = first_negative_in_drive.speed;
  EXPECT_FLOAT_EQ(run(d, in).speed, first_negative_in_drive.signed_speed);
  EXPECT_TRUE(d.neg_seen);
}

// ---------------------------------------------------------------------------------------------
// Reference generator

TEST(KivSpeedReference, SpeedModeRampFromStandstill) {
  Ctl c = cd4();
  // A = 1.0 at standstill (table), jerk 1.0 (default throttle jerk, rising in drive).
  Out out = run(c, enabled(5.0f, 0.0f));
  EXPECT_NEAR(out.speed_ref, 0.02f, kTol);
  EXPECT_NEAR(out.accel_ref, 0.02f, kTol);
  out = run(c, enabled(5.0f, 0.0f));
  EXPECT_NEAR(out.speed_ref, 0.04f, kTol);
  EXPECT_NEAR(out.accel_ref, 0.04f, kTol);

  // The limit comes from the table at the measured speed: 1.2857143 at 2 m/s.
  Ctl d = cd4();
  out = run(d, enabled(5.0f, 2.0f));
  EXPECT_NEAR(out.speed_ref, 0.025714286f, kTol);
}

TEST(KivSpeedReference, TargetClampedByGear) {
  struct Case {
    float gear;
    float cmd;
    float speed_ref0;
    float speed_ref;
  };
  // With limits 3.0 / 6.0 the reference moves by 0.02 * 3 * (target - speed_ref0).
  const Case cases[] = {
      {4, 50.0f, 44.5f, 44.53f},  // drive: at most 45
      {4, -1.0f, 0.0f, 0.0f},     // drive: at least 0
      {5, 5.0f, 0.0f, 0.06f},     // low is treated like drive (5 -> ac limited to 3)
      {0, -5.0f, 0.0f, 0.0f},     {2, 1.0f, 0.0f, 0.0f},      // reverse: at most 0
      {2, -10.0f, -6.5f, -6.53f},                             // reverse: at least -7
      {1, 5.0f, 0.0f, 0.006f},                                // park: within +-0.1
      {1, -5.0f, 0.0f, -0.006f},  {3, -5.0f, 0.0f, -0.006f},  // neutral: within +-0.1
  };
  for (const Case& k : cases) {
    Ctl c = cd4();
    c.reference.speed_ref = k.speed_ref0;
    In in = enabled(k.cmd, 0.0f, k.gear);
    in.accel_limit = 3.0f;
    in.decel_limit = 6.0f;
    EXPECT_NEAR(run(c, in).speed_ref, k.speed_ref, 1e-5f) << "gear " << k.gear << " cmd " << k.cmd;
  }
}

TEST(KivSpeedReference, AccelerationLimitTable) {
  struct Case {
    float speed;
    float limit;
  };
  const Case cases[] = {
      {-1.0f, 1.0f}, {0.0f, 1.0f},        {1.75f, 1.25f}, {3.5f, 1.5f},   {5.0f, 1.5f},
      {9.8f, 1.5f},  {18.3f, 1.0500001f}, {26.8f, 0.6f},  {31.25f, 0.5f}, {35.7f, 0.4f},
      {40.0f, 0.4f}, {50.0f, 0.4f},       {60.0f, 0.4f},
  };
  for (const Case& k : cases) {
    EXPECT_NEAR(Ctl::defaultAccelLimit(k.speed), k.limit, kTol) << k.speed;
  }
}

TEST(KivSpeedReference, LimitsClampedOrDefaulted) {
  struct Case {
    const char* name;
    float accel_limit;
    float decel_limit;
    float speed;
    float speed_ref0;
    float cmd;
    float speed_ref;
  };
  const Case cases[] = {
      {"accel default at standstill", 0, 0, 0, 0, 45, 0.02f},
      {"accel default from table at 20 m/s", 0, 0, 20, 0, 45, 0.0192f},
      {"accel 0.2 raised to 0.3", 0.2f, 0, 0, 0, 45, 0.006f},
      {"accel 5 lowered to 3", 5.0f, 0, 0, 0, 45, 0.06f},
      {"decel default 1.5", 0, 0, 0, 10, 0, 9.97f},
      {"decel 0.2 raised to 0.3", 0, 0.2f, 0, 10, 0, 9.994f},
      {"decel 6.375 (byte 255) lowered to 6", 0, 6.375f, 0, 10, 0, 9.88f},
      {"decel 0.0009 means default", 0, 0.0009f, 0, 10, 0, 9.97f},
  };
  for (const Case& k : cases) {
    Ctl c = cd4();
    c.reference.speed_ref = k.speed_ref0;
    In in = enabled(k.cmd, k.speed);
    in.accel_limit = k.accel_limit;
    in.decel_limit = k.decel_limit;
    EXPECT_NEAR(run(c, in).speed_ref, k.speed_ref, 1e-5f) << k.name;
  }

  // The default deceleration is the one written before the step.
  Ctl c = cd4();
  c.decel_default = 2.5f;
  c.reference.speed_ref = 10.0f;
  EXPECT_NEAR(run(c, enabled(0.0f, 0.0f)).speed_ref, 9.95f, 1e-5f);
}

TEST(KivSpeedReference, ReverseSwapsAccelerationAndDecelerationLimits) {
  struct Case {
    float gear;
    float speed_ref0;
    float cmd;
    float speed_ref;
  };
  // accel limit 2, decel limit 4.
  const Case cases[] = {
      {2, -2.0f, -7.0f, -2.04f},  // speeding up backwards: limited by the acceleration limit
      {2, -2.0f, 0.0f, -1.92f},   // slowing down backwards: by the deceleration limit
      {4, 2.0f, 0.0f, 1.92f},     // forwards, for comparison
      {4, 2.0f, 45.0f, 2.04f},
  };
  for (const Case& k : cases) {
    Ctl c = cd4();
    c.reference.speed_ref = k.speed_ref0;
    In in = enabled(k.cmd, 0.0f, k.gear);
    in.accel_limit = 2.0f;
    in.decel_limit = 4.0f;
    EXPECT_NEAR(run(c, in).speed_ref, k.speed_ref, 1e-5f) << "gear " << k.gear << " cmd " << k.cmd;
  }

  // Behind zero the reported acceleration is the negated state.
  Ctl c = cd4();
  c.reference.speed_ref = -2.0f;
  In in = enabled(0.0f, 0.0f, 2.0f);
  in.decel_limit = 4.0f;
  const Out out = run(c, in);
  EXPECT_NEAR(c.reference.accel_ref, 0.2f, kTol);  // rising, reverse: brake jerk 10
  EXPECT_NEAR(out.accel_ref, -0.2f, kTol);
}

TEST(KivSpeedReference, JerkLimitAndRisingRule) {
  struct Case {
    const char* name;
    int mode;
    float gear;
    float accel_ref0;
    float cmd;
    float jerk_throttle;
    float jerk_brake;
    float accel_ref;
  };
  // Limits 3.0 / 6.0, reference speed 0. The step is 0.02 * clamp(10 * (ac - accel_ref0), J).
  const Case cases[] = {
      {"drive, rising: throttle jerk", 0, 4, 0.0f, 45, 1, 2, 0.02f},
      {"drive, falling: brake jerk", 0, 4, 1.0f, 0, 1, 2, 0.96f},
      {"drive, negative reference counts as falling", 0, 4, -1.0f, 45, 1, 2, -0.96f},
      {"neutral, rising: brake jerk", 0, 3, 0.0f, 0.1f, 1, 2, 0.04f},
      {"neutral, falling: throttle jerk", 0, 3, 1.0f, 0, 1, 2, 0.98f},
      {"reverse, falling: throttle jerk", 0, 2, 0.0f, -7, 1, 2, -0.02f},
      {"result clamped to the acceleration limit", 0, 4, 5.0f, 45, 1, 2, 3.0f},
      {"throttle jerk default 1.0", 0, 4, 0.0f, 45, 0, 0, 0.02f},
      {"throttle jerk 0.0009 is default", 0, 4, 0.0f, 45, 0.0009f, 0, 0.02f},
      {"throttle jerk 0.5 raised to 1.0", 0, 4, 0.0f, 45, 0.5f, 0, 0.02f},
      {"throttle jerk 30 lowered to 25", 0, 4, 0.0f, 45, 30, 0, 0.5f},
      {"brake jerk default 10.0", 0, 4, 3.0f, 0, 0, 0, 2.8f},
      {"brake jerk 30 lowered to 25", 0, 4, 3.0f, 0, 0, 30, 2.5f},
      {"brake jerk 0.5 raised to 1.0", 0, 4, 3.0f, 0, 0, 0.5f, 2.98f},
      {"acceleration mode: jerk 0.5 allowed", 1, 4, 0.0f, 3, 0.5f, 0, 0.01f},
      {"acceleration mode: jerk 0.2 raised to 0.5", 1, 4, 0.0f, 3, 0.2f, 0, 0.01f},
      {"acceleration mode: default 1.0", 1, 4, 0.0f, 3, 0, 0, 0.02f},
  };
  for (const Case& k : cases) {
    Ctl c = cd4();
    c.reference.accel_ref = k.accel_ref0;
    In in = enabled(k.cmd, 0.0f, k.gear, k.mode);
    in.accel_limit = 3.0f;
    in.decel_limit = 6.0f;
    in.jerk_throttle = k.jerk_throttle;
    in.jerk_brake = k.jerk_brake;
    run(c, in);
    EXPECT_NEAR(c.reference.accel_ref, k.accel_ref, 1e-5f) << k.name;
  }
}

TEST(KivSpeedReference, AccelerationMode) {
  // The reference speed is the measured speed; the command is limited by the table (1.4285715
  // at 3 m/s) and followed at the default throttle jerk.
  Ctl c = cd4();
  Out out = run(c, enabled(2.0f, 3.0f, 4.0f, 1));
  EXPECT_FLOAT_EQ(out.speed_ref, 3.0f);
  EXPECT_FLOAT_EQ(c.reference.speed_ref, 3.0f);
  EXPECT_NEAR(out.accel_ref, 0.02f, kTol);

  // No swap in reverse: the deceleration limit bounds a negative command. Falling in reverse
  // uses the throttle jerk (1.0); the report negates the state behind zero.
  Ctl d = cd4();
  In in = enabled(-3.0f, 1.0f, 2.0f, 1);
  in.accel_limit = 1.0f;
  in.decel_limit = 2.0f;
  out = run(d, in);
  EXPECT_FLOAT_EQ(out.speed_ref, -1.0f);
  EXPECT_NEAR(d.reference.accel_ref, -0.02f, kTol);
  EXPECT_NEAR(out.accel_ref, 0.02f, kTol);
  for (int i = 0; i < 200; ++i) {
    run(d, in);
  }
  EXPECT_NEAR(d.reference.accel_ref, -2.0f, kTol);

  // The state stays within [-D, A].
  Ctl e = cd4();
  e.reference.accel_ref = 5.0f;
  in = enabled(3.0f, 0.0f, 4.0f, 1);
  in.accel_limit = 1.0f;
  run(e, in);
  EXPECT_FLOAT_EQ(e.reference.accel_ref, 1.0f);
}

TEST(KivSpeedReference, DisabledFollowsMeasurementAndOtherModesReportZero) {
  Ctl c = cd4();
  awake(c, 4.0f, 0.5f);
  c.mode_logic.state = 3;
  In in;
  in.speed = 4.0f;
  in.gear = 4.0f;
  Out out = run(c, in);
  // One predict-correct step from 4.0 / 0.5 with the measurement 4.0: 0.49981824 m/s².
  EXPECT_NEAR(out.accel, 0.49981824f, kTol);
  EXPECT_FLOAT_EQ(c.reference.speed_ref, 4.0f);
  EXPECT_NEAR(c.reference.accel_ref, 0.49981824f, kTol);
  EXPECT_FLOAT_EQ(out.speed_ref, 4.0f);
  EXPECT_NEAR(out.accel_ref, 0.49981824f, kTol);
  EXPECT_EQ(c.mode_logic.state, 0u);

  // Any other mode: the reference state is left alone and zeros are reported.
  Ctl d = cd4();
  d.reference.speed_ref = 3.0f;
  d.reference.accel_ref = 0.5f;
  out = run(d, enabled(2.0f, 3.0f, 4.0f, 2));
  EXPECT_FLOAT_EQ(d.reference.speed_ref, 3.0f);
  EXPECT_FLOAT_EQ(d.reference.accel_ref, 0.5f);
  EXPECT_FLOAT_EQ(out.speed_ref, 0.0f);
  EXPECT_FLOAT_EQ(out.accel_ref, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Mode logic

struct ModeCase {
  explicit ModeCase(const char* n) : name(n) {}
  const char* name;
  int mode = 0;
  bool enable = true;
  std::uint32_t state = 0;
  std::int32_t tc = 0, bc = 0, sc = 0;
  float thr_prev = 0, brk_prev = 0;
  float gear = 4, speed = 0, cmd = 0, sref = 0, aref = 0;
  bool shift = false, park = false, coast = false;
  std::uint32_t next = 0;
  std::int32_t etc = -1, ebc = -1, esc = -1;  // -1: as before the step

  ModeCase m(int v) const {
    auto c = *this;
    c.mode = v;
    return c;
  }
  ModeCase off() const {
    auto c = *this;
    c.enable = false;
    return c;
  }
  ModeCase st(std::uint32_t s, std::int32_t t = 0, std::int32_t b = 0, std::int32_t h = 0) const {
    auto c = *this;
    c.state = s;
    c.tc = t;
    c.bc = b;
    c.sc = h;
    return c;
  }
  ModeCase prev(float t, float b) const {
    auto c = *this;
    c.thr_prev = t;
    c.brk_prev = b;
    return c;
  }
  // Gear, measured speed, command; the reference speed starts at the measured speed.
  ModeCase at(float g, float v, float cm) const {
    auto c = *this;
    c.gear = g;
    c.speed = v;
    c.cmd = cm;
    c.sref = v;
    return c;
  }
  ModeCase ref(float s, float a) const {
    auto c = *this;
    c.sref = s;
    c.aref = a;
    return c;
  }
  ModeCase shifting(bool from_park) const {
    auto c = *this;
    c.shift = true;
    c.park = from_park;
    return c;
  }
  ModeCase coasting() const {
    auto c = *this;
    c.coast = true;
    return c;
  }
  ModeCase expect(std::uint32_t s, std::int32_t t = -1, std::int32_t b = -1,
                  std::int32_t h = -1) const {
    auto c = *this;
    c.next = s;
    c.etc = t;
    c.ebc = b;
    c.esc = h;
    return c;
  }
};

template <class C, class I, class O>
void runModeCase(C& c, const ModeCase& k) {
  c.mode_logic.state = k.state;
  c.mode_logic.throttle_count = k.tc;
  c.mode_logic.brake_count = k.bc;
  c.mode_logic.shift_count = k.sc;
  c.throttle_prev = k.thr_prev;
  c.brake_prev = k.brk_prev;
  c.reference.speed_ref = k.sref;
  c.reference.accel_ref = k.aref;
  I in;
  in.enable = k.enable;
  in.mode = k.mode;
  in.command = k.cmd;
  in.speed = k.speed;
  in.gear = k.gear;
  in.shift_enable = k.shift;
  in.shift_from_park = k.park;
  in.coast = k.coast;
  O out;
  c.update(in, out);
}

TEST(KivSpeedModeLogic, Transitions) {
  // CD4 thresholds: THoff 0.01, BRoff 1.0, BRlow 250.
  const ModeCase cases[] = {
      // Speed mode, state 0 (idle).
      ModeCase("0: small command at rest holds").st(0, 5).at(4, 0, 0.1f).expect(1, 0),
      ModeCase("0: large command drives").at(4, 0, 5).expect(2, 0),
      ModeCase("0: reverse needed holds").at(4, 0, -2).expect(1),
      ModeCase("0: forward needed (neutral) holds").at(3, 0, 2).expect(1),
      ModeCase("0: small command while moving drives").at(4, 3, 0.1f).expect(2),
      ModeCase("0: backwards in reverse drives").at(2, 0, -2).expect(2),
      // State 1 (hold).
      ModeCase("1: park without permission stays").st(1).at(1, 0, 2).shifting(false).expect(1),
      ModeCase("1: park with permission shifts").st(1).at(1, 0, 2).shifting(true).expect(4),
      ModeCase("1: reverse needed shifts").st(1).at(4, 0, -2).shifting(false).expect(4),
      ModeCase("1: right gear, large command drives").st(1).at(4, 0, 2).shifting(false).expect(2),
      ModeCase("1: small command stays").st(1).at(4, 0, 0.2f).shifting(false).expect(1),
      ModeCase("1: no shifting, large command drives").st(1).at(4, 0, 2).expect(2),
      ModeCase("1: no shifting, reverse needed stays").st(1).at(4, 0, -2).expect(1),
      ModeCase("1: too fast to shift stays").st(1).at(4, 0.3f, -2).shifting(false).expect(1),
      // State 2 (throttle).
      ModeCase("2: coast clears the counter").st(2, 5).at(4, 5, 5).coasting().expect(2, 0),
      ModeCase("2: at rest, small command holds").st(2, 4).at(4, 0, 0.1f).expect(1, 0),
      ModeCase("2: at rest, large command stays").st(2, 4).at(4, 0, 5).expect(2, 4),
      ModeCase("2: moving counts").st(2, 3).at(4, 5, 5).expect(2, 4),
      ModeCase("2: count 9 still counts").st(2, 9).prev(0.005f, 0).at(4, 5, 5).expect(2, 10),
      ModeCase("2: throttle below THoff brakes").st(2, 10).prev(0.005f, 0).at(4, 5, 5).expect(3, 0),
      ModeCase("2: light throttle, falling reference brakes")
          .st(2, 10)
          .prev(0.05f, 0)
          .at(4, 5, 0)
          .ref(5, -1.0f)
          .expect(3, 0),
      ModeCase("2: throttle above 0.07 stays")
          .st(2, 10)
          .prev(0.08f, 0)
          .at(4, 5, 0)
          .ref(5, -1.0f)
          .expect(2, 10),
      ModeCase("2: light throttle, steady reference stays")
          .st(2, 10)
          .prev(0.05f, 0)
          .at(4, 5, 5)
          .expect(2, 10),
      // State 3 (brake).
      ModeCase("3: coast drives").st(3, 0, 5).at(4, 5, 5).coasting().expect(2, -1, 0),
      ModeCase("3: at rest, small command holds").st(3, 0, 4).at(4, 0, 0).expect(1, -1, 0),
      ModeCase("3: moving counts").st(3, 0, 3).prev(0, 500).at(4, 5, 5).expect(3, -1, 4),
      ModeCase("3: brake below BRoff drives")
          .st(3, 0, 10)
          .prev(0, 0.5f)
          .at(4, 5, 5)
          .expect(2, -1, 0),
      ModeCase("3: low brake, rising reference drives")
          .st(3, 0, 10)
          .prev(0, 100)
          .at(4, 5, 10)
          .ref(5, 1.0f)
          .expect(2, -1, 0),
      ModeCase("3: low brake, steady reference stays")
          .st(3, 0, 10)
          .prev(0, 100)
          .at(4, 5, 5)
          .expect(3, -1, 10),
      ModeCase("3: rising reference, brake above BRlow stays")
          .st(3, 0, 10)
          .prev(0, 300)
          .at(4, 5, 10)
          .ref(5, 1.0f)
          .expect(3, -1, 10),
      // Shifting.
      ModeCase("4: waits").st(4).at(4, 0, 2).expect(4, -1, -1, 1),
      ModeCase("4: then drive").st(4, 0, 0, 20).at(1, 0, 2).expect(5, -1, -1, 0),
      ModeCase("4: then reverse").st(4, 0, 0, 20).at(4, 0, -2).expect(6, -1, -1, 0),
      ModeCase("5: waits for drive").st(5).at(1, 0, 2).expect(5),
      ModeCase("5: drive reached holds").st(5).at(4, 0, 2).expect(1),
      ModeCase("5: low counts as drive").st(5).at(5, 0, 2).expect(1),
      ModeCase("6: waits for reverse").st(6).at(4, 0, -2).expect(6),
      ModeCase("6: reverse reached holds").st(6).at(2, 0, -2).expect(1),
      // Acceleration mode.
      ModeCase("a0: stopping holds").m(1).at(4, 0, -1).expect(1),
      ModeCase("a0: decelerating while moving drives").m(1).at(4, 2, -1).expect(2),
      ModeCase("a0: zero drives").m(1).at(4, 0, 0).expect(2),
      ModeCase("a1: positive drives").m(1).st(1).at(4, 0, 0.5f).expect(2),
      ModeCase("a1: zero stays").m(1).st(1).at(4, 0, 0).expect(1),
      ModeCase("a2: stopping holds").m(1).st(2, 5).at(4, 0.2f, -1).expect(1, 0),
      ModeCase("a2: coast clears the counter").m(1).st(2, 5).at(4, 5, 0).coasting().expect(2, 0),
      ModeCase("a2: throttle below THoff brakes")
          .m(1)
          .st(2, 10)
          .prev(0.005f, 0)
          .at(4, 5, 0)
          .expect(3, 0),
      ModeCase("a3: coast drives").m(1).st(3, 0, 5).at(4, 5, 0).coasting().expect(2, -1, 0),
      ModeCase("a3: stopping holds").m(1).st(3, 0, 5).at(4, 0.2f, -1).expect(1, -1, 0),
      ModeCase("a3: brake below BRoff drives")
          .m(1)
          .st(3, 0, 10)
          .prev(0, 0.5f)
          .at(4, 5, 0)
          .expect(2, -1, 0),
      ModeCase("a4: shift wait as in speed mode")
          .m(1)
          .st(4, 0, 0, 20)
          .at(4, 0, -2)
          .expect(6, -1, -1, 0),
      // Other modes follow the acceleration-mode table.
      ModeCase("other mode: stopping holds").m(7).at(4, 0, -1).expect(1),
      // Disabled: idle, throttle counter cleared, the other counters kept.
      ModeCase("disabled").off().st(3, 5, 7, 3).at(4, 5, 5).expect(0, 0, 7, 3),
      ModeCase("disabled, other mode").m(7).off().st(3).at(4, 5, 5).expect(0, 0),
  };
  for (const ModeCase& k : cases) {
    Ctl c = cd4();
    runModeCase<Ctl, In, Out>(c, k);
    EXPECT_EQ(c.mode_logic.state, k.next) << k.name;
    EXPECT_EQ(c.mode_logic.throttle_count, k.etc < 0 ? k.tc : k.etc) << k.name;
    EXPECT_EQ(c.mode_logic.brake_count, k.ebc < 0 ? k.bc : k.ebc) << k.name;
    EXPECT_EQ(c.mode_logic.shift_count, k.esc < 0 ? k.sc : k.esc) << k.name;
  }
}

TEST(KivSpeedModeLogic, EarliestHandOverOnTheEleventhMovingStep) {
  Ctl c = cd4();
  awake(c, 5.0f, 0.0f);
  c.mode_logic.state = 2;
  c.reference.speed_ref = 5.0f;
  In in = enabled(5.0f, 5.0f);
  for (int step = 1; step <= 11; ++step) {
    c.throttle_prev = 0.005f;  // below THoff throughout
    run(c, in);
    EXPECT_EQ(c.mode_logic.state, step < 11 ? 2u : 3u) << step;
  }
}

TEST(KivSpeedModeLogic, ShiftSequenceOutOfPark) {
  Ctl c = cd4();
  In in = enabled(2.0f, 0.0f, 1.0f);
  in.shift_enable = true;
  in.shift_from_park = true;
  int step = 0;
  auto next = [&] {
    ++step;
    return run(c, in);
  };

  Out out = next();  // idle -> hold; nothing applied yet
  EXPECT_EQ(c.mode_logic.state, 1u);
  EXPECT_FLOAT_EQ(out.brake_torque, 0.0f);

  out = next();  // hold -> shift wait, standstill torque applied
  EXPECT_EQ(c.mode_logic.state, 4u);
  EXPECT_FLOAT_EQ(out.brake_torque, 700.0f);
  EXPECT_EQ(out.gear, 0);

  int wait_steps = 0;
  while (c.mode_logic.state == 4u && wait_steps < 100) {
    out = next();
    ++wait_steps;
    EXPECT_FLOAT_EQ(out.brake_torque, 700.0f);
    EXPECT_EQ(out.gear, 0);
  }
  EXPECT_EQ(wait_steps, 21);  // the counter runs 0..20; the step that finds 20 moves on
  EXPECT_EQ(c.mode_logic.state, 5u);
  EXPECT_EQ(c.mode_logic.shift_count, 0);

  for (int i = 0; i < 3; ++i) {  // the gear has not changed yet: keep asking for drive
    out = next();
    EXPECT_EQ(out.gear, 4);
    EXPECT_FLOAT_EQ(out.brake_torque, 700.0f);
    EXPECT_EQ(c.mode_logic.state, 5u);
  }
  in.gear = 4.0f;
  out = next();  // drive reached: still requesting this step, then hold
  EXPECT_EQ(out.gear, 4);
  EXPECT_EQ(c.mode_logic.state, 1u);
  out = next();  // hold in drive with |c| > 0.3 -> throttle
  EXPECT_EQ(out.gear, 0);
  EXPECT_EQ(c.mode_logic.state, 2u);
  out = next();
  EXPECT_GT(out.throttle, 0.0f);
  EXPECT_FLOAT_EQ(out.brake_torque, 0.0f);
  EXPECT_EQ(step, 2 + 21 + 3 + 3);
}

TEST(KivSpeedModeLogic, CoastReleasesTheBrakeAtOnce) {
  Ctl c = cd4();
  awake(c, 5.0f, -1.0f);
  c.mode_logic.state = 3;
  c.reference.speed_ref = 5.0f;
  In in = enabled(0.0f, 5.0f);
  Out out = run(c, in);
  EXPECT_GT(out.brake_torque, 0.0f);

  in.coast = true;
  out = run(c, in);  // brake off, throttle in standby, -> throttle state
  EXPECT_FLOAT_EQ(out.brake_torque, 0.0f);
  EXPECT_FLOAT_EQ(out.throttle, 0.0f);
  EXPECT_FLOAT_EQ(c.brake.b_int, 0.0f);
  EXPECT_EQ(c.mode_logic.state, 2u);
  for (int i = 0; i < 50; ++i) {  // never brakes while coasting
    out = run(c, in);
    EXPECT_EQ(c.mode_logic.state, 2u);
    EXPECT_FLOAT_EQ(out.brake_torque, 0.0f);
  }
}

// ---------------------------------------------------------------------------------------------
// Throttle controller

// Throttle state 2, speed mode, 5 m/s measured, estimator at 0.5 m/s², reference 5.0 / 0.5,
// command 6: ar = 0.52, sr = 5.03, at = 0.535, acc = 0.49981824.
Ctl throttleScenario(float theta1, float theta2, float theta3, float s_int) {
  Ctl c = cd4();
  awake(c, 5.0f, 0.5f);
  c.mode_logic.state = 2;
  c.reference.speed_ref = 5.0f;
  c.reference.accel_ref = 0.5f;
  c.throttle.a_filt = 0.4f;
  c.throttle.theta1 = theta1;
  c.throttle.theta2 = theta2;
  c.throttle.theta3 = theta3;
  c.throttle.s_int = s_int;
  return c;
}

TEST(KivSpeedThrottle, ActiveStepAdaptsWhenNotSaturated) {
  Ctl c = throttleScenario(0.2f, 0.1f, 0.5f, 0.3f);
  const Out out = run(c, enabled(6.0f, 5.0f));
  EXPECT_NEAR(out.accel, 0.49981824f, kTol);
  EXPECT_NEAR(c.throttle.term1, 0.09996365f, kTol);
  EXPECT_NEAR(c.throttle.term2, 0.0535f, kTol);
  EXPECT_NEAR(c.throttle.term3, 0.15f, kTol);
  EXPECT_NEAR(out.throttle, 0.30346367f, kTol);
  EXPECT_NEAR(c.throttle_prev, 0.30346367f, kTol);
  EXPECT_NEAR(c.throttle.a_filt, 0.409f, kTol);
  EXPECT_NEAR(c.throttle.theta1, 0.19995843f, kTol);
  EXPECT_NEAR(c.throttle.theta2, 0.0999733f, kTol);
  EXPECT_NEAR(c.throttle.theta3, 0.49997255f, kTol);
  EXPECT_NEAR(c.throttle.s_int, 0.29800364f, kTol);
}

TEST(KivSpeedThrottle, GainsFrozenWhenSaturated) {
  struct Case {
    const char* name;
    float theta1, theta2, theta3, s_int;
    float throttle;
    float throttle_prev;
  };
  const Case cases[] = {
      {"full throttle", 0.2f, 0.1f, 2.0f, 2.0f, 1.0f, 1.0f},
      // -0.05 is passed on to the mode logic, but the pedal gets 0.
      {"below 0.001", 0.0f, 0.0f, 0.1f, -0.5f, 0.0f, -0.05f},
      {"lower bound -0.1", 0.0f, 0.0f, 2.0f, -2.0f, 0.0f, -0.1f},
  };
  for (const Case& k : cases) {
    Ctl c = throttleScenario(k.theta1, k.theta2, k.theta3, k.s_int);
    const Out out = run(c, enabled(6.0f, 5.0f));
    EXPECT_FLOAT_EQ(out.throttle, k.throttle) << k.name;
    EXPECT_NEAR(c.throttle_prev, k.throttle_prev, kTol) << k.name;
    EXPECT_FLOAT_EQ(c.throttle.theta1, k.theta1) << k.name;
    EXPECT_FLOAT_EQ(c.throttle.theta2, k.theta2) << k.name;
    EXPECT_FLOAT_EQ(c.throttle.theta3, k.theta3) << k.name;
    EXPECT_FLOAT_EQ(c.throttle.s_int, k.s_int) << k.name;
    EXPECT_NEAR(c.throttle.a_filt, 0.409f, kTol) << k.name;  // the filter runs regardless
  }
}

TEST(KivSpeedThrottle, StandbyAndOffStates) {
  // Standby (brake state): the filter takes the reference, gains kept, no throttle.
  Ctl c = throttleScenario(0.2f, 0.1f, 0.5f, 0.3f);
  c.mode_logic.state = 3;
  Out out = run(c, enabled(6.0f, 5.0f));
  EXPECT_FLOAT_EQ(out.throttle, 0.0f);
  EXPECT_NEAR(out.accel_ref, 0.52f, kTol);
  EXPECT_NEAR(c.throttle.a_filt, 0.52f, kTol);
  EXPECT_FLOAT_EQ(c.throttle.theta1, 0.2f);
  EXPECT_FLOAT_EQ(c.throttle.s_int, 0.3f);

  // Off (hold): gains and integral back to their initial values (CD4 integral 0.25).
  c.mode_logic.state = 1;
  out = run(c, enabled(6.0f, 5.0f));
  EXPECT_FLOAT_EQ(out.throttle, 0.0f);
  EXPECT_FLOAT_EQ(c.throttle.a_filt, 0.0f);
  EXPECT_FLOAT_EQ(c.throttle.theta1, 0.0f);
  EXPECT_FLOAT_EQ(c.throttle.theta2, 0.06f);
  EXPECT_FLOAT_EQ(c.throttle.theta3, 0.075f);
  EXPECT_FLOAT_EQ(c.throttle.s_int, 0.25f);
  EXPECT_FLOAT_EQ(c.throttle.term1, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Brake controller

TEST(KivSpeedBrake, SpeedOffsetTable) {
  struct Case {
    float speed;
    float offset;
  };
  const Case cases[] = {{0.0f, 0.3f},      {0.9f, 0.3f},          {1.565f, 0.15f}, {2.23f, 0.0f},
                        {4.4675f, -0.05f}, {5.0f, -0.061899446f}, {6.705f, -0.1f}, {7.8525f, -0.2f},
                        {9.0f, -0.3f},     {12.0f, -0.3f}};
  for (const Case& k : cases) {
    EXPECT_NEAR(Ctl::brakeSpeedOffset(k.speed), k.offset, kTol) << k.speed;
  }
  // Bit-exact with the segment's own slope, -0.2 / 2.295 (float arithmetic): interpolating
  // between the float points instead gives -0.2912853956 here.
  EXPECT_EQ(Ctl::brakeSpeedOffset(8.9f), -0.29128536581993103f);
}

// Brake state 3, speed mode, 5 m/s, reference 5.0 / -1.0, command 0: ar = -1.1, sr = 4.97,
// a_brake = -1.16.
template <class C>
void brakeScenario(C& c, float a_est, float b_int) {
  awake(c, 5.0f, a_est);
  c.mode_logic.state = 3;
  c.reference.speed_ref = 5.0f;
  c.reference.accel_ref = -1.0f;
  c.brake.b_int = b_int;
}

TEST(KivSpeedBrake, TorqueForm) {
  Ctl c = cd4();
  brakeScenario(c, -1.0f, 0.5f);
  const Out out = run(c, enabled(0.0f, 5.0f));
  EXPECT_NEAR(c.brake.a_brake, -1.16f, 1e-5f);
  EXPECT_NEAR(c.brake.torque_ff, 611.32385f, 1e-3f);  // (-1.16 + 0.0619) * 1687 * -0.33
  EXPECT_NEAR(c.brake.torque_fb, -5.3516393f, 1e-4f);
  EXPECT_NEAR(out.brake_torque, 605.9722f, 1e-3f);
  EXPECT_FLOAT_EQ(out.brake_decel, 0.0f);
  EXPECT_NEAR(c.brake_prev, 605.9722f, 1e-3f);  // what the hand-over rule compares
  EXPECT_NEAR(c.brake.b_int, 0.49679273f, kTol);
}

TEST(KivSpeedBrake, IntegratorBoundedAndRunningWhenSaturated) {
  // Estimated -3 m/s² against a target of -1.16: the integral would reach 20.027.
  Ctl c = cd4();
  brakeScenario(c, -3.0f, 19.99f);
  run(c, enabled(0.0f, 5.0f));
  EXPECT_FLOAT_EQ(c.brake.b_int, 20.0f);

  // Error -1.16 from -19.99: -20. A heavy vehicle saturates the torque at 3412 N·m, and the
  // integral still runs.
  Ctl d = cd4();
  d.vehicle_mass = 10000.0f;
  brakeScenario(d, 0.0f, -19.99f);
  const Out out = run(d, enabled(0.0f, 5.0f));
  EXPECT_FLOAT_EQ(out.brake_torque, 3412.0f);
  EXPECT_FLOAT_EQ(d.brake.b_int, -20.0f);
}

// Brake state 3 at the given speed, reference 5.0 / accel_ref0, estimator at -1 m/s².
template <class C, class I, class O>
void decelStep(float accel_ref0, float speed, float cmd, float decel_limit, float expected) {
  C c;
  awake(c, speed, -1.0f);
  c.mode_logic.state = 3;
  c.reference.speed_ref = 5.0f;
  c.reference.accel_ref = accel_ref0;
  I in;
  in.enable = true;
  in.command = cmd;
  in.speed = speed;
  in.gear = 4.0f;
  in.decel_limit = decel_limit;
  O out;
  c.update(in, out);
  EXPECT_FLOAT_EQ(out.brake_torque, 0.0f);
  EXPECT_NEAR(out.brake_decel, expected, 1e-5f);
  EXPECT_NEAR(c.brake_prev, expected, 1e-5f);  // what the hand-over rule compares
}

TEST(KivSpeedBrake, DecelerationForm) {
  struct Case {
    const char* name;
    float accel_ref0;
    float speed;
    float cmd;
    float decel_limit;
    float p5;
    float wk2;
  };
  const Case cases[] = {
      // a_brake = -1.16: requested as it is.
      {"moderate", -1.0f, 5.0f, 0.0f, 0.0f, 1.16f, 1.16f},
      // accel_ref -5.2, sr 4.88, a_brake -5.44 within -(6 + 0.5): capped by Dreq (5.0 / 4.4).
      {"capped by the request limit", -5.0f, 5.0f, 0.0f, 6.0f, 5.0f, 4.4f},
      // ar -1.1, measured 6 against sr 4.97: a_brake -3.16 bounded by -(1.5 + 0.5).
      {"bounded by the default decel", -1.0f, 6.0f, 0.0f, 0.0f, 2.0f, 2.0f},
      // Positive target (1.08): no brake.
      {"positive target", 1.0f, 5.0f, 10.0f, 0.0f, 0.0f, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    decelStep<kiv_ford_p5::kiv::KivSpeedMain, kiv_ford_p5::kiv::InputStruct,
              kiv_ford_p5::kiv::OutputStruct>(k.accel_ref0, k.speed, k.cmd, k.decel_limit, k.p5);
    decelStep<kiv_fca_wk2::kiv::KivSpeedMain, kiv_fca_wk2::kiv::InputStruct,
              kiv_fca_wk2::kiv::OutputStruct>(k.accel_ref0, k.speed, k.cmd, k.decel_limit, k.wk2);
  }
}

TEST(KivSpeedBrake, HoldAndOff) {
  // Hold: exactly the standstill value of the brake form; the integrator cleared.
  Ctl c = cd4();
  c.mode_logic.state = 1;
  c.brake.b_int = 3.0f;
  Out out = run(c, enabled(0.0f, 0.0f));
  EXPECT_FLOAT_EQ(out.brake_torque, 700.0f);
  EXPECT_FLOAT_EQ(out.brake_decel, 0.0f);
  EXPECT_FLOAT_EQ(c.brake_prev, 700.0f);
  EXPECT_FLOAT_EQ(c.brake.b_int, 0.0f);

  kiv_ford_p5::kiv::KivSpeedMain p5;
  p5.standstill_decel = 1.0f;
  p5.mode_logic.state = 1;
  kiv_ford_p5::kiv::InputStruct in;
  in.enable = true;
  in.gear = 4.0f;
  kiv_ford_p5::kiv::OutputStruct p5out;
  p5.update(in, p5out);
  EXPECT_FLOAT_EQ(p5out.brake_decel, 1.0f);
  EXPECT_FLOAT_EQ(p5out.brake_torque, 0.0f);
  EXPECT_FLOAT_EQ(p5.brake_prev, 1.0f);

  // Off (throttle state): no brake, brake_prev 0.
  c.mode_logic.state = 2;
  c.brake_prev = 50.0f;
  out = run(c, enabled(5.0f, 0.0f));
  EXPECT_FLOAT_EQ(out.brake_torque, 0.0f);
  EXPECT_FLOAT_EQ(c.brake_prev, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Per-platform parameters

TEST(KivSpeedPlatforms, ParameterRecords) {
  struct Row {
    const dbwsim::kiv_params::PlatformParams& p;
    const char* name;
    dbwsim::BrakeForm form;
    float thoff, broff, brlow, g1, sinit, ke, alpha, kpb, kib, ib, r, tmax, dreq;
  };
  using dbwsim::BrakeForm;
  const Row rows[] = {
      {dbwsim::kiv_params::kFordCD4, "ford_cd4", BrakeForm::kTorque, 0.01f, 1.0f, 250.0f, 0.05f,
       0.25f, 0.8333333f, 0.0666667f, 8.0f, 35.0f, 20.0f, 0.33f, 3412.0f, 0.0f},
      {dbwsim::kiv_params::kFordP5, "ford_p5", BrakeForm::kDecel, -0.01f, 0.1f, 0.3f, 0.05f, 0.25f,
       0.8333333f, 0.0666667f, 0.0f, 0.0f, 0.0f, 0.4f, 0.0f, 5.0f},
      {dbwsim::kiv_params::kFcaWK2, "fca_wk2", BrakeForm::kDecel, 0.01f, 0.01f, 0.1f, 0.01f, 0.15f,
       0.5f, 0.04f, 0.0f, 0.0f, 0.0f, 0.368f, 0.0f, 4.4f},
      {dbwsim::kiv_params::kFcaRU, "fca_ru", BrakeForm::kTorque, -0.03f, 20.0f, 250.0f, 0.01f,
       0.25f, 0.8333333f, 0.0666667f, 0.0f, 35.0f, 20.0f, 0.368f, 3412.0f, 0.0f},
  };
  for (const Row& w : rows) {
    const dbwsim::kiv_params::SpeedParams& s = w.p.speed;
    SCOPED_TRACE(w.name);
    EXPECT_EQ(std::string(w.p.name), w.name);
    EXPECT_EQ(w.p.brake_form, w.form);
    // The form follows from the deceleration-request limit.
    EXPECT_EQ(s.max_decel_request > 0.001f, w.form == BrakeForm::kDecel);
    EXPECT_FLOAT_EQ(s.throttle_off, w.thoff);
    EXPECT_FLOAT_EQ(s.brake_off, w.broff);
    EXPECT_FLOAT_EQ(s.brake_low, w.brlow);
    EXPECT_FLOAT_EQ(s.gamma1, w.g1);
    EXPECT_FLOAT_EQ(s.s_init, w.sinit);
    EXPECT_NEAR(s.ke, w.ke, 1e-7f);
    EXPECT_NEAR(s.alpha, w.alpha, 1e-7f);
    EXPECT_FLOAT_EQ(s.kpb, w.kpb);
    EXPECT_FLOAT_EQ(s.kib, w.kib);
    EXPECT_FLOAT_EQ(s.ib, w.ib);
    EXPECT_FLOAT_EQ(s.wheel_radius, w.r);
    EXPECT_FLOAT_EQ(s.max_torque, w.tmax);
    EXPECT_FLOAT_EQ(s.max_decel_request, w.dreq);
  }
  // Each copy is bound to its own record.
  EXPECT_EQ(&kiv_ford_cd4::kPlatform, &dbwsim::kiv_params::kFordCD4);
  EXPECT_EQ(&kiv_ford_p5::kPlatform, &dbwsim::kiv_params::kFordP5);
  EXPECT_EQ(&kiv_fca_wk2::kPlatform, &dbwsim::kiv_params::kFcaWK2);
  EXPECT_EQ(&kiv_fca_ru::kPlatform, &dbwsim::kiv_params::kFcaRU);
}

template <class C, class I, class O>
std::uint32_t stateAfter(const ModeCase& k) {
  C c;
  runModeCase<C, I, O>(c, k);
  return c.mode_logic.state;
}

// Parenthesised so that the template's commas survive inside the gtest macros.
#define KIV_STATE_AFTER(ns, k) \
  (stateAfter<ns::kiv::KivSpeedMain, ns::kiv::InputStruct, ns::kiv::OutputStruct>(k))

TEST(KivSpeedPlatforms, HandOverThresholdsDifferPerPlatform) {
  // Throttle 0.005 at count 10: below THoff on CD4 (0.01) and WK2 (0.01), not on P5 (-0.01)
  // and RU (-0.03).
  const ModeCase throttle = ModeCase("throttle").st(2, 10).prev(0.005f, 0).at(4, 5, 5).expect(0);
  EXPECT_EQ(KIV_STATE_AFTER(kiv_ford_cd4, throttle), 3u);
  EXPECT_EQ(KIV_STATE_AFTER(kiv_ford_p5, throttle), 2u);
  EXPECT_EQ(KIV_STATE_AFTER(kiv_fca_wk2, throttle), 3u);
  EXPECT_EQ(KIV_STATE_AFTER(kiv_fca_ru, throttle), 2u);

  // Brake 0.5 at count 10, steady reference: below BRoff on CD4 (1.0) and RU (20), not on
  // P5 (0.1) and WK2 (0.01).
  const ModeCase brake = ModeCase("brake").st(3, 0, 10).prev(0, 0.5f).at(4, 5, 5).expect(0);
  EXPECT_EQ(KIV_STATE_AFTER(kiv_ford_cd4, brake), 2u);
  EXPECT_EQ(KIV_STATE_AFTER(kiv_ford_p5, brake), 3u);
  EXPECT_EQ(KIV_STATE_AFTER(kiv_fca_wk2, brake), 3u);
  EXPECT_EQ(KIV_STATE_AFTER(kiv_fca_ru, brake), 2u);

  // Brake 0.2 with a rising reference: below BRlow on P5 (0.3) only among the
  // deceleration-form platforms (WK2: 0.1).
  const ModeCase low =
      ModeCase("low").st(3, 0, 10).prev(0, 0.2f).at(4, 5, 10).ref(5, 1.0f).expect(0);
  EXPECT_EQ(KIV_STATE_AFTER(kiv_ford_p5, low), 2u);
  EXPECT_EQ(KIV_STATE_AFTER(kiv_fca_wk2, low), 3u);
}

TEST(KivSpeedPlatforms, InitialThrottleIntegral) {
  EXPECT_FLOAT_EQ(kiv_ford_cd4::kiv::KivSpeedMain().throttle.s_int, 0.25f);
  EXPECT_FLOAT_EQ(kiv_fca_wk2::kiv::KivSpeedMain().throttle.s_int, 0.15f);
  EXPECT_TRUE(kiv_ford_p5::kiv::KivSpeedMain().brake.decel_form);
  EXPECT_FALSE(kiv_fca_ru::kiv::KivSpeedMain().brake.decel_form);
}

}  // namespace
}  // namespace gazebo
