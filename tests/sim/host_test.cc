// Integration tests of the embedded host: worlds run headless through the real SDF loading,
// ODE and plugin loading, driven by the test fixture plugin (test_vehicle_plugin.cc).
//
// Expected values were worked out by hand or with a few lines of Python (a point-mass model
// of the car: m = 1687 kg plus the wheels' rotational inertia 4·I/r² = 40 kg; torques as
// the drive model states them); the physics only has to agree within the stated bounds.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "harness.hh"

namespace {

using namespace dbwsim_test;

/// Command of the fixture plugin's private frame.
struct Command {
  bool throttle = false, brake = false, steering = false, boo = false;
  int gear = 0;
  int throttle_pct = 0;
  int brake_nm = 0;
  double steering_rad = 0.0;

  can_msgs::msg::Frame frame() const {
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
    f.data[7] = 0;
    return f;
  }
};

std::vector<can_msgs::msg::Frame> frames(const Command& c) {
  return {c.frame()};
}

Command drive(int throttle_pct) {
  Command c;
  c.gear = 4;
  c.boo = true;
  c.throttle = true;
  c.throttle_pct = throttle_pct;
  return c;
}

// ---------------------------------------------------------------------------------------
// Vehicle behaviour through the plugin

TEST(HostVehicle, ParkHoldsAndRefusesToShiftWithoutBrake) {
  Harness h(vehicleWorld(""));
  h.runFor(1.0);  // settle on the suspension-less contacts
  const auto start = h.pose().Pos();
  EXPECT_NEAR(start.Z(), 0.0, 0.01);  // base_footprint is on the ground
  // DRIVE without the brake pedal is refused; the throttle does nothing in PARK.
  Command c = drive(80);
  c.boo = false;
  h.send(frames(c));
  h.runFor(2.0);
  EXPECT_LT(h.pose().Pos().Distance(start), 0.005);
  EXPECT_LT(std::fabs(h.speed()), 0.01);
}

// On a 5° slope (gravity tilted along +x) PARK only damps the wheels (1000 N·m per rad/s
// each): the car creeps down at m·g·sin 5°·r²/(4·1000) = 0.039 m/s, about 0.1 m in 3 s,
// while in NEUTRAL it rolls away (at most 0.835 m/s², 3.8 m in 3 s, less what the drive
// line and the tyres take).
TEST(HostVehicle, ParkHoldsOnASlopeWhereNeutralRollsAway) {
  double moved[2] = {0.0, 0.0};
  for (int gear : {1, 3}) {
    std::string text = vehicleWorld("<start_gear>" + std::to_string(gear) + "</start_gear>");
    const std::string open = "<world name=\"test\">";
    text.replace(text.find(open), open.size(),
                 open + "\n    <gravity>0.854706 0 -9.769333</gravity>");
    Harness h(text, "slope_park.sdf");
    h.runFor(0.2);
    const auto start = h.pose().Pos();
    h.runFor(3.0);
    moved[gear == 1 ? 0 : 1] = h.pose().Pos().Distance(start);
  }
  EXPECT_GT(moved[1], 2.0) << "NEUTRAL";
  EXPECT_LT(moved[0], 0.2) << "PARK";
  EXPECT_LT(moved[0] * 10.0, moved[1]);
}

TEST(HostVehicle, DriveCreepsOnlyAfterTheFirstCommandFrame) {
  Harness h(vehicleWorld("<start_gear>4</start_gear>"));
  h.runFor(2.0);
  EXPECT_LT(h.pose().Pos().Distance(ignition::math::Vector3d::Zero), 0.01);
  // One frame with nothing enabled: the car creeps from then on.
  h.send(frames(Command()));
  h.runFor(0.02);
  h.stopSending();
  h.runFor(2.98);
  // Point-mass model: 0.69 m/s and 1.12 m after 3 s of creep.
  EXPECT_NEAR(h.speed(), 0.69, 0.1);
  EXPECT_NEAR(h.pose().Pos().X(), 1.12, 0.2);
}

TEST(HostVehicle, ThrottleAccelerates) {
  Harness h(vehicleWorld(""));
  h.runFor(0.5);
  h.send(frames(drive(50)));
  h.runFor(3.0);
  // Point-mass model: 7.43 m/s and 11.6 m after 3 s at half throttle.
  EXPECT_NEAR(h.speed(), 7.43, 0.5);
  EXPECT_NEAR(h.pose().Pos().X(), 11.6, 1.0);
  EXPECT_NEAR(h.pose().Pos().Y(), 0.0, 0.05);
}

TEST(HostVehicle, PositiveSteeringYawsLeftWithAckermannAngles) {
  Harness h(vehicleWorld(""));
  h.runFor(0.5);
  h.send(frames(drive(15)));
  h.runFor(2.0);
  Command c = drive(0);
  c.steering = true;
  c.steering_rad = 2.0;  // steering wheel: 2 / 14.8 = 0.1351 rad at the road wheels
  h.send(frames(c));
  h.runFor(2.0);  // the lag's time constant is 0.17 s
  // Ackermann targets for L = 2.85, W = 1.582: inner (left) 0.14037, outer 0.13028 rad.
  EXPECT_NEAR(h.joint("steer_fl_joint")->Position(0), 0.14037, 0.003);
  EXPECT_NEAR(h.joint("steer_fr_joint")->Position(0), 0.13028, 0.003);
  const double v = h.speed();
  ASSERT_GT(v, 1.0);
  // Kinematic yaw rate v·tan(δ)/L = 0.04771 rad/s per m/s, positive (to the left).
  EXPECT_GT(h.yawRate(), 0.0);
  EXPECT_NEAR(h.yawRate() / v, 0.04771, 0.04771 * 0.1);
  EXPECT_GT(h.pose().Pos().Y(), 0.2);
}

TEST(HostVehicle, BrakeStopsAndHolds) {
  Harness h(vehicleWorld(""));
  h.runFor(0.5);
  h.send(frames(drive(50)));
  h.runFor(2.0);
  ASSERT_GT(h.speed(), 4.0);
  Command c = drive(0);
  c.throttle = false;
  c.brake = true;
  c.brake_nm = 4000;
  h.send(frames(c));
  h.runFor(3.0);
  EXPECT_LT(std::fabs(h.speed()), 0.02);
  const auto stopped = h.pose().Pos();
  h.runFor(2.0);  // still braking, still in DRIVE with creep
  EXPECT_LT(h.pose().Pos().Distance(stopped), 0.02);
}

TEST(HostVehicle, GroundTruthSpeedMatchesWheelSpeedTimesRadius) {
  Harness h(vehicleWorld(""));
  h.runFor(0.5);
  h.send(frames(drive(30)));
  h.runFor(2.5);
  h.send(frames(drive(0)));  // coast with creep: no wheel slip from drive torque
  h.runFor(0.5);
  dbwsim_compat::flushExecutor();
  const double odom_speed = h.lastOdom().twist.twist.linear.x;
  ASSERT_GT(odom_speed, 3.0);
  for (const char* j : {"wheel_fl_joint", "wheel_fr_joint", "wheel_rl_joint", "wheel_rr_joint"}) {
    EXPECT_NEAR(h.joint(j)->GetVelocity(0) * 0.33, odom_speed, odom_speed * 0.01) << j;
  }
  // The odometry is the link frame: on the ground under the rear axle.
  EXPECT_NEAR(h.lastOdom().pose.pose.position.z, 0.0, 0.01);
}

TEST(HostVehicle, SameInputsGiveIdenticalOdometry) {
  std::string first;
  for (int run = 0; run < 2; ++run) {
    Harness h(vehicleWorld(""), "determinism.sdf");
    h.runFor(0.3);
    h.send(frames(drive(40)));
    h.runFor(1.0);
    Command c = drive(10);
    c.steering = true;
    c.steering_rad = -3.0;
    h.send(frames(c));
    h.runFor(1.0);
    dbwsim_compat::flushExecutor();
    ASSERT_GT(h.odom().size(), 1000u);
    if (run == 0) {
      first = h.odom();
    } else {
      EXPECT_EQ(first, h.odom());
    }
  }
}

// ---------------------------------------------------------------------------------------
// Physics meanings the plugins rely on

const char* const kHingeWorld = R"(<?xml version="1.0"?>
<sdf version="1.7">
  <world name="hinge">
    <gravity>0 0 0</gravity>
    <model name="rig">
      <pose>1 2 3 0 0 0</pose>
      <link name="wheel">
        <inertial>
          <pose>0.5 0 0 0 0 0</pose>
          <mass>4</mass>
          <inertia><ixx>2</ixx><iyy>2</iyy><izz>2</izz><ixy>0</ixy><ixz>0</ixz><iyz>0</iyz></inertia>
        </inertial>
      </link>
      <joint name="axle" type="revolute">
        <parent>world</parent>
        <child>wheel</child>
        <pose>0.5 0 0 0 0 0</pose>
        <axis><xyz>0 0 1</xyz></axis>
      </joint>
    </model>
  </world>
</sdf>
)";

