// Reading and checking suites: what is accepted, and every kind of bad input refused with the
// file, line, case and nearest names. The worlds are a table here; nothing runs.

#include <gtest/gtest.h>

#include <string>

#include "suite.hh"

using dbwsim::testing::CaseSpec;
using dbwsim::testing::Expectation;
using dbwsim::testing::parseSuite;
using dbwsim::testing::Suite;
using dbwsim::testing::SuiteError;
using dbwsim::testing::Window;
using dbwsim::testing::WorldInfo;
using gazebo::Platform;

namespace {

// Resolves a world name to fixed vehicle tables: mkz and pacifica each have one vehicle on channel
// can0, fleet has four, and any other name returns a WorldInfo with its error set instead of
// throwing. The second argument is ignored.
WorldInfo fakeWorld(const std::string& name, const std::string&) {
  WorldInfo w;
  w.path = "/worlds/" + name + ".world";
  if (name == "mkz") {
    // With a single vehicle, expectations on this world need no vehicle key and resolve to can0.
    w.vehicles = {{"can0", Platform::kFordCd4}};
  } else if (name == "pacifica") {
    w.vehicles = {{"can0", Platform::kFcaRu}};
  } else if (name == "fleet") {
    // Four vehicles, so an expectation on this world must name one; the refusal lists them in this
    // order.
    w.vehicles = {{"mkz", Platform::kFordCd4},
                  {"fusion", Platform::kFordCd4},
                  {"f150", Platform::kFordP5},
                  {"pacifica", Platform::kFcaRu}};
  } else {
    // The message names the world, which the load_error check in
    // WorldThatDoesNotLoadFailsItsCaseAlone searches for.
    w.error = "world " + name + ": no such world file or bundled world";
  }
  return w;
}

// Every message checked below starts with this path, for example "/suites/s.yaml:6: case one:".
Suite parse(const std::string& text) {
  return parseSuite(text, "/suites/s.yaml", fakeWorld);
}

// The message of the SuiteError the text raises ("" when it is accepted).
std::string refusal(const std::string& text) {
  // Only SuiteError is turned into a message; any other exception escapes and fails the test.
  try {
    parse(text);
  } catch (const SuiteError& e) {
    return e.what();
  }
  return "";
}

// The issue's minimal form, as written.
const char* const kMinimal = R"(name: MKZ basics
world: mkz                      # default for the cases; a case may name its own
cases:
  - name: leaves_park_with_brake_held
    duration: 8
    setpoints:                  # inline, the scenario format of docs/cli.md; or scenario: FILE
      - {at: 0.5, brake: {pedal: 0.3}}
      - {at: 1.0, gear: drive}
      - {at: 2.0, brake: release, throttle: 0.2}
    expect:
      - {signal: GearReport.state, by: 1.5, equals: drive}
      - {signal: speed, at: 7.0, min: 1.0}
      - {signal: SteeringReport.timeout, during: [0.5, 8], equals: 0}
  - name: python_driver
    duration: 10
    driver: /usr/bin/python3 examples/drive_live.py   # external driver over socketcand
    expect:
      - {signal: distance, at: 10, min: 5}
)";

TEST(Suite, ReadsTheMinimalForm) {
  const Suite s = parse(kMinimal);
  EXPECT_EQ(s.name, "MKZ basics");
  ASSERT_EQ(s.cases.size(), 2u);
  const CaseSpec& a = s.cases[0];
  EXPECT_EQ(a.name, "leaves_park_with_brake_held");
  EXPECT_EQ(a.line, 4);
  EXPECT_EQ(a.duration, 8.0);
  EXPECT_EQ(a.world_info.path, "/worlds/mkz.world");
  ASSERT_EQ(a.expect.size(), 3u);
  const Expectation& gear = a.expect[0];
  EXPECT_EQ(gear.line, 11);
  EXPECT_EQ(gear.vehicle, "can0");
  // "by: 1.5" is a window that starts at the case start: kWithin, from 0 to 1.5.
  EXPECT_EQ(gear.window, Window::kWithin);
  EXPECT_EQ(gear.from, 0.0);
  EXPECT_EQ(gear.to, 1.5);
  EXPECT_EQ(*gear.equals, 4.0);  // DRIVE, by name
  EXPECT_EQ(a.expect[1].window, Window::kAt);
  EXPECT_EQ(*a.expect[1].min, 1.0);
  // SteeringReport.timeout carries no unit, while the distance expectation of the second case
  // carries "m".
  EXPECT_EQ(a.expect[2].unit, "");
  // Inline setpoints become a scenario whose lines are the suite's.
  EXPECT_NE(a.scenario_text.find("brake: {pedal: 0.3}"), std::string::npos);
  // Counting newlines before "gear: drive" gives its 1-based line in the scenario text; 8 is that
  // setpoint's line in kMinimal, so the scenario keeps the suite's numbering.
  size_t line = 1;
  for (size_t p = 0; p < a.scenario_text.find("gear: drive"); ++p) {
    line += a.scenario_text[p] == '\n';
  }
  EXPECT_EQ(line, 8u);

  const CaseSpec& b = s.cases[1];
  // The driver string is split into arguments, and the trailing YAML comment is not among them.
  EXPECT_EQ(b.driver, (std::vector<std::string>{"/usr/bin/python3", "examples/drive_live.py"}));
  EXPECT_EQ(b.expect[0].unit, "m");
}

