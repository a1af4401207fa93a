// The two CD4 vehicles: their settings and what they change in the reports.

#include <gtest/gtest.h>

#include "cd4_fixture.hh"
#include "fusion_plugin.hh"
#include "mkz_plugin.hh"

namespace {

using cd4_test::hex;
using cd4_test::ids;
using cd4_test::Loaded;
using cd4_test::Probe;
using cd4_test::seconds;
using Frames = std::vector<can_msgs::msg::Frame>;
using Mkz = Probe<gazebo::MkzPlugin>;
using Fusion = Probe<gazebo::FusionPlugin>;

// Both CD4 vehicles carry the same vehicle data, and the Kiv emulator inside each holds the 700
// N·m standstill torque used on this torque-form platform.
template <class Vehicle>
void expectPlatformVehicleData(const Vehicle& v) {
  EXPECT_EQ(v.mass_, 1687.0);
  EXPECT_EQ(v.wheel_radius_, 0.33);
  EXPECT_EQ(v.wheelbase_, 2.85);
  EXPECT_EQ(v.track_width_, 1.582);
  EXPECT_EQ(v.steering_ratio_, 14.8);
  EXPECT_EQ(v.kiv_.standstill_torque_, 700.0);
}

// In these settings the two vehicles differ only in the wheel-speed dead band and in whether wheel
// speeds keep their sign; the steering-report dead band is the same.
TEST(CD4Vehicles, Settings) {
  Mkz mkz;
  EXPECT_EQ(mkz.steer_report_speed_deadband, 0.2);
  EXPECT_EQ(mkz.wheel_speed_deadband, 0.8);
  EXPECT_FALSE(mkz.signed_wheel_speeds);
  expectPlatformVehicleData(mkz);

  Fusion fusion;
  EXPECT_EQ(fusion.steer_report_speed_deadband, 0.2);
  EXPECT_EQ(fusion.wheel_speed_deadband, 0.2);
  EXPECT_TRUE(fusion.signed_wheel_speeds);
  expectPlatformVehicleData(fusion);
}

// Each call loads a fresh plugin, so no earlier state or frames leak in. One 100 Hz callback must
// emit exactly one 0x06A frame. When none came, an empty string is returned, so the comparison
// fails instead of indexing an empty vector.
template <class Vehicle>
std::string wheelSpeedBytes(double fl, double fr, double rl, double rr) {
  Loaded<Vehicle> loaded;
  Vehicle& v = *loaded.plugin;
  v.wheel_speed_fl_ = fl;
  v.wheel_speed_fr_ = fr;
  v.wheel_speed_rl_ = rl;
  v.wheel_speed_rr_ = rr;
  v.data100Cb();
  const Frames frames = cd4_test::withId(loaded.rx->take(), 0x06A);
  EXPECT_EQ(frames.size(), 1u);
  return frames.empty() ? "" : hex(frames[0].data);
}

// Each wheel is a little-endian 16-bit count of 0.01 rad/s: -1.0 rad/s gives -100, which is 0xFF9C
// and is sent as "9C FF".
TEST(CD4Vehicles, WheelSpeedDeadBandAndSign) {
  // MKZ: magnitudes, dead band 0.8 rad/s (0.8 itself is outside it): 0, 100, 80, 0.
  EXPECT_EQ(wheelSpeedBytes<Mkz>(0.5, -1.0, 0.8, -0.79), "00 00 64 00 50 00 00 00");
  // Fusion: signed, dead band 0.2 rad/s: -100, 50, -50, 0.
  EXPECT_EQ(wheelSpeedBytes<Fusion>(-1.0, 0.5, -0.5, 0.19), "9C FF 32 00 CE FF 00 00");
  // Fusion at its dead band: -20, 20, 0, 0.
  EXPECT_EQ(wheelSpeedBytes<Fusion>(-0.2, 0.2, -0.1999, 0.0), "EC FF 14 00 00 00 00 00");
}

// Ticks that send nothing add no entry, so the expected lists name exactly the ticks that send.
// Each frame that is sent must be 0x07F with eight bytes.
template <class Vehicle>
std::vector<std::string> versionCycle() {
  Loaded<Vehicle> loaded;
  std::vector<std::string> sent;
  for (int tick = 0; tick < 10; ++tick) {
    loaded.plugin->versionTimerCb();
    for (const auto& f : loaded.rx->take()) {
      EXPECT_EQ(f.id, 0x07Fu);
      EXPECT_EQ(f.dlc, 8);
      sent.push_back(std::to_string(tick) + ": " + hex(f.data));
    }
  }
  return sent;
}

TEST(CD4Vehicles, VersionCycle) {
  EXPECT_EQ(versionCycle<Mkz>(), (std::vector<std::string>{
                                     "1: 01 00 02 00 06 00 00 00",
                                     "2: 02 00 02 00 06 00 00 00",
                                     "3: 03 00 02 00 06 00 00 00",
                                 }));
  EXPECT_EQ(versionCycle<Fusion>(), (std::vector<std::string>{
                                        "1: 01 00 02 00 06 00 00 00",
                                        "2: 02 00 02 00 06 00 00 00",
                                        "3: 03 00 02 00 06 00 00 00",
                                        "4: 04 00 02 00 06 00 00 00",
                                    }));
}

}  // namespace