TEST(HostPhysics, LinkFrameEffortsAndVelocityMotorHaveGazeboMeanings) {
  auto sim = Simulation::load(writeFile("hinge.sdf", kHingeWorld), testPaths());
  auto model = sim->physics().models().at(0);
  auto link = model->GetLink("wheel");
  auto joint = model->GetJoint("axle");
  // WorldPose is the link frame, not the centre of mass 0.5 m off it.
  EXPECT_NEAR(link->WorldPose().Pos().Distance({1, 2, 3}), 0.0, 1e-12);

  // Efforts add up within a step and are gone after it: I = 2 about the axle through the
  // centre of mass, so 1 + 1 N·m for 1 ms gives 0.001 rad/s, which then stays.
  joint->SetForce(0, 1.0);
  joint->SetForce(0, 1.0);
  sim->step();
  EXPECT_NEAR(joint->GetVelocity(0), 0.001, 1e-9);
  sim->step();
  EXPECT_NEAR(joint->GetVelocity(0), 0.001, 1e-9);

  // The link frame's origin, 0.5 m behind the axle, moves at ω·0.5 towards -y, expressed in
  // the link frame.
  const auto v = link->RelativeLinearVel();
  EXPECT_NEAR(v.X(), 0.0, 1e-9);
  EXPECT_NEAR(v.Y(), -0.0005, 1e-9);
  EXPECT_NEAR(link->RelativeAngularVel().Z(), 0.001, 1e-9);

  // "fmax" and "vel" drive the joint's velocity motor.
  EXPECT_TRUE(joint->SetParam("fmax", 0, boost::any(1.0e6)));
  EXPECT_TRUE(joint->SetParam("vel", 0, boost::any(2.0)));
  EXPECT_FALSE(joint->SetParam("no_such_param", 0, boost::any(2.0)));
  sim->step();
  EXPECT_NEAR(joint->GetVelocity(0), 2.0, 1e-6);
  for (int i = 0; i < 100; ++i) sim->step();
  EXPECT_NEAR(joint->Position(0), 2.0 * 0.101, 0.001);
}