TEST(Suite, WindowsAndComparisons) {
  // Case c gives no duration, so the suite's 20 s is its end, which the after and rate windows
  // below run to.
  const Suite s = parse(R"(world: fleet
duration: 20
cases:
  - name: c
    expect:
      - {vehicle: f150, signal: KivReport.speed_meas, after: 5, near: 3, tol: 0.5}
      - {vehicle: pacifica, signal: yaw_rate, within: [2, 4], between: [0.1, 0.2]}
      - {vehicle: mkz, rate: WheelSpeedReport, near: 91, tol: 2}
      - {vehicle: mkz, only_platform_ids: can_rx, after: 1}
      - {vehicle: fusion, signal: BrakeReport.enabled, during: [0, 3], equals: true}
)");
  const auto& e = s.cases[0].expect;
  EXPECT_EQ(e[0].window, Window::kAfter);
  EXPECT_EQ(e[0].to, 20.0);  // to the end of the case
  EXPECT_EQ(e[0].unit, "m/s");
  // The platform comes from the vehicle's entry in fakeWorld: f150 is kFordP5.
  EXPECT_EQ(e[0].platform, Platform::kFordP5);
  // between [0.1, 0.2] fills both min and max.
  EXPECT_EQ(*e[1].min, 0.1);
  EXPECT_EQ(*e[1].max, 0.2);
  EXPECT_EQ(e[2].kind, Expectation::Kind::kRate);
  EXPECT_EQ(e[2].window, Window::kDuring);  // the whole case
  EXPECT_EQ(e[2].to, 20.0);
  // only_platform_ids gets its own kind and is accepted with no comparison key.
  EXPECT_EQ(e[3].kind, Expectation::Kind::kPlatformIds);
  // equals: true reads as 1.0.
  EXPECT_EQ(*e[4].equals, 1.0);
}

TEST(Suite, WorldThatDoesNotLoadFailsItsCaseAlone) {
  const Suite s = parse(R"(cases:
  - {name: good, world: mkz, duration: 1, expect: [{signal: speed, at: 1, max: 0}]}
  - {name: bad, world: nowhere, duration: 1, expect: [{signal: speed, at: 1, max: 0}]}
)");
  // The world that does not load does not refuse the suite: both cases are kept, and only the
  // second carries the loader's error.
  ASSERT_EQ(s.cases.size(), 2u);
  EXPECT_TRUE(s.cases[0].load_error.empty());
  EXPECT_NE(s.cases[1].load_error.find("nowhere"), std::string::npos);
}

