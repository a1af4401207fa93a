// Drive, brake and gear model: brake ramp and sign band, standstill hold, throttle, creep
// and fade factors, resistance, tilt, the gear state machine and its PARK interlock.
//
// Expected torques were computed once with python3 from the model's constants (Ford CD4:
// 1687 kg, 0.33 m wheel radius); R = 9.81 * 0.01 * 1687 = 165.4947 N·m rolling resistance.

#include <gtest/gtest.h>

#include <can_msgs/msg/frame.hpp>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "plugin_fixture.hh"

namespace dbwsim_test {
namespace {

using ::testing::HasSubstr;

// Wheel joints in the order the plugin hands them effort (rl, rr, fl, fr); the same index picks
// each wheel's speed from SetUp in holds() and in the band test.
const char* const kWheels[] = {"wheel_rl_joint", "wheel_rr_joint", "wheel_fl_joint",
                               "wheel_fr_joint"};
// At rest in DRIVE or LOW with no throttle and no brake, this creep is the whole wheel torque sum,
// because resistance is zero below 0.05 m/s; REVERSE gives its negative.
constexpr double kCreepAtRest = 308.27897729225884;  // 350 * sigmoidIdle(0)

class DriveTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    // Distinct wheel speeds, so that each wheel's hold effort (-1000 * speed) is recognisable.
    joint("wheel_rl_joint").velocity = 0.4;
    joint("wheel_rr_joint").velocity = 0.8;
    joint("wheel_fl_joint").velocity = 1.2;
    joint("wheel_fr_joint").velocity = 1.6;
  }
  // Gear codes go in as raw integers, so tests can also load codes outside the gazebo enum, such
  // as 0 or 9.
  void loadInGear(int gear) { load("<start_gear>" + std::to_string(gear) + "</start_gear>"); }

  // Only enables the throttle and sets the command; the stamp is left alone, so a test must call
  // freshThrottle before each step or the command goes stale after 0.1 s.
  void throttle(double cmd) {
    plugin_->throttle_enable_ = true;
    plugin_->throttle_cmd_ = cmd;
  }
  // As with throttle(): without freshBrake before each step the brake times out and ramps down.
  void brake(double cmd) {
    plugin_->brake_enable_ = true;
    plugin_->brake_cmd_ = cmd;
  }
  /// Number of holds (stopWheels) since `from`: each hands every wheel -1000 times its
  /// speed, which no other term of these tests produces.
  int holds(size_t from) const {
    const double speeds[] = {0.4, 0.8, 1.2, 1.6};
    // -1 marks that no wheel has been counted yet, so the first wheel sets the count and each
    // later wheel must match it; the first wheel's count is returned.
    int n = -1;
    for (int w = 0; w < 4; ++w) {
      int here = 0;
      // On wheel_fr a hold effort is -1000 * 1.6 = -1600. Hold efforts never add to
      // wheel_torque_sum_: the band and tilt tests expect a sum that leaves them out.
      for (double v : efforts(kWheels[w], from)) here += std::fabs(v + 1000.0 * speeds[w]) < 1e-9;
      if (n >= 0) {
        EXPECT_EQ(here, n) << kWheels[w];
      }
      n = here;
    }
    return n;
  }
};

