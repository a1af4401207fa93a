// The Kiv controller driving a simple longitudinal vehicle: from standstill to a commanded
// speed and back to a held stop, on a torque-form and a deceleration-form platform.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dbwsim/kiv/kiv_ford_cd4.hh"
#include "dbwsim/kiv/kiv_ford_p5.hh"

namespace gazebo {
namespace {

// Forward-only longitudinal plant in the spirit of the simulator's drive model: 3000 N·m at
// full throttle (fading out at high speed), 350 N·m idle creep fading out above 2 m/s, a brake
// that wins over the throttle and ramps at 12000 N·m/s, rolling and air resistance, and a
// brake that holds the stopped vehicle against the creep.
struct Plant {
  double mass;
  double radius;
  double speed = 0.0;
  double brake_torque = 0.0;  // applied, after the ramp

  static double fade(double v, double centre, double slope) {
    return 1.0 - 1.0 / (1.0 + std::exp(-slope * (v - centre)));
  }

  void step(double dt, double throttle, bool throttle_enable, double brake_cmd, bool brake_enable) {
    const double target = brake_enable ? brake_cmd : 0.0;
    const double max_change = 12000.0 * dt;
    brake_torque += std::clamp(target - brake_torque, -max_change, max_change);
    brake_torque = std::max(brake_torque, 0.0);
    const bool braking = brake_torque > 0.0;

    const double drive =
        (braking || !throttle_enable) ? 0.0 : 3000.0 * fade(speed, 35.0, 0.15) * throttle;
    const double creep = 350.0 * fade(speed, 2.0, 1.0);
    const double resistance =
        speed > 0.05 ? 9.81 * 0.01 * mass + radius * 0.35 * speed * speed : 0.0;
    const double propulsion = drive + creep - resistance;
    if (speed < 0.05 && braking && brake_torque >= propulsion) {
      speed = 0.0;  // held
      return;
    }
    speed += (propulsion - brake_torque) / (mass * radius) * dt;
    speed = std::max(speed, 0.0);
  }
};

struct Sample {
  double t;
  double speed;
  double throttle;
  double brake;
};

// Runs the Kiv step every 21 physics steps of 1 ms, as the plugin's 50 Hz hook does, with a
// fresh speed command each time. Returns one sample per Kiv step.
template <class E>
std::vector<Sample> drive(E& emu, Plant& plant, double& now, double seconds, double command,
                          KivStepOutput* last = nullptr) {
  const auto counts = static_cast<std::int16_t>(std::lround(command / 0.0025));
  const auto u = static_cast<std::uint16_t>(counts);
  const std::array<std::uint8_t, 8> cmd = {
      static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), 0, 0, 0x10, 0, 0, 0};
  std::vector<Sample> samples;
  KivStepOutput k;
  const int steps = static_cast<int>(seconds * 1000.0);
  for (int i = 0; i < steps; ++i) {
    now += 0.001;
    if (i % 21 == 0) {
      emu.updateKivCmd(cmd.data(), now);
      KivStepInput in;
      in.now = now;
      in.speed = plant.speed;
      in.gear = 4;
      in.mass = plant.mass;
      in.wheel_radius = plant.radius;
      k = emu.step(in);
      samples.push_back({now, plant.speed, k.throttle_cmd, k.brake_cmd});
    }
    plant.step(0.001, k.throttle_cmd, k.throttle_enable, k.brake_cmd, k.brake_enable);
  }
  if (last != nullptr) {
    *last = k;
  }
  return samples;
}

template <class E>
void speedUpAndStop(double mass, double radius, double hold_torque) {
  E emu;
  Plant plant{mass, radius};
  double now = 0.0;
  drive(emu, plant, now, 1.0, 0.0);  // standing, held
  EXPECT_EQ(plant.speed, 0.0);

  // Standstill to 5 m/s.
  const std::vector<Sample> up = drive(emu, plant, now, 30.0, 5.0);
  const auto reached =
      std::find_if(up.begin(), up.end(), [](const Sample& s) { return s.speed >= 4.75; });
  ASSERT_NE(reached, up.end()) << "never reached 95 % of the command";
  EXPECT_LT(reached->t - up.front().t, 12.0);
  double peak = 0.0;
  for (const Sample& s : up) {
    peak = std::max(peak, s.speed);
  }
  EXPECT_LT(peak, 5.3) << "overshoot";
  // Settled: the last 15 s stay close to the command, without swinging around it.
  double lo = 1e9;
  double hi = -1e9;
  int crossings = 0;
  for (auto it = up.end() - 15 * 50; it != up.end(); ++it) {
    lo = std::min(lo, it->speed);
    hi = std::max(hi, it->speed);
    if (it != up.begin() && ((it - 1)->speed - 5.0) * (it->speed - 5.0) < 0.0) {
      ++crossings;
    }
  }
  EXPECT_GT(lo, 4.85);
  EXPECT_LT(hi, 5.15);
  EXPECT_LT(hi - lo, 0.1);
  EXPECT_LE(crossings, 2);

  // Back to 0: the vehicle stops and is held with the standstill brake.
  KivStepOutput last;
  const std::vector<Sample> down = drive(emu, plant, now, 20.0, 0.0, &last);
  const auto stopped =
      std::find_if(down.begin(), down.end(), [](const Sample& s) { return s.speed == 0.0; });
  ASSERT_NE(stopped, down.end()) << "never stopped";
  EXPECT_LT(stopped->t - down.front().t, 10.0);
  for (auto it = stopped; it != down.end(); ++it) {
    EXPECT_EQ(it->speed, 0.0) << "rolled away at " << it->t;
  }
  EXPECT_NEAR(down.back().brake, hold_torque, 1e-9);
  EXPECT_EQ(down.back().throttle, 0.0);
  EXPECT_TRUE(last.brake_enable);
}

TEST(KivClosedLoop, TorqueFormSpeedsUpAndHolds) {
  speedUpAndStop<kiv_ford_cd4::KivEmulator>(1687.0, 0.33, 700.0);
}

TEST(KivClosedLoop, DecelerationFormSpeedsUpAndHolds) {
  // 1.0 m/s² x 2383 kg x 0.4 m.
  speedUpAndStop<kiv_ford_p5::KivEmulator>(2383.0, 0.4, 953.2);
}

}  // namespace
}  // namespace gazebo