// A 1 m box on level ground under gravity tilted by 20° along +x: it holds when its
// friction coefficient exceeds tan 20° = 0.364 and slides at g(sin 20° − μ cos 20°)
// otherwise (0.5897 m/s² for μ = 0.3: 0.295 m in the first second).
std::string slopeWorld(double mu) {
  return std::string(R"(<?xml version="1.0"?>
<sdf version="1.7">
  <world name="slope">
    <gravity>3.3552 0 -9.2184</gravity>)") +
         kGround + R"(
    <model name="box">
      <pose>0 0 0.5 0 0 0</pose>
      <link name="link">
        <inertial><mass>10</mass>
          <inertia><ixx>1.667</ixx><iyy>1.667</iyy><izz>1.667</izz><ixy>0</ixy><ixz>0</ixz><iyz>0</iyz></inertia>
        </inertial>
        <collision name="c">
          <geometry><box><size>1 1 1</size></box></geometry>
          <surface><friction><ode><mu>)" +
         std::to_string(mu) + "</mu><mu2>" + std::to_string(mu) +
         R"(</mu2></ode></friction></surface>
        </collision>
      </link>
    </model>
  </world>
</sdf>
)";
}

TEST(HostPhysics, SurfaceFrictionFromTheSdfDecidesHoldOrSlide) {
  struct Case {
    double mu;
    double distance;  // after 1 s
    double tolerance;
  };
  for (const Case& c : {Case{0.5, 0.0, 0.002}, Case{0.3, 0.295, 0.02}}) {
    auto sim = Simulation::load(writeFile("slope.sdf", slopeWorld(c.mu)), testPaths());
    auto link = sim->physics().models().at(1)->GetLink("link");
    for (int i = 0; i < 1000; ++i) sim->step();
    EXPECT_NEAR(link->WorldPose().Pos().X(), c.distance, c.tolerance) << "mu " << c.mu;
  }
}