// Each torque[i] is read after step i + 1. The ramp is 12 N·m per 1 ms step, so 83 steps give 996
// and the 84th clamps at 1000 instead of reaching 1008.
TEST_F(DriveTest, BrakeTorqueRampsAt12NmPerStepUpDownAndOnTimeOut) {
  loadInGear(gazebo::GEAR_NEUTRAL);
  brake(1000.0);
  std::vector<double> torque;
  for (int i = 0; i < 90; ++i) {
    step(1, [this] { freshBrake(); });
    torque.push_back(plugin_->brake_torque_);
  }
  EXPECT_DOUBLE_EQ(torque[0], 12.0);
  EXPECT_DOUBLE_EQ(torque[1], 24.0);
  EXPECT_DOUBLE_EQ(torque[82], 996.0);
  EXPECT_DOUBLE_EQ(torque[83], 1000.0);  // step 84
  EXPECT_DOUBLE_EQ(torque[89], 1000.0);
  EXPECT_TRUE(plugin_->brake_active_);

  // Command dropped to zero: down at the same rate, then snapped to zero and inactive.
  plugin_->brake_cmd_ = 0.0;
  step(1, [this] { freshBrake(); });
  // Down: 1000 - 12 = 988. After 82 more steps 988 - 984 = 4, and the next step cannot go to -8,
  // so it snaps to 0 and the brake turns inactive.
  EXPECT_DOUBLE_EQ(plugin_->brake_torque_, 988.0);
  step(82, [this] { freshBrake(); });
  EXPECT_DOUBLE_EQ(plugin_->brake_torque_, 4.0);
  EXPECT_TRUE(plugin_->brake_active_);
  step(1, [this] { freshBrake(); });
  EXPECT_EQ(plugin_->brake_torque_, 0.0);
  EXPECT_FALSE(plugin_->brake_active_);

  // Back to 1000, then the frames stop: held for 0.1 s, then ramped down.
  plugin_->brake_cmd_ = 1000.0;
  // 100 fresh steps are enough to climb from 0 back to 1000, which takes 84.
  step(100, [this] { freshBrake(); });
  ASSERT_DOUBLE_EQ(plugin_->brake_torque_, 1000.0);
  step(99);  // the last stamp is 0.1 s old at the 99th of these steps
  EXPECT_FALSE(plugin_->brake_timeout_);
  EXPECT_DOUBLE_EQ(plugin_->brake_torque_, 1000.0);
  // This is the step at which the stamp is just over 0.1 s old: brake_timeout_ is set and the
  // torque starts down at the same 12 N·m per step.
  step();
  EXPECT_TRUE(plugin_->brake_timeout_);
  EXPECT_DOUBLE_EQ(plugin_->brake_torque_, 988.0);
  // 988 falls to 4 in 82 steps, and the 83rd step snaps it to 0.
  step(83);
  EXPECT_EQ(plugin_->brake_torque_, 0.0);
  EXPECT_FALSE(plugin_->brake_active_);
}

TEST_F(DriveTest, NegativeBrakeCommandActsAsZero) {
  loadInGear(gazebo::GEAR_NEUTRAL);
  brake(-500.0);
  // After five fresh steps the torque is still exactly 0 and the brake inactive, just as a zero
  // command would leave them.
  step(5, [this] { freshBrake(); });
  EXPECT_EQ(plugin_->brake_torque_, 0.0);
  EXPECT_FALSE(plugin_->brake_active_);
}

struct BandCase {
  double speed;
  double torque;  // brake term with brake_torque_ = 1000
  bool held;      // standstill hold below 0.05 m/s
};

// Names each case by its speed in gtest output instead of the raw bytes of the struct.
void PrintTo(const BandCase& c, std::ostream* os) {
  *os << "speed " << c.speed;
}

class BrakeBand : public DriveTest, public ::testing::WithParamInterface<BandCase> {};

TEST_P(BrakeBand, BrakeOpposesMotionAndHoldsAtStandstill) {
  loadInGear(gazebo::GEAR_NEUTRAL);
  brake(1000.0);
  // Torque already equals the command and no timeout is set, so the term depends only on speed_.
  plugin_->brake_torque_ = 1000.0;
  plugin_->brake_timeout_ = false;
  // speed_ is set directly, not through the link, because no world update runs here; only
  // addBrakeForce is called, so the log holds just its efforts.
  plugin_->speed_ = GetParam().speed;
  // Zeroed so that afterwards the sum is exactly this call's brake term.
  plugin_->wheel_torque_sum_ = 0.0;
  plugin_->addBrakeForce(0.001);

  EXPECT_NEAR(plugin_->wheel_torque_sum_, GetParam().torque, 1e-9);
  EXPECT_TRUE(plugin_->brake_active_);
  const double speeds[] = {0.4, 0.8, 1.2, 1.6};
  for (int w = 0; w < 4; ++w) {
    const auto e = efforts(kWheels[w]);
    // A held wheel gets a second effort, the hold, after its quarter of the brake term.
    ASSERT_EQ(e.size(), GetParam().held ? 2u : 1u) << kWheels[w];
    EXPECT_NEAR(e[0], GetParam().torque / 4, 1e-9);
    if (GetParam().held) {
      EXPECT_NEAR(e[1], -1000.0 * speeds[w], 1e-9);
    }
  }
}
INSTANTIATE_TEST_SUITE_P(
    Speeds, BrakeBand,
    ::testing::Values(BandCase{0.03, -300.0, true}, BandCase{-0.03, 300.0, true},
                      BandCase{0.0, 0.0, true}, BandCase{0.049, -490.0, true},
                      BandCase{0.05, -500.0, false}, BandCase{-0.05, 500.0, false},
                      BandCase{0.07, -700.0, false}, BandCase{0.1, -1000.0, false},
                      BandCase{-0.1, 1000.0, false}, BandCase{2.0, -1000.0, false},
                      BandCase{-2.0, 1000.0, false}));

