// The fast backend behind the Gazebo interfaces: what the joints and links mean, the worlds
// it refuses, and the vehicle's behaviour through the fixture plugin at the edges of its
// model (slopes, full lock at walking pace, hard braking, reverse, other step sizes), where
// useful against the same run on ODE.

#include <gtest/gtest.h>

#include <boost/any.hpp>
#include <cmath>
#include <string>
#include <vector>

#include "harness.hh"

namespace {

using namespace dbwsim_test;
using dbwsim::host::LoadOptions;
using dbwsim::host::PhysicsBackend;

LoadOptions backend(PhysicsBackend b, bool plugins = true) {
  LoadOptions o;
  o.physics = b;
  o.load_plugins = plugins;
  return o;
}
const LoadOptions kFast = backend(PhysicsBackend::kFast);
const LoadOptions kOde = backend(PhysicsBackend::kOde);

/// Command of the fixture plugin's private frame (tests/sim/test_vehicle_plugin.cc).
struct Command {
  bool throttle = false, brake = false, steering = false, boo = false;
  int gear = 0;
  int throttle_pct = 0;
  int brake_nm = 0;
  double steering_rad = 0.0;

  std::vector<can_msgs::msg::Frame> frames() const {
    can_msgs::msg::Frame f;
    f.id = 0x7E0;
    f.dlc = 8;
    f.data[0] = (throttle ? 1 : 0) | (brake ? 2 : 0) | (steering ? 4 : 0) | (boo ? 8 : 0);
    f.data[1] = static_cast<uint8_t>(gear);
    f.data[2] = static_cast<uint8_t>(throttle_pct);
    f.data[3] = static_cast<uint8_t>(brake_nm & 0xFF);
    f.data[4] = static_cast<uint8_t>(brake_nm >> 8);
    const int16_t a = static_cast<int16_t>(std::lround(steering_rad * 1000.0));
    f.data[5] = static_cast<uint8_t>(a & 0xFF);
    f.data[6] = static_cast<uint8_t>((a >> 8) & 0xFF);
    return {f};
  }
};

Command drive(int throttle_pct, int gear = 4) {
  Command c;
  c.gear = gear;
  c.boo = true;
  c.throttle = true;
  c.throttle_pct = throttle_pct;
  return c;
}

Command brake(int nm, int gear = 0) {
  Command c;
  c.gear = gear;
  c.boo = true;
  c.brake = true;
  c.brake_nm = nm;
  return c;
}

const char* const kWheels[4] = {"wheel_rl_joint", "wheel_rr_joint", "wheel_fl_joint",
                                "wheel_fr_joint"};

/// The vehicle world with gravity tilted along +x by `grade` (rise over run), or with
/// another physics step.
std::string worldWith(const std::string& params, double grade = 0.0, double step = 0.001) {
  std::string text = vehicleWorld(params);
  const std::string open = "<world name=\"test\">";
  const double g = 9.81 / std::sqrt(1.0 + grade * grade);
  text.replace(text.find(open), open.size(),
               open + "\n    <gravity>" + std::to_string(g * grade) + " 0 " + std::to_string(-g) +
                   "</gravity>\n    <physics type=\"ode\"><max_step_size>" + std::to_string(step) +
                   "</max_step_size></physics>");
  return text;
}

bool finite(const ignition::math::Vector3d& v) {
  return std::isfinite(v.X()) && std::isfinite(v.Y()) && std::isfinite(v.Z());
}

// ---------------------------------------------------------------------------------------
// The interfaces

TEST(FastPhysics, EffortsAddUpWithinAStepAndAreClearedByIt) {
  // Two efforts in one step move the car as their sum does; the next step without any
  // effort adds no more speed (the car rolls on).
  auto one = Simulation::load(writeFile("flat.sdf", vehicleWorld("")), testPaths(),
                              backend(PhysicsBackend::kFast, false));
  auto two = Simulation::load(writeFile("flat.sdf", vehicleWorld("")), testPaths(),
                              backend(PhysicsBackend::kFast, false));
  for (int i = 0; i < 50; ++i) {
    for (const char* w : kWheels) {
      one->vehicles()[0].model->GetJoint(w)->SetForce(0, 300.0);
      two->vehicles()[0].model->GetJoint(w)->SetForce(0, 100.0);
      two->vehicles()[0].model->GetJoint(w)->SetForce(0, 200.0);
    }
    one->step();
    two->step();
  }
  const auto& a = *one->vehicles()[0].footprint;
  const auto& b = *two->vehicles()[0].footprint;
  EXPECT_DOUBLE_EQ(a.RelativeLinearVel().X(), b.RelativeLinearVel().X());
  // 1200 N·m on 0.33 m wheels for 50 ms: about 0.1 m/s (less what spins up the wheels).
  EXPECT_NEAR(a.RelativeLinearVel().X(), 1200.0 / 0.33 / 1687.0 * 0.05, 0.01);
  const double before = a.RelativeLinearVel().X();
  for (int i = 0; i < 100; ++i) one->step();
  EXPECT_NEAR(a.RelativeLinearVel().X(), before, 1e-3);
  // Wheels roll with the car: spin times radius is the speed.
  EXPECT_NEAR(one->vehicles()[0].model->GetJoint("wheel_rl_joint")->GetVelocity(0) * 0.33, before,
              1e-3);
}

TEST(FastPhysics, SteeringJointsAreVelocityMotorsWithForceLimitsAndStops) {
  auto sim = Simulation::load(writeFile("flat.sdf", vehicleWorld("")), testPaths(),
                              backend(PhysicsBackend::kFast, false));
  auto fl = sim->vehicles()[0].model->GetJoint("steer_fl_joint");
  auto fr = sim->vehicles()[0].model->GetJoint("steer_fr_joint");
  EXPECT_TRUE(fl->SetParam("fmax", 0, 99999.0));
  EXPECT_TRUE(fl->SetParam("vel", 0, 1.0));
  EXPECT_FALSE(fl->SetParam("no_such_key", 0, 1.0));
  EXPECT_FALSE(fl->SetParam("vel", 1, 1.0));
  for (int i = 0; i < 100; ++i) sim->step();
  EXPECT_NEAR(fl->GetVelocity(0), 1.0, 1e-9);
  EXPECT_NEAR(fl->Position(0), 0.1, 1e-9);
  EXPECT_EQ(fr->Position(0), 0.0);  // without a motor nothing turns it

  // The stop at 0.8 rad holds against the motor.
  fl->SetParam("vel", 0, 5.0);
  for (int i = 0; i < 1000; ++i) sim->step();
  EXPECT_DOUBLE_EQ(fl->Position(0), 0.8);
  EXPECT_EQ(fl->GetVelocity(0), 0.0);

  // A small force limit only slowly changes the rate: knuckle and wheel have about 0.7 kg·m²
  // about the steering axis, so 7 N·m for 1 ms adds about 0.01 rad/s.
  fr->SetParam("fmax", 0, 7.0);
  fr->SetParam("vel", 0, -1.0);
  sim->step();
  EXPECT_LT(fr->GetVelocity(0), -0.005);
  EXPECT_GT(fr->GetVelocity(0), -0.02);
}

TEST(FastPhysics, LinksAreWhereOdePutsThem) {
  // The same vehicle on both backends: the same link frames at rest, on the ground.
  auto ode = Simulation::load(writeFile("flat.sdf", vehicleWorld("")), testPaths(),
                              backend(PhysicsBackend::kOde, false));
  auto fast = Simulation::load(writeFile("flat.sdf", vehicleWorld("")), testPaths(),
                               backend(PhysicsBackend::kFast, false));
  for (const char* link :
       {"base_footprint", "steer_fl", "steer_fr", "wheel_rl", "wheel_rr", "wheel_fl", "wheel_fr"}) {
    SCOPED_TRACE(link);
    const auto a = ode->vehicles()[0].model->GetLink(link)->WorldPose();
    const auto b = fast->vehicles()[0].model->GetLink(link)->WorldPose();
    EXPECT_NEAR(a.Pos().Distance(b.Pos()), 0.0, 1e-9);
    EXPECT_NEAR(a.Rot().Yaw(), b.Rot().Yaw(), 1e-9);
  }
  EXPECT_EQ(fast->vehicles()[0].model->GetLink()->GetName(), "base_footprint");
  EXPECT_EQ(fast->vehicles()[0].model->GetLink("nowhere"), nullptr);
  EXPECT_EQ(fast->vehicles()[0].model->GetJoint("nowhere"), nullptr);
}

TEST(FastPhysics, WorldsBeyondGroundAndVehiclesAreRefusedByName) {
  struct Case {
    const char* name;
    std::string world;
    const char* message;
  };
  const std::string crate = R"(
    <model name="crate">
      <static>true</static>
      <link name="link"><collision name="box"><geometry><box><size>1 1 1</size></box></geometry>
      </collision></link>
    </model>)";
  const std::string loose = R"(
    <model name="ball"><pose>5 0 1 0 0 0</pose>
      <link name="link"><collision name="s"><geometry><sphere><radius>0.2</radius></sphere>
      </geometry></collision></link>
    </model>)";
  std::string no_ground = vehicleWorld("");
  no_ground.erase(no_ground.find(kGround), std::string(kGround).size());
  auto with = [](const std::string& extra) {
    std::string w = vehicleWorld("");
    w.insert(w.find("<include>"), extra);
    return w;
  };
  const std::vector<Case> cases = {
      {"obstacle", with(crate), "model 'crate' is an obstacle"},
      {"loose body", with(loose), "model 'ball': no joint wheel_rl_joint"},
      {"no ground", no_ground, "needs a ground plane"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = writeFile("refused.sdf", c.world);
    try {
      Simulation::load(path, testPaths(), kFast);
      ADD_FAILURE() << "loaded";
    } catch (const HostError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
      if (c.world != no_ground) {
        EXPECT_NE(what.find("--physics ode"), std::string::npos) << what;
      }
      EXPECT_EQ(what.rfind(path, 0), 0u) << what;  // located in the world file
    }
    // ODE loads every one of them.
    EXPECT_NO_THROW(Simulation::load(path, testPaths(), kOde));
  }
}

