// Driver overrides and bus faults through whole runs of the dbwsim executable: a replayed
// command log and a fault plan go in, the recorded report log, the log of what the vehicle
// received and the ground-truth odometry come out.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../sim_io/tmpdir.hh"
#include "e2e_support.hh"
#include "platform.hh"

namespace {

using dbwsim::Platform;
using e2e::RxFrame;

constexpr uint32_t kBrakeReport = 0x061;
constexpr uint32_t kThrottleReport = 0x063;
constexpr uint32_t kSteeringReport = 0x065;
constexpr uint32_t kKivReport = 0x078;

struct Outcome {
  int status;
  std::string output;
};

Outcome dbwsim(const std::string& args) {
  ::setenv("GAZEBO_PLUGIN_PATH", DBWSIM_TEST_PLUGIN_DIR, 1);
  Outcome o;
  o.status = e2e::runDbwsim(args, o.output);
  return o;
}

// A command log for one platform, 50 Hz as a DBW driver sends it. Until 6 s direct commands:
// the brake holds the car while it leaves PARK, then brake and throttle stay enabled at 0 and
// the wheel at 0 rad. From 6.5 s only the Kiv controller is asked for 3 m/s straight ahead.
std::string commandLog(Platform platform, double until, const std::string& channel = "can0") {
  const dbwsim::io::PlatformCodecs& c = *dbwsim::io::codecsFor(platform);
  std::string log;
  char line[128];
  const auto add = [&](double t, const can_msgs::msg::Frame& f) {
    int n = std::snprintf(line, sizeof line, "(%.6f) %s %03X#", t, channel.c_str(), f.id);
    for (int i = 0; i < f.dlc; ++i)
      n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%02X", f.data[i]);
    log += line;
    log += '\n';
  };
  using dbwsim::BrakeForm;
  gazebo::MsgKivCmd kiv;
  kiv.enable_pedals = kiv.enable_steering = true;
  kiv.linear_cmd = 3.0;
  for (int k = 0; k * 0.02 < until - 1e-9; ++k) {
    const double t = k * 0.02;
    if (t < 6.0) {
      add(t, c.brake(BrakeForm::kFraction, t < 0.8 ? 0.5 : 0.0, true));
      add(t, c.throttle(false, 0.0, true));
      add(t, c.steering(0.0, 0.0, true));
      if (t >= 0.2 && t < 0.6) add(t, c.gear(4));
    } else if (t < 6.02) {  // released: once more with the enable bits cleared
      add(t, c.brake(BrakeForm::kFraction, 0.0, false));
      add(t, c.throttle(false, 0.0, false));
      add(t, c.steering(0.0, 0.0, false));
    } else if (t >= 6.5) {
      add(t, dbwsim::io::kivCmdFrame(kiv));
    }
  }
  return log;
}

bool bit(const RxFrame& f, int b) {
  return (f.data[b / 8] >> (b % 8)) & 1;
}
uint16_t word0(const RxFrame& f) {
  return static_cast<uint16_t>(f.data[0] | (f.data[1] << 8));
}

// The frames of one id with from <= t < to.
std::vector<RxFrame> between(const std::vector<RxFrame>& log, uint32_t id, double from, double to) {
  std::vector<RxFrame> out;
  for (const RxFrame& f : log)
    if (f.id == id && f.t >= from && f.t < to) out.push_back(f);
  return out;
}

// Every frame of `id` in [from, to) passes `check`, and there is at least one.
void expectAll(const std::vector<RxFrame>& log, uint32_t id, double from, double to,
               const std::function<bool(const RxFrame&)>& check, const std::string& what) {
  const auto frames = between(log, id, from, to);
  EXPECT_FALSE(frames.empty()) << what << ": no frame " << id << " in [" << from << ", " << to
                               << ")";
  for (const RxFrame& f : frames) {
    if (!check(f)) {
      ADD_FAILURE() << what << ": frame 0x" << std::hex << id << std::dec << " at " << f.t;
      return;
    }
  }
}

double speedAt(const std::vector<e2e::Odom>& odom, double t) {
  for (const auto& o : odom)
    if (o.t >= t) return o.vx;
  return NAN;
}

uint16_t pedalCounts(float pedal) {
  return static_cast<uint16_t>(pedal * 65535.0f);
}

struct PlatformCase {
  const char* name;
  Platform platform;
  std::string world;
};

class DriverOverride : public ::testing::TestWithParam<PlatformCase> {};

// The driver presses the accelerator (1.5-2.5 s), turns the wheel to 90° (3.0-4.0 s) and
// presses the brake (4.5-5.5 s) while drive-by-wire commands zero throttle, zero brake and a
// straight wheel; then, with the Kiv controller driving, presses the brake (7.0-7.5 s) and
// holds the wheel (8.0-8.5 s).
TEST_P(DriverOverride, ActsThroughTheFlagsAndHandsBackToDriveByWire) {
  const PlatformCase& pc = GetParam();
  TmpDir dir;
  const std::string log = dir.write("cmd.log", commandLog(pc.platform, 9.5));
  const std::string faults = dir.write("faults.yaml", R"(faults:
  - {from: 1.5, to: 2.5, override: throttle, pedal: 0.5}
  - {from: 3.0, to: 4.0, override: steering, angle_deg: 90}
  - {from: 4.5, to: 5.5, override: brake, pedal: 0.3}
  - {from: 7.0, to: 7.5, override: brake, torque: 600}
  - {from: 8.0, to: 8.5, override: steering, hold: true}
)");
  const std::string rx = dir.file("rx.log"), odom_csv = dir.file("odom.csv");
  const Outcome out = dbwsim("run " + pc.world + " --no-progress --duration 9.5 --replay " + log +
                             " --faults " + faults + " --record-rx " + rx + " --odom " + odom_csv);
  ASSERT_EQ(out.status, 0) << out.output;
  const auto frames = e2e::readCanLog(rx);
  const auto odom = e2e::readOdometry(odom_csv);
  ASSERT_FALSE(frames.empty());

  const auto overridden = [](const RxFrame& f) { return bit(f, 57) && !bit(f, 56); };
  const auto dbw = [](const RxFrame& f) { return !bit(f, 57) && bit(f, 56) && !bit(f, 63); };
  const auto kivOverride = [](const RxFrame& f) { return bit(f, 29); };
  const auto kivQuiet = [](const RxFrame& f) { return !bit(f, 29); };

  // Under DBW control before the driver acts; the reports' pedal_input shows the pedal at rest.
  for (uint32_t id : {kThrottleReport, kBrakeReport, kSteeringReport})
    expectAll(frames, id, 1.0, 1.5, dbw, "before the driver");
  const uint16_t throttle_rest = word0(between(frames, kThrottleReport, 1.0, 1.5).front());
  const uint16_t brake_rest = word0(between(frames, kBrakeReport, 1.0, 1.5).front());

  // Accelerator: override bit, enabled bit down, the pedal in pedal_input, Kiv report override;
  // the car speeds up far beyond its creep although the command asks for no throttle.
  expectAll(frames, kThrottleReport, 1.6, 2.5, overridden, "throttle override");
  expectAll(
      frames, kThrottleReport, 1.6, 2.5,
      [](const RxFrame& f) { return word0(f) == pedalCounts(0.5f); }, "accelerator pedal_input");
  expectAll(frames, kKivReport, 1.6, 2.5, kivOverride, "Kiv report during throttle override");
  expectAll(frames, kBrakeReport, 1.6, 2.5, dbw, "brake stays with DBW");
  EXPECT_GT(speedAt(odom, 2.5) - speedAt(odom, 1.5), 1.0) << "the accelerator did not act";
  expectAll(frames, kThrottleReport, 2.6, 3.0, dbw, "throttle back to DBW");
  expectAll(
      frames, kThrottleReport, 2.6, 3.0,
      [&](const RxFrame& f) { return word0(f) == throttle_rest; }, "accelerator released");
  expectAll(frames, kKivReport, 2.6, 3.0, kivQuiet, "Kiv report after throttle override");

  // Wheel: turned to 90° against a straight command; the car turns left; DBW straightens it.
  const auto& codecs = *dbwsim::io::codecsFor(pc.platform);
  const auto angleOf = [&](const RxFrame& f) {
    can_msgs::msg::Frame m;
    m.id = f.id;
    m.dlc = 8;
    for (int i = 0; i < 8; ++i) m.data[i] = f.data[i];
    return *codecs.steering_angle(m);
  };
  expectAll(frames, kSteeringReport, 3.1, 4.0, overridden, "steering override");
  expectAll(
      frames, kSteeringReport, 3.8, 4.0,
      [&](const RxFrame& f) { return std::fabs(angleOf(f) - M_PI / 2) < 0.05; },
      "wheel held at 90°");
  double yaw = 0;
  int n = 0;
  for (const auto& o : odom)
    if (o.t >= 3.5 && o.t < 4.0) yaw += o.wz, ++n;
  ASSERT_GT(n, 0);
  EXPECT_GT(yaw / n, 0.02) << "the car did not turn left";
  expectAll(frames, kKivReport, 3.1, 4.0, kivOverride, "Kiv report during steering override");
  expectAll(frames, kSteeringReport, 4.1, 4.5, dbw, "steering back to DBW");
  expectAll(
      frames, kSteeringReport, 4.8, 5.0,
      [&](const RxFrame& f) { return std::fabs(angleOf(f)) < 0.05; }, "DBW straightens the wheel");

  // Brake pedal: the car slows although the command asks for no brake.
  expectAll(frames, kBrakeReport, 4.6, 5.5, overridden, "brake override");
  expectAll(
      frames, kBrakeReport, 4.6, 5.5,
      [](const RxFrame& f) { return word0(f) == pedalCounts(0.3f); }, "brake pedal_input");
  expectAll(frames, kThrottleReport, 4.6, 5.5, dbw, "throttle stays with DBW");
  EXPECT_LT(speedAt(odom, 5.5), speedAt(odom, 4.5) - 0.8) << "the brake pedal did not act";
  expectAll(frames, kBrakeReport, 5.6, 6.0, dbw, "brake back to DBW");
  expectAll(
      frames, kBrakeReport, 5.6, 6.0, [&](const RxFrame& f) { return word0(f) == brake_rest; },
      "brake released");

  // With the Kiv controller driving: a pressed brake takes the pedals from it and, as it also
  // drives the pedals, the steering; a held wheel takes both as well. It gets them back after.
  const auto kivBits = [](bool pedals, bool steering, bool override) {
    return [=](const RxFrame& f) {
      return bit(f, 14) == pedals && bit(f, 30) == steering && bit(f, 29) == override;
    };
  };
  expectAll(frames, kKivReport, 6.7, 7.0, kivBits(true, true, false), "Kiv in control");
  expectAll(frames, kKivReport, 7.05, 7.5, kivBits(false, false, true), "Kiv under brake override");
  expectAll(frames, kKivReport, 7.6, 8.0, kivBits(true, true, false), "Kiv back after brake");
  expectAll(frames, kKivReport, 8.05, 8.5, kivBits(false, false, true),
            "Kiv under steering override");
  expectAll(frames, kKivReport, 8.6, 9.5, kivBits(true, true, false), "Kiv back after steering");
  expectAll(frames, kBrakeReport, 7.05, 7.5, overridden, "brake override under Kiv");
  expectAll(frames, kSteeringReport, 8.05, 8.5, overridden, "steering override under Kiv");
}

INSTANTIATE_TEST_SUITE_P(EveryPlatform, DriverOverride,
                         ::testing::Values(PlatformCase{"ford_cd4", Platform::kFordCd4, "mkz"},
                                           PlatformCase{"ford_p5", Platform::kFordP5, "f150"},
                                           PlatformCase{"fca_wk2", Platform::kFcaWk2,
                                                        DBWSIM_SOURCE_DIR "/tests/sim/wk2.world"},
                                           PlatformCase{"fca_ru", Platform::kFcaRu, "pacifica"}),
                         [](const ::testing::TestParamInfo<PlatformCase>& i) {
                           return std::string(i.param.name);
                         });

// The bus faults on the MKZ (the bus is the same for every platform): direct commands at
// 50 Hz throughout, the wheel commanded from 0 to 1 rad at 3.0 s.
std::string mkzLog(double until) {
  const dbwsim::io::PlatformCodecs& c = *dbwsim::io::codecsFor(Platform::kFordCd4);
  std::string log;
  char line[128];
  const auto add = [&](double t, const can_msgs::msg::Frame& f) {
    int n = std::snprintf(line, sizeof line, "(%.6f) can0 %03X#", t, f.id);
    for (int i = 0; i < f.dlc; ++i)
      n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%02X", f.data[i]);
    log += line;
    log += '\n';
  };
  for (int k = 0; k * 0.02 < until - 1e-9; ++k) {
    const double t = k * 0.02;
    add(t, c.brake(dbwsim::BrakeForm::kFraction, 0.2, true));
    add(t, c.throttle(false, 0.0, true));
    add(t, c.steering(t < 3.0 - 1e-9 ? 0.0 : 1.0, 0.0, true));
  }
  return log;
}

double firstTime(const std::vector<RxFrame>& log, uint32_t id, double from,
                 const std::function<bool(const RxFrame&)>& check) {
  for (const RxFrame& f : log)
    if (f.id == id && f.t >= from && check(f)) return f.t;
  return NAN;
}

TEST(BusFaults, BehaveAsARealBusWould) {
  TmpDir dir;
  const std::string log = dir.write("cmd.log", mkzLog(8.0));
  const std::string faults = dir.write("faults.yaml", R"(seed: 3
faults:
  - {from: 2.0, to: 2.5, drop: commands}
  - {from: 2.9, to: 3.5, delay: commands, by: 0.05}
  - {from: 4.0, to: 4.5, corrupt: commands, ids: [0x064], bits: [16]}
  - {from: 5.0, to: 5.5, corrupt: commands, probability: 0.5}
  - {from: 6.0, to: 6.5, drop: reports}
  - {from: 7.0, to: 7.5, bus_off: true}
)");
  const std::string rx = dir.file("rx.log"), tx = dir.file("tx.log"), ev = dir.file("ev.csv");
  const Outcome out =
      dbwsim("run mkz --no-progress --duration 8 --replay " + log + " --faults " + faults +
             " --record-rx " + rx + " --record-tx " + tx + " --record-faults " + ev);
  ASSERT_EQ(out.status, 0) << out.output;
  EXPECT_NE(out.output.find("seed 3"), std::string::npos) << out.output;
  const auto frames = e2e::readCanLog(rx);
  const auto received = e2e::readCanLog(tx);
  const auto disabled = [](const RxFrame& f) { return !bit(f, 56); };
  const auto enabled = [](const RxFrame& f) { return bit(f, 56); };

  // Loss longer than the 0.1 s time-out. The vehicle gives up the lost commands within one
  // time-out period of the last frame (plus one report period): its Kiv step takes them over
  // after 0.07 s with its own, disabled, outputs, so the reports' enabled bits fall (their
  // time-out bits stay clear: the Kiv step's commands are fresh). The first good frame after the
  // loss gives control back.
  for (uint32_t id : {kBrakeReport, kThrottleReport, kSteeringReport}) {
    expectAll(frames, id, 0.5, 2.0, enabled, "before the loss");
    const double down = firstTime(frames, id, 2.0, disabled);
    EXPECT_GT(down, 2.0 + 0.05) << "id " << id;
    EXPECT_LE(down, 2.0 + 0.1 + 0.025) << "id " << id;
    expectAll(frames, id, 2.0 + 0.13, 2.5, disabled, "during the loss");
    EXPECT_LE(firstTime(frames, id, 2.5, enabled), 2.5 + 0.025) << "id " << id;
  }
  EXPECT_TRUE(between(received, 0x064, 2.0, 2.5).empty()) << "the vehicle received lost frames";

  // Delay: the vehicle receives the new wheel command 0.05 s after it was sent, and the wheel
  // does not move before.
  const double sent = 3.0;
  const auto turned = [](const RxFrame& f) { return f.data[0] != 0 || f.data[1] != 0; };
  EXPECT_NEAR(firstTime(received, 0x064, 2.9, turned), sent + 0.05, 0.0015);
  const auto moving = [](const RxFrame& f) {
    return static_cast<int16_t>(f.data[0] | (f.data[1] << 8)) > 0;
  };
  EXPECT_GE(firstTime(frames, kSteeringReport, 2.9, moving), sent + 0.05);

  // Corruption of the enable bit: the intake reads a disabled wheel command, so the report says
  // disabled (no override, no time-out) and DBW control returns with the first clean frame.
  expectAll(
      frames, kSteeringReport, 4.05, 4.5,
      [](const RxFrame& f) { return !bit(f, 56) && !bit(f, 57) && !bit(f, 63); },
      "steering command received disabled");
  EXPECT_LE(firstTime(frames, kSteeringReport, 4.5, [](const RxFrame& f) { return bit(f, 56); }),
            4.5 + 0.025);
  // Random bits: what arrived differs from what was sent in some frames, and the vehicle went on
  // reporting throughout.
  EXPECT_FALSE(between(frames, kSteeringReport, 5.0, 5.5).empty());

  // Report loss: silence on can_rx, while the vehicle still receives its commands.
  EXPECT_TRUE(between(frames, kBrakeReport, 6.0 + 0.002, 6.5).empty());
  EXPECT_FALSE(between(frames, kBrakeReport, 6.5, 6.6).empty());
  EXPECT_FALSE(between(received, 0x060, 6.0, 6.5).empty());

  // Bus off: nothing either way.
  size_t rx_in_window = 0;
  for (const RxFrame& f : frames) rx_in_window += f.t > 7.0 + 0.002 && f.t < 7.5;
  size_t tx_in_window = 0;
  for (const RxFrame& f : received) tx_in_window += f.t >= 7.0 && f.t < 7.5;
  EXPECT_EQ(rx_in_window, 0u);
  EXPECT_EQ(tx_in_window, 0u);
  EXPECT_FALSE(between(received, 0x060, 7.5, 7.6).empty());

  // Every injected event is listed.
  const std::string events = readFile(ev);
  for (const char* kind : {",drop_command,0x060", ",delay_command,0x064", ",corrupt_command,0x064",
                           ",drop_report,0x061", ",bus_off_command,", ",bus_off_report,"})
    EXPECT_NE(events.find(kind), std::string::npos) << kind;
}

TEST(BusFaults, TheSeedDecidesEveryRandomChoice) {
  TmpDir dir;
  const std::string log = dir.write("cmd.log", mkzLog(2.0));
  const std::string faults = dir.write("faults.yaml", R"(seed: 7
faults:
  - {from: 0.5, to: 1.5, drop: commands, probability: 0.3}
  - {from: 0.5, to: 1.5, corrupt: commands, probability: 0.3}
  - {from: 0.5, to: 1.5, drop: reports, probability: 0.3}
)");
  const auto run = [&](const std::string& name, const std::string& extra) {
    const std::string rx = dir.file(name + ".log"), ev = dir.file(name + ".csv");
    const Outcome out = dbwsim("run mkz --no-progress --duration 2 --replay " + log + " --faults " +
                               faults + " --record-rx " + rx + " --record-faults " + ev + extra);
    EXPECT_EQ(out.status, 0) << out.output;
    return readFile(rx) + readFile(ev);
  };
  const std::string a = run("a", ""), b = run("b", ""), c = run("c", " --seed 8");
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, b) << "one seed, two different runs";
  EXPECT_NE(a, c) << "another seed made the same choices";
}

TEST(BusFaults, BadFaultFilesAreRefusedBeforeTheRun) {
  TmpDir dir;
  const std::string unknown_vehicle =
      dir.write("v.yaml", "faults:\n  - {from: 0, to: 1, bus_off: true, vehicle: f150}\n");
  const std::string unknown_id =
      dir.write("i.yaml", "faults:\n  - {from: 0, to: 1, drop: commands, ids: [0x123]}\n");
  for (const auto& [file, problem] :
       {std::pair<std::string, std::string>{unknown_vehicle, ":2: no vehicle \"f150\""},
        {unknown_id, ":2: frame id 0x123 is not a command frame"}}) {
    const std::string rx = dir.file("rx.log");
    const Outcome out =
        dbwsim("run mkz --no-progress --duration 1 --faults " + file + " --record-rx " + rx);
    EXPECT_EQ(out.status, 1) << out.output;
    EXPECT_NE(out.output.find(file + problem), std::string::npos) << out.output;
    EXPECT_FALSE(exists(rx)) << "the run started";
  }
}

}  // namespace