TEST_F(DriveTest, BrakeSuppressesThrottleButNotCreep) {
  loadInGear(gazebo::GEAR_DRIVE);
  plugin_->awaiting_can_ = false;
  setSpeed(0.2);
  throttle(1.0);
  brake(1000.0);
  auto fresh = [this] {
    freshThrottle();
    freshBrake();
  };
  // On the first step the brake has ramped only to 12 N·m, yet the throttle term is already gone;
  // creep and resistance still apply.
  step(1, fresh);
  // -12 (brake) + 350 * sigmoidIdle(0.2) - R - 0.33 * 0.35 * 0.2^2; no throttle.
  EXPECT_NEAR(plugin_->wheel_torque_sum_, 122.85280728482921, 1e-9);

  // Released: the 12 N·m ramp to zero in one step, and the throttle is back in that step.
  plugin_->brake_enable_ = false;
  // Released: 12 - 12 = 0 ends the brake within this step, and the full throttle term is back in
  // the same step.
  step(1, fresh);
  EXPECT_FALSE(plugin_->brake_active_);
  // 3000 * sigmoidForward(0.2) + 350 * sigmoidIdle(0.2) - R - 0.33 * 0.35 * 0.2^2
  EXPECT_NEAR(plugin_->wheel_torque_sum_, 3118.718065763283, 1e-9);
}

// Expected values of the three fade factors at speed v; the rows at 35, -10 and 2 put forward,
// reverse and idle at their midpoint of 0.5.
struct FadeCase {
  double v;
  double forward, reverse, idle;
};

void PrintTo(const FadeCase& c, std::ostream* os) {
  *os << "v " << c.v;
}

// Plain TestWithParam: the factors are static, so no plugin is loaded.
class FadeFactors : public ::testing::TestWithParam<FadeCase> {};

TEST_P(FadeFactors, MatchTheLogisticCurves) {
  const FadeCase& c = GetParam();
  EXPECT_NEAR(TestablePlugin::sigmoidForward(c.v), c.forward, 1e-15);
  EXPECT_NEAR(TestablePlugin::sigmoidReverse(c.v), c.reverse, 1e-15);
  EXPECT_NEAR(TestablePlugin::sigmoidIdle(c.v), c.idle, 1e-15);
}
INSTANTIATE_TEST_SUITE_P(
    Speeds, FadeFactors,
    ::testing::Values(FadeCase{0.0, 0.9947798743064415, 0.9820137900379085, 0.8807970779778824},
                      FadeCase{35.0, 0.5, 0.9999999847700205, 4.6629367034256575e-15},
                      FadeCase{-10.0, 0.9988304897349445, 0.5, 0.9999938558253978},
                      FadeCase{2.0, 0.9929664128450049, 0.9918374288468401, 0.5},
                      FadeCase{-5.0, 0.9975273768433652, 0.8807970779778824, 0.9990889488055994},
                      FadeCase{70.0, 0.005220125693558342, 0.9999999999999873, 0.0}));