// Models named model://NAME are found in the folders of GAZEBO_MODEL_PATH too.
TEST(HostLoading, IncludesModelsFromGazeboModelPath) {
  const std::string dir = tempDir() + "/extra_models/crate";
  ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
  writeFile("extra_models/crate/model.config",
            "<?xml version=\"1.0\"?>\n<model><name>crate</name><sdf version=\"1.7\">model.sdf</sdf>"
            "</model>\n");
  writeFile("extra_models/crate/model.sdf",
            "<?xml version=\"1.0\"?>\n<sdf version=\"1.7\"><model name=\"crate\"><link name=\"l\">"
            "<collision name=\"c\"><geometry><sphere><radius>0.5</radius></sphere></geometry>"
            "</collision></link></model></sdf>\n");
  const std::string world = writeFile("crate.sdf", R"(<?xml version="1.0"?>
<sdf version="1.7">
  <world name="w">
    <include><uri>model://crate</uri><pose>0 0 3 0 0 0</pose></include>
  </world>
</sdf>
)");
  ::setenv("GAZEBO_MODEL_PATH", (tempDir() + "/extra_models").c_str(), 1);
  auto sim = Simulation::load(world, testPaths());
  ::unsetenv("GAZEBO_MODEL_PATH");
  ASSERT_EQ(sim->physics().models().size(), 1u);
  EXPECT_EQ(sim->physics().models()[0]->GetName(), "crate");
  EXPECT_DOUBLE_EQ(sim->physics().models()[0]->GetLink()->WorldPose().Pos().Z(), 3.0);
}

// The bundled worlds and models: each vehicle where the world puts it, in its namespace,
// with its platform's mass, wheel radius, wheelbase and track width.
TEST(HostLoading, BundledWorldsCarryTheVehiclesWithTheirDimensions) {
  struct Dimensions {
    const char* model;
    double mass, radius, wheelbase, track;
  };
  const Dimensions dims[] = {{"mkz", 1687, 0.33, 2.85, 1.582},
                             {"fusion", 1687, 0.33, 2.85, 1.582},
                             {"f150", 2383, 0.4, 3.67, 1.7},
                             {"pacifica", 2282, 0.365, 3.08, 1.54}};
  struct Placed {
    std::string ns;
    double y;
    std::string model;
  };
  struct Expected {
    const char* world;
    std::vector<Placed> vehicles;  // in world order
  };
  const Expected worlds[] = {
      {"mkz", {{"/", 0.0, "mkz"}}},
      {"fusion", {{"/", 0.0, "fusion"}}},
      {"f150", {{"/", 0.0, "f150"}}},
      {"pacifica", {{"/", 0.0, "pacifica"}}},
      {"fleet",
       {{"/mkz", 9.0, "mkz"},
        {"/fusion", 3.0, "fusion"},
        {"/f150", -3.0, "f150"},
        {"/pacifica", -9.0, "pacifica"}}},
      {"two_mkz", {{"/mkz_a", 3.0, "mkz"}, {"/mkz_b", -3.0, "mkz"}}},
  };
  const SearchPaths paths = testPaths();
  dbwsim::host::LoadOptions no_plugins;
  no_plugins.load_plugins = false;
  for (const Expected& w : worlds) {
    SCOPED_TRACE(w.world);
    auto sim = Simulation::load(dbwsim::host::resolveWorldPath(w.world, paths), paths, no_plugins);
    ASSERT_EQ(sim->vehicles().size(), w.vehicles.size());
    for (size_t i = 0; i < w.vehicles.size(); ++i) {
      const auto& v = sim->vehicles()[i];
      const Placed& want = w.vehicles[i];
      SCOPED_TRACE(v.name);
      EXPECT_EQ(v.ns, want.ns);
      EXPECT_EQ(v.channel, v.ns == "/" ? "can0" : v.ns.substr(1));
      EXPECT_EQ(v.plugin_filename, "libdbwsim_" + want.model + ".so");
      const auto& pose = v.footprint->WorldPose();
      EXPECT_NEAR(pose.Pos().Distance({0.0, want.y, 0.0}), 0.0, 1e-9);
      EXPECT_NEAR(pose.Rot().Yaw(), 0.0, 1e-9);  // facing +x, east

      const Dimensions* d = nullptr;
      for (const auto& c : dims)
        if (want.model == c.model) d = &c;
      ASSERT_NE(d, nullptr);
      double mass = 0.0;
      for (const auto& link :
           boost::static_pointer_cast<dbwsim::host::OdeModel>(v.model)->links()) {
        dMass m;
        dBodyGetMass(link->body(), &m);
        mass += m.mass;
      }
      EXPECT_NEAR(mass, d->mass, 1e-9);
      auto at = [&](const char* link) {
        return pose.Rot().RotateVectorReverse(v.model->GetLink(link)->WorldPose().Pos() -
                                              pose.Pos());
      };
      EXPECT_NEAR(at("wheel_rl").Z(), d->radius, 1e-9);
      EXPECT_NEAR(at("wheel_fl").X() - at("wheel_rl").X(), d->wheelbase, 1e-9);
      EXPECT_NEAR(at("wheel_fl").Y() - at("wheel_fr").Y(), d->track, 1e-9);
      EXPECT_NEAR(at("wheel_rl").Y() - at("wheel_rr").Y(), d->track, 1e-9);
    }
  }
}

}  // namespace