// ---------------------------------------------------------------------------------------
// The vehicle through the plugin

TEST(FastVehicle, StandsStillWithoutJitterOnFlatGround) {
  Harness h(vehicleWorld(""), "flat.sdf", kFast);
  const auto start = h.pose();
  h.runFor(5.0);
  EXPECT_EQ(h.pose().Pos(), start.Pos());
  EXPECT_EQ(h.speed(), 0.0);
  EXPECT_EQ(h.yawRate(), 0.0);
  for (const char* w : kWheels) EXPECT_EQ(h.joint(w)->GetVelocity(0), 0.0) << w;
}

// On a 10 % grade PARK and the brake hold only damp the wheels (viscously, as the plugin
// does on every backend): the car creeps at the speed where that damping carries the
// grade, m·g·sin θ·r² / (4·1000) = 0.045 m/s in PARK, and no faster; both backends agree.
TEST(FastVehicle, ParkAndBrakeHoldOnASlopeAsOnOde) {
  struct Case {
    const char* name;
    std::string params;
    Command cmd;
    bool send;
  };
  Command hold = brake(3000, 4);
  const std::vector<Case> cases = {
      {"PARK", "", Command(), false},
      {"brake hold in DRIVE", "<start_gear>4</start_gear>", hold, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double moved[2], speed[2];
    for (int b = 0; b < 2; ++b) {
      Harness h(worldWith(c.params, 0.1), "slope.sdf", b ? kFast : kOde);
      if (c.send) h.send(c.cmd.frames());
      h.runFor(0.5);
      const auto start = h.pose().Pos();
      h.runFor(5.0);
      moved[b] = h.pose().Pos().Distance(start);
      speed[b] = h.speed();
      for (const char* w : kWheels) EXPECT_GE(h.joint(w)->GetVelocity(0), -1e-9);
    }
    EXPECT_LT(moved[1], 0.25);  // 5 s at most 0.045 m/s
    EXPECT_LT(std::fabs(speed[1]), 0.047);
    EXPECT_NEAR(moved[1], moved[0], 0.1 * moved[0] + 0.01);
  }
}

// At full lock and creeping pace the car turns on the kinematic circle, on both backends.
// Its speed is where the creep torque, fading with speed, just carries the rolling
// resistance and the tread scrub (each wheel's tread resists its turning about the
// vertical): a balance so flat that a few per cent of scrub moves it between 0.2 and
// 0.5 m/s, so only the circle is compared with ODE.
TEST(FastVehicle, FullLockAtWalkingPaceTurnsOnTheKinematicCircle) {
  double curvature[2];
  for (int b = 0; b < 2; ++b) {
    Harness h(vehicleWorld("<start_gear>4</start_gear>"), "flat.sdf", b ? kFast : kOde);
    Command c;
    c.steering = true;
    c.steering_rad = 10.0;  // beyond the limit: 8.203 rad at the wheel, 0.554 rad road wheels
    h.send(c.frames());     // in DRIVE, creeping
    h.runFor(8.0);
    EXPECT_GT(h.speed(), 0.1);
    EXPECT_LT(h.speed(), 1.0);
    curvature[b] = h.yawRate() / h.speed();
    for (const char* w : kWheels) EXPECT_GT(h.joint(w)->GetVelocity(0), 0.0) << w;
  }
  const double kinematic = std::tan(8.203047484373348 / 14.8) / 2.85;
  EXPECT_NEAR(curvature[1], kinematic, 0.03 * kinematic);
  EXPECT_NEAR(curvature[1], curvature[0], 0.05 * curvature[0]);
}

TEST(FastVehicle, HardBrakingFrom30MetresPerSecondLocksNoWheelBackwards) {
  Harness h(vehicleWorld(""), "flat.sdf", kFast);
  h.send(drive(100).frames());
  while (h.speed() < 30.0 && h.sim().simTime().Double() < 30.0) h.runFor(0.1);
  ASSERT_GE(h.speed(), 30.0);
  const double x0 = h.pose().Pos().X();
  // 20000 N·m is far beyond what the tyres can carry (about 5500 N·m): the wheels lock.
  h.send(brake(20000).frames());
  double slowest[4] = {1e9, 1e9, 1e9, 1e9};
  for (int i = 0; i < 800 && h.speed() > 0.0; ++i) {
    h.runFor(0.01);
    ASSERT_TRUE(finite(h.pose().Pos()));
    ASSERT_TRUE(std::isfinite(h.speed()));
    for (int w = 0; w < 4; ++w) {
      const double v = h.joint(kWheels[w])->GetVelocity(0);
      ASSERT_TRUE(std::isfinite(v));
      slowest[w] = std::min(slowest[w], v);
    }
  }
  h.runFor(2.0);
  for (int w = 0; w < 4; ++w) EXPECT_GE(slowest[w], -1e-6) << kWheels[w];
  EXPECT_NEAR(h.speed(), 0.0, 0.01);
  // Sliding at the friction limit (mu 1) stops it in no less than v²/(2·g).
  const double distance = h.pose().Pos().X() - x0;
  EXPECT_GT(distance, 30.0 * 30.0 / (2.0 * 9.81) * 0.98);
  EXPECT_LT(distance, 30.0 * 30.0 / (2.0 * 9.81) * 1.3);
}

TEST(FastVehicle, ReverseBacksUpWithWheelsTurningBackwards) {
  double x[2], speed[2];
  for (int b = 0; b < 2; ++b) {
    Harness h(vehicleWorld(""), "flat.sdf", b ? kFast : kOde);
    h.send(drive(20, 2).frames());
    h.runFor(4.0);
    x[b] = h.pose().Pos().X();
    speed[b] = h.speed();
    for (const char* w : kWheels) EXPECT_LT(h.joint(w)->GetVelocity(0), 0.0) << w;
  }
  EXPECT_LT(speed[1], -1.0);
  EXPECT_NEAR(speed[1], speed[0], 0.02 * std::fabs(speed[0]) + 0.1);
  EXPECT_NEAR(x[1], x[0], 0.02 * std::fabs(x[0]) + 0.1);
}

// The same drive at other step sizes: the speed after accelerating, the yaw rate in a
// steady turn (the plugin's steering lag scales with the step, so only once settled) and
// the stop from the brake agree with the 1 ms run; nothing oscillates or diverges.
TEST(FastVehicle, StepSizesFromHalfToFourMillisecondsAgree) {
  struct Result {
    double speed, yaw_rate, turn_speed;
  };
  auto run = [](double step) {
    Harness h(worldWith("", 0.0, step), "steps.sdf", kFast);
    Result r;
    h.send(drive(40).frames());
    h.runFor(4.0);
    r.speed = h.speed();
    Command turn = drive(5);
    turn.steering = true;
    turn.steering_rad = 3.0;
    h.send(turn.frames());
    h.runFor(6.0);
    r.yaw_rate = h.yawRate();
    r.turn_speed = h.speed();
    h.send(brake(4000).frames());
    h.runFor(6.0);
    EXPECT_NEAR(h.speed(), 0.0, 0.01);
    EXPECT_NEAR(h.yawRate(), 0.0, 0.01);
    for (const char* w : kWheels) {
      EXPECT_TRUE(std::isfinite(h.joint(w)->GetVelocity(0)));
      EXPECT_NEAR(h.joint(w)->GetVelocity(0), 0.0, 0.05);
    }
    EXPECT_TRUE(finite(h.pose().Pos()));
    return r;
  };
  const Result ref = run(0.001);
  ASSERT_GT(ref.speed, 5.0);
  ASSERT_GT(ref.yaw_rate, 0.1);
  for (double step : {0.0005, 0.002, 0.004}) {
    SCOPED_TRACE(step);
    const Result r = run(step);
    EXPECT_NEAR(r.speed, ref.speed, 0.01 * ref.speed);
    EXPECT_NEAR(r.turn_speed, ref.turn_speed, 0.02 * ref.turn_speed);
    EXPECT_NEAR(r.yaw_rate, ref.yaw_rate, 0.05 * ref.yaw_rate);
  }
}

}  // namespace