struct ThrottleCase {
  const char* name;
  int gear;
  double speed;
  double throttle;
  // false leaves the throttle stamp untouched, so past 0.1 s the throttle times out and only creep
  // remains, as in DriveTimedOut.
  bool fresh;
  double sum;  // wheel torque sum of the step
  // Whether the measured step applies one hold; of these cases only PARK does.
  bool held;
};

void PrintTo(const ThrottleCase& c, std::ostream* os) {
  *os << c.name;
}

class ThrottleAndCreep : public DriveTest, public ::testing::WithParamInterface<ThrottleCase> {};

TEST_P(ThrottleAndCreep, WheelTorqueOfOneStep) {
  const ThrottleCase& c = GetParam();
  loadInGear(c.gear);
  plugin_->awaiting_can_ = false;
  setSpeed(c.speed);
  throttle(c.throttle);
  // Past the first 0.1 s, in which never-set stamps (zero) still count as fresh.
  step(150, [&] {
    if (c.fresh) freshThrottle();
  });
  // Log index taken before the measured step, so holds() counts only that step.
  const size_t from = log_->size();
  step(1, [&] {
    if (c.fresh) freshThrottle();
  });
  EXPECT_NEAR(plugin_->wheel_torque_sum_, c.sum, 1e-9);
  // No gear request is made, so the loaded gear must be unchanged.
  EXPECT_EQ(plugin_->gear_, c.gear);
  EXPECT_EQ(holds(from), c.held ? 1 : 0);
}
// Gear 9 and gear 0 act like NEUTRAL: no throttle, no creep and no hold. Of these cases only PARK
// holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThrottleAndCreep,
    ::testing::Values(
        // 3000 * sigmoidForward(0) + 350 * sigmoidIdle(0); no resistance below 0.05 m/s
        ThrottleCase{"DriveAtRest", gazebo::GEAR_DRIVE, 0.0, 1.0, true, 3292.6186002115833, false},
        ThrottleCase{"LowAtRest", gazebo::GEAR_LOW, 0.0, 1.0, true, 3292.6186002115833, false},
        // 1500 (half faded) + creep 350 * 4.66e-15 - R - 0.33 * 0.35 * 35^2
        ThrottleCase{"DriveAt35", gazebo::GEAR_DRIVE, 35.0, 1.0, true, 1193.0178000000017, false},
        // 0.5 * 3000 * sigmoidForward(10) + 350 * sigmoidIdle(10) - R - 0.33 * 0.35 * 100
        ThrottleCase{"DriveHalfAt10", gazebo::GEAR_DRIVE, 10.0, 0.5, true, 1288.606617680625,
                     false},
        // -3000 * sigmoidReverse(0) - 350 * sigmoidIdle(0)
        ThrottleCase{"ReverseAtRest", gazebo::GEAR_REVERSE, 0.0, 1.0, true, -3254.320347405984,
                     false},
        // -3000 * sigmoidReverse(-5) - 350 * sigmoidIdle(5) + R + 0.33 * 0.35 * 25
        ThrottleCase{"ReverseAtMinus5", gazebo::GEAR_REVERSE, -5.0, 1.0, true, -2490.6080895457953,
                     false},
        ThrottleCase{"DriveTimedOut", gazebo::GEAR_DRIVE, 0.0, 1.0, false, kCreepAtRest, false},
        ThrottleCase{"Neutral", gazebo::GEAR_NEUTRAL, 0.0, 1.0, true, 0.0, false},
        ThrottleCase{"Park", gazebo::GEAR_PARK, 0.0, 1.0, true, 0.0, true},
        ThrottleCase{"UnknownGear9", 9, 0.0, 1.0, true, 0.0, false},
        ThrottleCase{"NoGear", 0, 0.0, 1.0, true, 0.0, false}),
    [](const ::testing::TestParamInfo<ThrottleCase>& info) { return info.param.name; });

// applied is false for |torque| above 100000: exactly 100000 is applied, 100000.5 is not.
struct TorqueCase {
  double torque;
  bool applied;
};

void PrintTo(const TorqueCase& c, std::ostream* os) {
  *os << "torque " << c.torque;
}

