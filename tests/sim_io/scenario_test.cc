/*
 * Tests the scenario reader. parseScenario turns YAML text into a Scenario of timed setpoints,
 * where each channel is a Setting with an action (set, keep or release), a value and the line it
 * came from. compileScenario flattens a Scenario into a list of changes plus side tables such as
 * brakes, and compileScenarioFile builds the same result straight from a file. Bad input raises
 * InputError, which carries the file, the line and a message prefixed with both. The tests check
 * unit conversion, defaults, the default duration, agreement between the two compile paths, and
 * error wording.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "scenario.hh"
#include "tmpdir.hh"

using dbwsim::BrakeForm;
using dbwsim::io::InputError;
using dbwsim::io::Scenario;
using dbwsim::io::Setpoint;

namespace {

// Used to check degree-to-radian conversion, for example 90 degrees becomes kPi / 2.
constexpr double kPi = 3.14159265358979323846;

// Lets the tests name each channel's action enum without spelling out Setting<T>::Action each
// time.
template <typename T>
using Action = typename dbwsim::io::Setting<T>::Action;

}  // namespace

TEST(Scenario, ParsesEveryChannel) {
  const std::string text = R"(# a scenario
name: every channel
duration: 12.5
setpoints:
  - at: 0
    brake: {pedal: 0.3}
    gear: DRIVE
    turn_signal: left
  - at: 1.5
    brake: release
    throttle: 0.25
    steering: {angle_deg: 90, rate_deg: 200}
  - at: 2
    throttle: {pedal: 0.4}
    steering: {angle: -0.5, rate: 1.0}
    kiv: {speed: 8, yaw_rate: 0.1}
    kiv_limits: {linear_accel: 1.0, lateral_accel: 3.0, jerk_limit_brake: 5}
  - at: 2
    kiv: {accel: -1.5, curvature: 0.01, enable_shifting: true, shift_from_park: yes,
          coast_decel: true, enable_steering: false}
    brake: {torque: 800}
  - at: 3
    brake: {decel: 2.5}
    kiv: release
    kiv_limits: release
    gear: release
    turn_signal: none
)";
  // The second argument becomes sc.file, the name that error messages would cite.
  const Scenario sc = dbwsim::io::parseScenario(text, "every.yaml");
  EXPECT_EQ(sc.file, "every.yaml");
  EXPECT_EQ(sc.name, "every channel");
  EXPECT_DOUBLE_EQ(sc.duration, 12.5);
  // When duration is given, suggestedDuration returns it unchanged.
  EXPECT_DOUBLE_EQ(sc.suggestedDuration(), 12.5);
  ASSERT_EQ(sc.setpoints.size(), 5u);

  const Setpoint& s0 = sc.setpoints[0];
  EXPECT_EQ(s0.line, 5);
  EXPECT_EQ(s0.brake.action, Action<dbwsim::io::BrakeSetpoint>::kSet);
  EXPECT_EQ(s0.brake.value.form, BrakeForm::kPedal);
  EXPECT_DOUBLE_EQ(s0.brake.value.value, 0.3);
  EXPECT_EQ(s0.brake.line, 6);
  // Uppercase DRIVE is accepted here, and later tests use lowercase gear names.
  EXPECT_EQ(s0.gear.value, 4);
  EXPECT_EQ(s0.turn_signal.value, 1);
  // A channel that a setpoint does not mention stays kKeep, so it leaves the earlier command in
  // place.
  EXPECT_EQ(s0.throttle.action, Action<dbwsim::io::ThrottleSetpoint>::kKeep);

  const Setpoint& s1 = sc.setpoints[1];
  EXPECT_DOUBLE_EQ(s1.at, 1.5);
  EXPECT_EQ(s1.brake.action, Action<dbwsim::io::BrakeSetpoint>::kRelease);
  // A bare number sets pedal to false, while the {pedal: x} form in the next setpoint sets it to
  // true.
  EXPECT_FALSE(s1.throttle.value.pedal);
  EXPECT_DOUBLE_EQ(s1.throttle.value.value, 0.25);
  // Degrees are converted to radians: 90 becomes pi/2, and rate_deg 200 becomes about 3.49 rad/s.
  EXPECT_DOUBLE_EQ(s1.steering.value.angle, kPi / 2);
  EXPECT_DOUBLE_EQ(s1.steering.value.rate, 200 * kPi / 180);

  const Setpoint& s2 = sc.setpoints[2];
  EXPECT_TRUE(s2.throttle.value.pedal);
  EXPECT_DOUBLE_EQ(s2.steering.value.angle, -0.5);
  EXPECT_DOUBLE_EQ(s2.steering.value.rate, 1.0);
  const gazebo::MsgKivCmd& k = s2.kiv.value;
  // speed and yaw_rate select mode 0 for both pedals and steering, while accel and curvature
  // select mode 1 (see s3). enable_pedals and enable_steering default to true; the other flags
  // default to false.
  EXPECT_EQ(k.pedals_mode, 0);
  EXPECT_EQ(k.steering_mode, 0);
  EXPECT_DOUBLE_EQ(k.linear_cmd, 8.0);
  EXPECT_DOUBLE_EQ(k.yaw_cmd, 0.1);
  EXPECT_TRUE(k.enable_pedals);
  EXPECT_TRUE(k.enable_steering);
  EXPECT_FALSE(k.enable_shifting);
  EXPECT_FALSE(k.shift_from_park);
  EXPECT_FALSE(k.coast_decel);
  EXPECT_DOUBLE_EQ(s2.kiv_limits.value.linear_accel, 1.0);
  EXPECT_DOUBLE_EQ(s2.kiv_limits.value.lateral_accel, 3.0);
  EXPECT_DOUBLE_EQ(s2.kiv_limits.value.jerk_limit_brake, 5.0);
  // kiv_limits fields that are not named read as zero.
  EXPECT_EQ(s2.kiv_limits.value.linear_decel, 0.0);

  const Setpoint& s3 = sc.setpoints[3];
  EXPECT_EQ(s3.kiv.value.pedals_mode, 1);
  EXPECT_EQ(s3.kiv.value.steering_mode, 1);
  EXPECT_DOUBLE_EQ(s3.kiv.value.linear_cmd, -1.5);
  EXPECT_DOUBLE_EQ(s3.kiv.value.yaw_cmd, 0.01);
  EXPECT_TRUE(s3.kiv.value.enable_pedals);
  EXPECT_FALSE(s3.kiv.value.enable_steering);
  EXPECT_TRUE(s3.kiv.value.enable_shifting);
  EXPECT_TRUE(s3.kiv.value.shift_from_park);
  EXPECT_TRUE(s3.kiv.value.coast_decel);
  EXPECT_EQ(s3.brake.value.form, BrakeForm::kTorque);
  EXPECT_DOUBLE_EQ(s3.brake.value.value, 800);

  const Setpoint& s4 = sc.setpoints[4];
  EXPECT_EQ(s4.brake.value.form, BrakeForm::kDecel);
  // release clears kiv, kiv_limits and gear. turn_signal: none is different: it is a set to 0, not
  // a release.
  EXPECT_EQ(s4.kiv.action, Action<gazebo::MsgKivCmd>::kRelease);
  EXPECT_EQ(s4.kiv_limits.action, Action<gazebo::MsgKivCfg>::kRelease);
  EXPECT_EQ(s4.gear.action, Action<int>::kRelease);
  EXPECT_EQ(s4.turn_signal.action, Action<int>::kSet);
  EXPECT_EQ(s4.turn_signal.value, 0);
}

TEST(Scenario, DurationDefaultsToOneSecondAfterTheLastSetpoint) {
  const Scenario sc = dbwsim::io::parseScenario(
      "setpoints:\n  - {at: 0, gear: park}\n  - {at: 4.5, gear: drive}\n", "s.yaml");
  // With no duration, the last at time of 4.5 plus one second gives 5.5.
  EXPECT_DOUBLE_EQ(sc.suggestedDuration(), 5.5);
}

// A file read straight into the compact form holds the same changes as the parsed scenario;
// anchors, aliases and flow style read as before.
TEST(Scenario, CompiledFileMatchesTheParsedScenario) {
  // The directory and the file written into it are removed when the test ends.
  TmpDir dir;
  const std::string text =
      "name: compact\n"
      "setpoints:\n"
      "  - {at: 0, brake: &held {pedal: 0.3}, gear: drive}\n"
      "  - at: 1\n"
      "    brake: release\n"
      "    throttle: 0.2\n"
      "    steering: {angle_deg: 90, rate_deg: 100}\n"
      "  - at: 2\n"
      "  - at: 3\n"
      "    brake: *held\n"
      "    kiv: {speed: 5}\n";
  const std::string path = dir.write("c.yaml", text);
  // One scenario goes down two paths, direct from the file and through parseScenario, and the
  // results are compared change by change.
  const dbwsim::io::CompiledScenario file = dbwsim::io::compileScenarioFile(path);
  const dbwsim::io::CompiledScenario parsed =
      dbwsim::io::compileScenario(dbwsim::io::parseScenario(text, path));
  EXPECT_EQ(file.name, "compact");
  EXPECT_DOUBLE_EQ(file.suggestedDuration(), 4.0);
  // The setpoint at 0 gives brake and gear, at 1 gives brake release, throttle and steering, at 2
  // gives nothing, and at 3 gives brake and kiv, for 7 changes in total.
  ASSERT_EQ(file.changes.size(), 7u);
  ASSERT_EQ(parsed.changes.size(), file.changes.size());
  for (size_t i = 0; i < file.changes.size(); ++i) {
    EXPECT_EQ(file.changes[i].at, parsed.changes[i].at);
    EXPECT_EQ(file.changes[i].channel, parsed.changes[i].channel);
    EXPECT_EQ(file.changes[i].release, parsed.changes[i].release);
    EXPECT_EQ(file.changes[i].line, parsed.changes[i].line);
  }
  // Only the two set brakes land in the brakes table, since the release adds no entry. The second
  // one, from the alias *held, must equal the anchored {pedal: 0.3}.
  ASSERT_EQ(file.brakes.size(), 2u);
  EXPECT_EQ(file.brakes[1].form, BrakeForm::kPedal);  // the alias of the first brake
  EXPECT_DOUBLE_EQ(file.brakes[1].value, 0.3);
  EXPECT_EQ(file.changes[2].line, 5);  // "brake: release"
  EXPECT_EQ(file.changes[2].setpoint_line, 4);
}

// Each case gives bad text, the line the error must name (0 when no line applies), and a substring
// the message must contain.
TEST(Scenario, ErrorsNameTheLineAndTheProblem) {
  struct Case {
    const char* text;
    int line;
    const char* problem;  // must appear in the message
  };
  const std::vector<Case> cases = {
      {"setpoints:\n  - at: 0\n    brak: 0.2\n", 3, "unknown key \"brak\" in setpoint"},
      {"setpoint:\n  - at: 0\n", 1, "unknown key \"setpoint\" in the scenario"},
      {"setpoints:\n  - at: 0\n    throttle: lots\n", 3, "throttle must be a number, got \"lots\""},
      {"setpoints:\n  - at: 0\n    throttle: 1.5\n", 3, "throttle 1.5 is out of range 0 .. 1"},
      {"setpoints:\n  - at: 0\n    throttle: .nan\n", 3, "finite"},
      {"setpoints:\n  - at: 2\n  - at: 1\n", 3, "time goes backwards: at 1 is earlier"},
      {"setpoints:\n  - at: -1\n", 2, "at must not be negative"},
      {"setpoints:\n  - gear: park\n", 2, "no \"at\" time"},
      {"setpoints:\n  - at: 0\n    brake: {pedal: 0.2, torque: 10}\n", 3, "exactly one of"},
      {"setpoints:\n  - at: 0\n    brake: {torque: 70000}\n", 3, "brake torque 70000 is out of"},
      {"setpoints:\n  - at: 0\n    steering: {rate_deg: 100}\n", 3, "exactly one of angle"},
      {"setpoints:\n  - at: 0\n    steering: {angle_deg: 10, rate_deg: 600}\n", 3,
       "steering rate_deg 600 is out of range 0 .. 510"},
      {"setpoints:\n  - at: 0\n    steering: 10\n", 3, "steering must be a mapping"},
      {"setpoints:\n  - at: 0\n    gear: forward\n", 3, "gear must be park, reverse"},
      {"setpoints:\n  - at: 0\n    turn_signal: up\n", 3, "turn_signal must be none, left"},
      {"setpoints:\n  - at: 0\n    kiv: {speed: 1, accel: 1}\n", 3, "speed or accel, not both"},
      {"setpoints:\n  - at: 0\n    kiv: {enable_shifting: true}\n", 3, "kiv needs at least one"},
      {"setpoints:\n  - at: 0\n    kiv: {speed: 100}\n", 3, "kiv speed 100 is out of range"},
      {"setpoints:\n  - at: 0\n    kiv: {speed: 1, coast_decel: maybe}\n", 3,
       "kiv coast_decel must be true or false"},
      {"setpoints:\n  - at: 0\n    kiv_limits: {lateral_accel: 13}\n", 3,
       "kiv_limits lateral_accel 13 is out of range 0 .. 12.75"},
      {"setpoints:\n  - at: 0\n    kiv_limits: {yaw: 1}\n", 3, "unknown key \"yaw\" in kiv_limits"},
      {"setpoints:\n  - at: 0\n    gear: park\n    gear: drive\n", 4, "duplicate key \"gear\""},
      {"setpoints:\n  - at: 0\n    brake: [0.1, 0.2]\n", 3, "brake must be a mapping"},
      {"duration: -3\nsetpoints:\n  - at: 0\n", 1, "duration must be positive"},
      {"setpoints: []\n", 1, "non-empty list"},
      {"setpoints:\n  - at: 0\n    brake: {pedal: 0.2\n", 4, ""},  // YAML syntax error
      {"name: x\n", 0, "no \"setpoints\" list"},
      {"", 0, "a scenario is a mapping"},
  };
  // Every case must throw InputError. Parsing without an exception counts as a failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      dbwsim::io::parseScenario(c.text, "bad.yaml");
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      EXPECT_EQ(e.file(), "bad.yaml");
      EXPECT_EQ(e.line(), c.line) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
      const std::string prefix =
          c.line > 0 ? "bad.yaml:" + std::to_string(c.line) + ": " : "bad.yaml: ";
      // rfind with position 0 tests for a prefix: "bad.yaml:N: " when a line is known, otherwise
      // "bad.yaml: ".
      EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
    }
  }
}

TEST(Scenario, LoadNamesAMissingFile) {
  TmpDir dir;
  try {
    // A missing file must raise InputError naming the path and the system's reason.
    dbwsim::io::loadScenario(dir.file("nope.yaml"));
    ADD_FAILURE() << "no error";
  } catch (const InputError& e) {
    EXPECT_EQ(std::string(e.what()),
              dir.file("nope.yaml") + ": cannot open: No such file or directory");
  }
  const std::string path = dir.write("ok.yaml", "setpoints:\n  - {at: 1, gear: drive}\n");
  // The same call on an existing file returns its single setpoint.
  EXPECT_EQ(dbwsim::io::loadScenario(path).setpoints.size(), 1u);
}