TEST(Suite, RefusesBadInputNamingFileLineCaseAndNearestNames) {
  const std::string head = "world: mkz\ncases:\n  - name: one\n    duration: 5\n    expect:\n";
  // Each text must be refused, and every fragment in says must appear somewhere in the message,
  // which may say more.
  struct Bad {
    std::string text;
    std::vector<std::string> says;
  } const bad[] = {
      {head + "      - {signal: GearReport.stat, at: 1, equals: drive}\n",
       {"/suites/s.yaml:6: case one:", "frame GearReport has no field \"stat\"",
        "GearReport.state"}},
      {head + "      - {signal: SteeringReprot.angle, at: 1, max: 5}\n",
       {"s.yaml:6: case one:", "unknown signal \"SteeringReprot.angle\"", "SteeringReport.angle"}},
      {head + "      - {signal: sped, at: 1, max: 5}\n", {"s.yaml:6:", "nearest: speed"}},
      {head + "      - {rate: WheelSpeedReprt, near: 91, tol: 1}\n",
       {"s.yaml:6:", "unknown report frame", "WheelSpeedReport"}},
      {head + "      - {signal: speed, during: [1, 6], max: 5}\n",
       {"s.yaml:6:", "outside the case's duration of 5 s"}},
      {head + "      - {signal: speed, at: 7, max: 5}\n", {"s.yaml:6:", "outside"}},
      {head + "      - {signal: speed, at: 1, near: 5}\n",
       {"s.yaml:6:", "\"near\" needs a \"tol\""}},
      {head + "      - {signal: speed, at: 1}\n", {"compares nothing"}},
      {head + "      - {signal: speed, max: 1}\n", {"give the expectation a time"}},
      {head + "      - {signal: speed, at: 1, by: 2, max: 1}\n", {"one of \"at\""}},
      {head + "      - {signal: GearReport.state, at: 1, equals: drvie}\n",
       {"has no value \"drvie\"", "drive"}},
      {head + "      - {signal: speed, at: 1, maximum: 1}\n",
       {"s.yaml:6:", "unknown key \"maximum\"", "nearest: max"}},
      {head + "      - {signal: speed, during: [3, 1], max: 1}\n", {"ends before it starts"}},
      {head + "      - {signal: speed, at: -1, max: 1}\n", {"at least 0"}},
      {"world: mkz\ncases:\n  - {name: a, duration: 1, expect: [{signal: x, at: 1, max: 1}]}\n"
       "  - {name: a, duration: 1, expect: [{signal: x, at: 1, max: 1}]}\n",
       {"s.yaml:4: case a:", "duplicate case name (first at line 3)"}},
      {"name: empty\ncases: []\n", {"s.yaml:2:", "no cases"}},
      {"name: empty\n", {"no cases"}},
      {"world: mkz\ncases:\n  - name: a\n    duraton: 1\n",
       {"s.yaml:4: case a:", "nearest: duration"}},
      {"world: mkz\ncases:\n  - name: a\n    duration: 1\n    physics: rigid\n",
       {"s.yaml:5: case a:", "\"physics\" is ode or fast, not \"rigid\""}},
      {"world: mkz\ncases:\n  - name: a\n    duration: 1\n    faults: [x]\n",
       {"not supported yet"}},
      {"world: mkz\ncases:\n  - name: a\n    matrix: {v: [1, 2]}\n",
       {"s.yaml:3: case a:", "leaves out ${v}"}},
      {"world: fleet\ncases:\n  - name: a\n    duration: 1\n    expect:\n"
       "      - {signal: speed, at: 1, max: 1}\n",
       {"s.yaml:6:", "several vehicles", "mkz, fusion, f150, pacifica"}},
      {"world: fleet\ncases:\n  - name: a\n    duration: 1\n    expect:\n"
       "      - {vehicle: f15, signal: speed, at: 1, max: 1}\n",
       {"has no vehicle \"f15\""}},
      // Inline setpoints are checked by the scenario reader, at the suite's own lines.
      {"world: mkz\ncases:\n  - name: a\n    duration: 5\n    setpoints:\n"
       "      - at: 0.5\n        brake: {pedal: 0.3}\n      - at: 1.0\n        gaer: drive\n"
       "    expect: [{signal: speed, at: 1, max: 1}]\n",
       {"s.yaml:9: case a:", "gaer"}},
      {"world: mkz\ncases:\n  - name: a\n    duration: 5\n    setpoints:\n"
       "      - {at: 2.0, gear: drive}\n      - {at: 1.0, gear: park}\n"
       "    expect: [{signal: speed, at: 1, max: 1}]\n",
       {"s.yaml:7: case a:"}},
      {"world: mkz\ncases:\n  - name: a/b\n    duration: 5\n", {"a case name is made of"}},
      {"world: mkz\ncases:\n  - name: a\n    driver: \"python3 'x\"\n    duration: 5\n",
       {"s.yaml:4:", "unclosed"}},
      {"world: mkz\ncases: [\n", {"s.yaml:"}},
  };
  for (const Bad& b : bad) {
    const std::string message = refusal(b.text);
    // ASSERT stops the test at the first accepted text, so later entries are only tried once it is
    // refused.
    ASSERT_FALSE(message.empty()) << "accepted:\n" << b.text;
    for (const std::string& part : b.says) {
      EXPECT_NE(message.find(part), std::string::npos)
          << "message: " << message << "\nexpected it to contain: " << part;
    }
  }
}

TEST(Suite, PacificaFieldsComeFromItsOwnTables) {
  // A Ford-only field is unknown on the FCA platform, and the message says which platform.
  const std::string message = refusal(
      "world: pacifica\ncases:\n  - name: a\n    duration: 2\n    expect:\n"
      "      - {signal: BrakeInfoReport.wheel_torque, at: 1, max: 1}\n");
  // The message names the platform as fca_ru, the platform fakeWorld gives pacifica.
  EXPECT_NE(message.find("fca_ru"), std::string::npos) << message;
  // A gear field with a value given by name is accepted on the same world, so the refusal above is
  // about the field alone.
  EXPECT_TRUE(refusal("world: pacifica\ncases:\n  - name: a\n    duration: 2\n    expect:\n"
                      "      - {signal: GearReport.state, at: 1, equals: park}\n")
                  .empty());
}

TEST(Suite, SplitsDriverCommandLines) {
  using dbwsim::testing::splitCommandLine;
  // Runs of spaces separate words; single quotes keep "b c" whole, a backslash-quote inside double
  // quotes gives a literal quote, and a backslash before a space joins "f g".
  EXPECT_EQ(splitCommandLine("  a  'b c' \"d\\\"e\" f\\ g "),
            (std::vector<std::string>{"a", "b c", "d\"e", "f g"}));
  // An empty quoted pair still yields one empty argument, unlike the surrounding blanks, which
  // yield none.
  EXPECT_EQ(splitCommandLine("''"), (std::vector<std::string>{""}));
  // A quote left open to the end of the line throws std::invalid_argument rather than returning
  // partial words.
  EXPECT_THROW(splitCommandLine("a 'b"), std::invalid_argument);
}

}  // namespace