class WheelTorque : public DriveTest, public ::testing::WithParamInterface<TorqueCase> {};

TEST_P(WheelTorque, QuarterPerWheelInOrderAndOversizeRequestsIgnored) {
  loadInGear(gazebo::GEAR_NEUTRAL);
  // A nonzero start shows that setWheelTorque adds to the sum and that a refused request leaves it
  // untouched.
  plugin_->wheel_torque_sum_ = 7.0;
  plugin_->setWheelTorque(GetParam().torque);
  if (!GetParam().applied) {
    // A refused request makes no joint call at all, not even a zero effort.
    EXPECT_TRUE(log_->empty());
    EXPECT_EQ(plugin_->wheel_torque_sum_, 7.0);
    return;
  }
  const std::vector<std::string> order = {"wheel_rl_joint.SetForce", "wheel_rr_joint.SetForce",
                                          "wheel_fl_joint.SetForce", "wheel_fr_joint.SetForce"};
  EXPECT_EQ(texts(*log_), order);
  for (const Call& c : *log_) {
    EXPECT_EQ(c.axis, 0u);
    // Exact comparison works because these quarters are exact in binary, e.g. -42 / 4 = -10.5.
    EXPECT_EQ(c.value, GetParam().torque / 4);
  }
  EXPECT_EQ(plugin_->wheel_torque_sum_, 7.0 + GetParam().torque);
}
INSTANTIATE_TEST_SUITE_P(Torques, WheelTorque,
                         ::testing::Values(TorqueCase{150000.0, false},
                                           TorqueCase{-150000.0, false},
                                           TorqueCase{100000.5, false}, TorqueCase{100000.0, true},
                                           TorqueCase{-100000.0, true}, TorqueCase{-42.0, true}));

// Outside the dead band |speed| <= 0.05, rolling is -sign(speed) * 165.4947 and aero is
// -sign(speed) * 0.33 * 0.35 * speed^2, e.g. 10 m/s gives 0.1155 * 100 = 11.55 and 0.051 gives
// 0.1155 * 0.002601 = 0.0003004155.
struct DragCase {
  double speed;
  double rolling;  // first effort on each wheel is rolling / 4, then aero / 4
  double aero;
};

void PrintTo(const DragCase& c, std::ostream* os) {
  *os << "speed " << c.speed;
}

class Resistance : public DriveTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(Resistance, RollingThenAeroOutsideTheDeadBand) {
  // NEUTRAL with no throttle or brake, so resistance is the only term.
  loadInGear(gazebo::GEAR_NEUTRAL);
  setSpeed(GetParam().speed);
  step();
  const double sum = GetParam().rolling + GetParam().aero;
  EXPECT_NEAR(plugin_->wheel_torque_sum_, sum, 1e-9);
  for (const char* w : kWheels) {
    const auto e = efforts(w);
    // Inside the dead band no effort is handed out at all, not even a zero.
    if (sum == 0.0) {
      EXPECT_TRUE(e.empty()) << w;
      continue;
    }
    ASSERT_EQ(e.size(), 2u) << w;
    EXPECT_NEAR(e[0], GetParam().rolling / 4, 1e-9);
    EXPECT_NEAR(e[1], GetParam().aero / 4, 1e-9);
  }
}
INSTANTIATE_TEST_SUITE_P(
    Speeds, Resistance,
    ::testing::Values(DragCase{0.05, 0.0, 0.0}, DragCase{-0.05, 0.0, 0.0}, DragCase{0.0, 0.0, 0.0},
                      DragCase{0.051, -165.4947, -0.0003004155},
                      DragCase{-0.051, 165.4947, 0.0003004155}, DragCase{10.0, -165.4947, -11.55},
                      DragCase{-10.0, 165.4947, 11.55}, DragCase{35.0, -165.4947, -141.4875}));

// With y = 0 the roll angle is 2 * asin(x). A roll or pitch of 0.5 rad counts as tilted, a roll of
// 0.4 rad does not.
struct TiltCase {
  const char* name;
  double w, x, y;  // orientation quaternion (z = 0)
  bool tilted;
};

