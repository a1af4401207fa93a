// The MKZ vehicle plugin in the embedded host, commanded in its own CAN dialect: the whole
// chain from command frames through the platform, the base dynamics and ODE to the reports.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <dbwsim/ford/frames.hh>
#include <vector>

#include "harness.hh"

namespace {

using namespace dbwsim_test;
namespace ford = dbwsim::ford;

can_msgs::msg::Frame frame(uint32_t id, const uint8_t data[8]) {
  can_msgs::msg::Frame f;
  f.id = id;
  f.dlc = 8;
  for (int i = 0; i < 8; ++i) f.data[i] = data[i];
  return f;
}

can_msgs::msg::Frame brake(int torque_nm) {
  ford::BrakeCmd c;
  c.cmd_type = ford::kBrakeCmdTypeTorque;
  c.cmd_value = static_cast<uint16_t>(torque_nm);
  c.enable = true;
  uint8_t d[8] = {};
  ford::encodeBrakeCmd(c, d);
  return frame(c.kId, d);
}

can_msgs::msg::Frame throttle(double fraction) {
  ford::ThrottleCmd c;
  c.cmd_type = ford::kThrottleCmdTypeFraction;
  c.cmd_value = static_cast<uint16_t>(std::lround(fraction * 65535.0));
  c.enable = true;
  uint8_t d[8] = {};
  ford::encodeThrottleCmd(c, d);
  return frame(c.kId, d);
}

can_msgs::msg::Frame steering(double wheel_rad) {
  ford::SteeringCmd c;
  c.angle_cmd = static_cast<int16_t>(std::lround(wheel_rad * 180.0 / M_PI * 10.0));
  c.enable = true;
  uint8_t d[8] = {};
  ford::encodeSteeringCmd(c, d);
  return frame(c.kId, d);
}

can_msgs::msg::Frame gear(uint8_t code) {
  ford::GearCmd c;
  c.gear_cmd = code;
  uint8_t d[8] = {};
  ford::encodeGearCmd(c, d);
  return frame(c.kId, d);
}

TEST(HostMkz, ShiftsDrivesSteersAndStopsOnItsOwnFrames) {
  Harness h(vehicleWorld("", "mkz", "libdbwsim_mkz.so"), "mkz_test.world");
  std::atomic<int> gear_state{-1};
  h.onReport([&](const can_msgs::msg::Frame& f) {
    if (f.id == ford::kIdGearReport) gear_state = ford::decodeGearReport(f.data.data()).state;
  });
  h.runFor(0.5);
  dbwsim_compat::flushExecutor();
  EXPECT_EQ(gear_state.load(), 1);  // PARK

  // Out of PARK with the brake pressed.
  h.send({brake(2000), gear(4)});
  h.runFor(0.5);
  dbwsim_compat::flushExecutor();
  EXPECT_EQ(gear_state.load(), 4);  // DRIVE
  EXPECT_LT(std::fabs(h.speed()), 0.01);

  h.send({throttle(0.5)});
  h.runFor(3.0);
  // Same drive model as the fixture plugin's test: 7.43 m/s after 3 s at half throttle.
  EXPECT_NEAR(h.speed(), 7.43, 0.6);

  h.send({throttle(0.05), steering(2.0)});
  h.runFor(2.0);
  EXPECT_GT(h.yawRate(), 0.0);
  EXPECT_NEAR(h.yawRate() / h.speed(), 0.04771, 0.04771 * 0.1);

  h.send({brake(3000)});
  h.runFor(4.0);
  EXPECT_LT(std::fabs(h.speed()), 0.02);
  dbwsim_compat::flushExecutor();
  EXPECT_EQ(gear_state.load(), 4);
}

}  // namespace