void PrintTo(const TiltCase& c, std::ostream* os) {
  *os << c.name;
}

class Tilt : public DriveTest, public ::testing::WithParamInterface<TiltCase> {};

TEST_P(Tilt, RolledOrPitchedBodyGetsOnlyDampingAndResistance) {
  const TiltCase& c = GetParam();
  loadInGear(gazebo::GEAR_DRIVE);
  plugin_->awaiting_can_ = false;
  link().pose = ignition::math::Pose3d(ignition::math::Vector3d(0, 0, 0),
                                       ignition::math::Quaterniond(c.w, c.x, c.y, 0.0));
  setSpeed(10.0);
  throttle(1.0);
  brake(1000.0);
  // Set below the command so the ramp shows: 512 after one step when level, left at 500 when
  // tilted.
  plugin_->brake_torque_ = 500.0;
  step(1, [this] {
    freshThrottle();
    freshBrake();
  });
  EXPECT_EQ(plugin_->tilted_, c.tilted);
  if (c.tilted) {
    EXPECT_EQ(plugin_->brake_torque_, 500.0);                            // not ramped
    // When tilted, only the resistance -165.4947 - 11.55 = -177.0447 enters the sum; there is no
    // brake, creep or throttle term, but there is one hold.
    EXPECT_NEAR(plugin_->wheel_torque_sum_, -177.04470000000003, 1e-9);  // -R - 0.33*0.35*100
    EXPECT_EQ(holds(0), 1);
  } else {
    // -512 (brake) + 350 * sigmoidIdle(10) - R - 0.33 * 0.35 * 100; throttle suppressed
    EXPECT_EQ(plugin_->brake_torque_, 512.0);
    // -512 - 177.0447 + creep 0.1174 = -688.9273.
    EXPECT_NEAR(plugin_->wheel_torque_sum_, -688.9273274543368, 1e-9);
    EXPECT_EQ(holds(0), 0);
  }
}
INSTANTIATE_TEST_SUITE_P(
    Poses, Tilt,
    ::testing::Values(
        // roll 0.5 rad: x = sin(0.25); roll 0.4 rad: x = sin(0.2) = 0.1987
        TiltCase{"Roll05", 0.9689124217106447, 0.24740395925452294, 0.0, true},
        TiltCase{"RollMinus05", 0.9689124217106447, -0.24740395925452294, 0.0, true},
        TiltCase{"Pitch05", 0.9689124217106447, 0.0, 0.24740395925452294, true},
        TiltCase{"Roll04", 0.9800665778412416, 0.19866933079506122, 0.0, false},
        TiltCase{"Level", 1.0, 0.0, 0.0, false}),
    [](const ::testing::TestParamInfo<TiltCase>& info) { return info.param.name; });

// boo is copied into brake_boo_, which must be true to leave PARK. fresh false stamps the request
// 0.1 s before the latest step, and the plugin then ignores it as stale.
struct GearCase {
  const char* name;
  int from;
  int request;
  bool boo;
  bool fresh;
  double speed;
  int result;
};

void PrintTo(const GearCase& c, std::ostream* os) {
  *os << c.name;
}

class GearShift : public DriveTest, public ::testing::WithParamInterface<GearCase> {};

TEST_P(GearShift, FreshRequestShiftsAtOnceExceptOutOfParkWithoutBrake) {
  const GearCase& c = GetParam();
  loadInGear(c.from);
  plugin_->awaiting_can_ = false;
  setSpeed(c.speed);
  step(150);  // never-set stamps (zero) count as fresh during the first 0.1 s
  // Any nonzero code is taken as it is (7 in AnyNonZeroCode); 0 is ignored and the gear stays.
  plugin_->gear_cmd_ = static_cast<uint8_t>(c.request);
  plugin_->brake_boo_ = c.boo;
  plugin_->gear_cmd_stamp_ = c.fresh ? plugin_->sim_time_ : plugin_->sim_time_ - Time(0, 100000000);
  testing::internal::CaptureStderr();  // a refusal may warn; the throttling is tested apart
  step();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(plugin_->gear_, c.result);
  step(200);  // the request goes stale; the gear keeps its value
  EXPECT_EQ(plugin_->gear_, c.result);
}
// DriveToReverseMoving and DriveToParkMoving show that 10 m/s does not block a shift.
INSTANTIATE_TEST_SUITE_P(
    Cases, GearShift,
    ::testing::Values(GearCase{"ParkToDriveRefused", gazebo::GEAR_PARK, gazebo::GEAR_DRIVE, false,
                               true, 0.0, gazebo::GEAR_PARK},
                      GearCase{"ParkToNeutralRefused", gazebo::GEAR_PARK, gazebo::GEAR_NEUTRAL,
                               false, true, 0.0, gazebo::GEAR_PARK},
                      GearCase{"ParkToDriveWithBrake", gazebo::GEAR_PARK, gazebo::GEAR_DRIVE, true,
                               true, 0.0, gazebo::GEAR_DRIVE},
                      GearCase{"DriveToReverseMoving", gazebo::GEAR_DRIVE, gazebo::GEAR_REVERSE,
                               false, true, 10.0, gazebo::GEAR_REVERSE},
                      GearCase{"DriveToParkMoving", gazebo::GEAR_DRIVE, gazebo::GEAR_PARK, false,
                               true, 10.0, gazebo::GEAR_PARK},
                      GearCase{"NeutralToLow", gazebo::GEAR_NEUTRAL, gazebo::GEAR_LOW, false, true,
                               0.0, gazebo::GEAR_LOW},
                      GearCase{"AnyNonZeroCode", gazebo::GEAR_DRIVE, 7, false, true, 0.0, 7},
                      GearCase{"ZeroRequest", gazebo::GEAR_DRIVE, 0, true, true, 0.0,
                               gazebo::GEAR_DRIVE},
                      GearCase{"StaleRequest", gazebo::GEAR_NEUTRAL, gazebo::GEAR_DRIVE, true,
                               false, 0.0, gazebo::GEAR_NEUTRAL}),
    [](const ::testing::TestParamInfo<GearCase>& info) { return info.param.name; });

// The throttle sees the gear held before the step's request; the creep the gear after it.
TEST_F(DriveTest, ShiftReachesTheThrottleOneStepLater) {
  loadInGear(gazebo::GEAR_NEUTRAL);
  plugin_->awaiting_can_ = false;
  throttle(1.0);
  auto fresh = [this] {
    freshThrottle();
    freshGear();
  };
  plugin_->gear_cmd_ = gazebo::GEAR_DRIVE;
  step(1, fresh);
  EXPECT_EQ(plugin_->gear_, gazebo::GEAR_DRIVE);
  // On the first step the gear becomes DRIVE and creep sees it, but the throttle still saw
  // NEUTRAL, so the sum is creep alone, 308.28.
  EXPECT_NEAR(plugin_->wheel_torque_sum_, kCreepAtRest, 1e-9);
  step(1, fresh);
  // 2984.3396 throttle + 308.2790 creep = 3292.6186.
  EXPECT_NEAR(plugin_->wheel_torque_sum_, 3292.6186002115833, 1e-9);

  plugin_->gear_cmd_ = gazebo::GEAR_NEUTRAL;
  step(1, fresh);
  // Back to NEUTRAL: creep stops at once, while the throttle still sees DRIVE for this step.
  EXPECT_EQ(plugin_->gear_, gazebo::GEAR_NEUTRAL);
  EXPECT_NEAR(plugin_->wheel_torque_sum_, 2984.3396229193245, 1e-9);  // 3000 * sigmoidForward(0)
  step(1, fresh);
  // One step later both terms are gone.
  EXPECT_EQ(plugin_->wheel_torque_sum_, 0.0);
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Each search restarts one past the last hit, so every occurrence is counted, overlapping ones
  // included.
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// One warning per 500 ms of the (simulated) node clock while the refused request keeps
// coming. The throttle state lives for the whole process, so this test runs at a time no
// other test reaches.
TEST_F(DriveTest, RefusedShiftOutOfParkWarnsAtMostEvery500ms) {
  loadInGear(gazebo::GEAR_PARK);
  // At 1 ms per step this is 100000 s, far past any time that other tests reach through step().
  const int64_t base = 100000000;  // step number of t = 100000 s
  // stepAt leaves step_ alone, so the clock jumps straight here; this update sets sim_time_, so
  // the freshGear before each later step stamps the request with the previous step's time.
  stepAt(stepTime(base - 1));
  plugin_->gear_cmd_ = gazebo::GEAR_DRIVE;
  int left_park = 0;
  testing::internal::CaptureStderr();
  // 1200 steps span 1.2 s, which allows warnings at +0, +0.5 and +1.0 s.
  for (int64_t k = 0; k < 1200; ++k) {
    freshGear();
    stepAt(stepTime(base + k));
    if (plugin_->gear_ != gazebo::GEAR_PARK) ++left_park;
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(left_park, 0);
  const std::string warning = "Brakes must be pressed to shift out of park";
  EXPECT_EQ(occurrences(err, warning), 3u) << err;  // at +0, +0.5 and +1.0 s
  EXPECT_THAT(err, HasSubstr("[WARN]"));
  EXPECT_THAT(err, HasSubstr("[dbw]: " + warning));

  testing::internal::CaptureStderr();
  // With brake_boo_ set, the same request is accepted at once and produces no further warning.
  plugin_->brake_boo_ = true;
  freshGear();
  stepAt(stepTime(base + 1200));
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(plugin_->gear_, gazebo::GEAR_DRIVE);
  EXPECT_EQ(occurrences(err, warning), 0u);
}

// held_before and held_after record whether the measured step applies one hold.
struct HoldCase {
  const char* name;
  int gear;
  double before;  // wheel torque sum before any command frame
  bool held_before;
  double after;  // after the first frame
  bool held_after;
};

void PrintTo(const HoldCase& c, std::ostream* os) {
  *os << c.name;
}

class FirstFrame : public DriveTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(FirstFrame, DriveAndLowHoldUntilTheFirstCommandFrame) {
  const HoldCase& c = GetParam();
  loadInGear(c.gear);
  // Two steps first, then one measured step whose efforts alone are counted.
  step(2);
  size_t from = log_->size();
  step();
  EXPECT_NEAR(plugin_->wheel_torque_sum_, c.before, 1e-9);
  EXPECT_EQ(holds(from), c.held_before ? 1 : 0);

  // A separate node publishes on the bus topic the plugin listens to; flushExecutor delivers the
  // frame before the next step.
  auto node = std::make_shared<rclcpp::Node>("probe");
  auto can = node->create_publisher<can_msgs::msg::Frame>("/can_bus_dbw/can_tx", 10);
  can_msgs::msg::Frame frame;
  frame.id = 0x7ff;  // no command the base knows: any frame counts
  can->publish(frame);
  dbwsim_compat::flushExecutor();
  from = log_->size();
  step();
  // Any frame clears awaiting_can_, and from then on DRIVE and LOW creep as usual.
  EXPECT_FALSE(plugin_->awaiting_can_);
  EXPECT_NEAR(plugin_->wheel_torque_sum_, c.after, 1e-9);
  EXPECT_EQ(holds(from), c.held_after ? 1 : 0);
}
// Before the first frame, DRIVE and LOW hold with a sum of 0, REVERSE creeps at -308.28 without a
// hold, and PARK holds both before and after the frame.
INSTANTIATE_TEST_SUITE_P(
    Gears, FirstFrame,
    ::testing::Values(HoldCase{"Drive", gazebo::GEAR_DRIVE, 0.0, true, kCreepAtRest, false},
                      HoldCase{"Low", gazebo::GEAR_LOW, 0.0, true, kCreepAtRest, false},
                      HoldCase{"Reverse", gazebo::GEAR_REVERSE, -kCreepAtRest, false, -kCreepAtRest,
                               false},
                      HoldCase{"Park", gazebo::GEAR_PARK, 0.0, true, 0.0, true}),
    [](const ::testing::TestParamInfo<HoldCase>& info) { return info.param.name; });

}  // namespace
}  // namespace dbwsim_test
