// Reading and checking suites: what is accepted, and every kind of bad input refused with the
// file, line, case and nearest names. The worlds are a table here; nothing runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "suite.hh"

using dbwsim::Platform;
using dbwsim::testing::CaseSpec;
using dbwsim::testing::Expectation;
using dbwsim::testing::parseSuite;
using dbwsim::testing::Suite;
using dbwsim::testing::SuiteError;
using dbwsim::testing::Window;
using dbwsim::testing::WorldInfo;

namespace {

// Resolves world names from a fixed table; "fleet" has four named vehicles, which the vehicle:
// keys below select, and unknown names give an error text rather than a throw.
WorldInfo fakeWorld(const std::string& name, const std::string&) {
  WorldInfo w;
  w.path = "/worlds/" + name + ".world";
  if (name == "mkz") {
    w.vehicles = {{"can0", Platform::kFordCd4}};
  } else if (name == "pacifica") {
    w.vehicles = {{"can0", Platform::kFcaRu}};
  } else if (name == "fleet") {
    w.vehicles = {{"mkz", Platform::kFordCd4},
                  {"fusion", Platform::kFordCd4},
                  {"f150", Platform::kFordP5},
                  {"pacifica", Platform::kFcaRu}};
  } else {
    w.error = "world " + name + ": no such world file or bundled world";
  }
  return w;
}

// The path gives the "/suites/s.yaml" prefix of the refusals and the directory that relative fault
// files are resolved against.
Suite parse(const std::string& text) {
  return parseSuite(text, "/suites/s.yaml", fakeWorld);
}

// The message of the SuiteError the text raises ("" when it is accepted).
std::string refusal(const std::string& text) {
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
  // The world has a single vehicle, so an expectation without vehicle: gets can0.
  EXPECT_EQ(gear.vehicle, "can0");
  // "by: 1.5" becomes a window from 0 to 1.5.
  EXPECT_EQ(gear.window, Window::kWithin);
  EXPECT_EQ(gear.from, 0.0);
  EXPECT_EQ(gear.to, 1.5);
  EXPECT_EQ(*gear.equals, 4.0);  // DRIVE, by name
  EXPECT_EQ(a.expect[1].window, Window::kAt);
  EXPECT_EQ(*a.expect[1].min, 1.0);
  // SteeringReport.timeout has no unit, unlike speed (m/s) and distance (m).
  EXPECT_EQ(a.expect[2].unit, "");
  // Inline setpoints become a scenario whose lines are the suite's.
  EXPECT_NE(a.scenario_text.find("brake: {pedal: 0.3}"), std::string::npos);
  size_t line = 1;
  for (size_t p = 0; p < a.scenario_text.find("gear: drive"); ++p) {
    line += a.scenario_text[p] == '\n';
  }
  EXPECT_EQ(line, 8u);

  const CaseSpec& b = s.cases[1];
  // The YAML comment is dropped, and the command string is split into an argument vector at
  // spaces.
  EXPECT_EQ(b.driver, (std::vector<std::string>{"/usr/bin/python3", "examples/drive_live.py"}));
  EXPECT_EQ(b.expect[0].unit, "m");
}

TEST(Suite, WindowsAndComparisons) {
  // Suite-level world and duration apply to every case; the fleet's vehicles are picked per
  // expectation.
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
  // "after" without an end runs to the 20 s duration taken from the suite.
  EXPECT_EQ(e[0].to, 20.0);  // to the end of the case
  EXPECT_EQ(e[0].unit, "m/s");
  // The platform comes from the named vehicle, f150.
  EXPECT_EQ(e[0].platform, Platform::kFordP5);
  // between: [0.1, 0.2] becomes a min and a max.
  EXPECT_EQ(*e[1].min, 0.1);
  EXPECT_EQ(*e[1].max, 0.2);
  // A rate with no time given spans the whole case.
  EXPECT_EQ(e[2].kind, Expectation::Kind::kRate);
  EXPECT_EQ(e[2].window, Window::kDuring);  // the whole case
  EXPECT_EQ(e[2].to, 20.0);
  EXPECT_EQ(e[3].kind, Expectation::Kind::kPlatformIds);
  // equals: true is stored as 1.0.
  EXPECT_EQ(*e[4].equals, 1.0);
}

// A world that fails to load leaves its error on that case alone; the suite is still read and the
// other case keeps an empty load_error.
TEST(Suite, WorldThatDoesNotLoadFailsItsCaseAlone) {
  const Suite s = parse(R"(cases:
  - {name: good, world: mkz, duration: 1, expect: [{signal: speed, at: 1, max: 0}]}
  - {name: bad, world: nowhere, duration: 1, expect: [{signal: speed, at: 1, max: 0}]}
)");
  ASSERT_EQ(s.cases.size(), 2u);
  // The world named mkz loads, so this case has no error.
  EXPECT_TRUE(s.cases[0].load_error.empty());
  EXPECT_NE(s.cases[1].load_error.find("nowhere"), std::string::npos);
}

TEST(Suite, RefusesBadInputNamingFileLineCaseAndNearestNames) {
  const std::string head = "world: mkz\ncases:\n  - name: one\n    duration: 5\n    expect:\n";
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
  // BrakeInfoReport.wheel_torque is refused for pacifica, and the message names fca_ru.
  EXPECT_NE(message.find("fca_ru"), std::string::npos) << message;
  // GearReport.state with park exists on this platform too, so the text is accepted.
  EXPECT_TRUE(refusal("world: pacifica\ncases:\n  - name: a\n    duration: 2\n    expect:\n"
                      "      - {signal: GearReport.state, at: 1, equals: park}\n")
                  .empty());
}

// Physics, seed and faults, per case and as the suite's defaults, and expectations that name
// fault windows.
TEST(Suite, PhysicsSeedAndFaults) {
  const Suite s = parse(R"(world: mkz
physics: fast
seed: 9
cases:
  - name: a
    duration: 10
    faults:
      - {name: loss, from: 2, to: 4, drop: commands}
      - from: 5
        name: press
        to: 6.5
        override: brake
        pedal: 0.3
    expect:
      - {signal: speed, during: loss, max: 1}
      - {signal: speed, within: [loss.from, loss.from + 0.25], max: 1}
      - {signal: speed, after: press, max: 1}
      - {signal: speed, at: fault2.to - 0.5, max: 1}
      - {signal: speed, by: press.from, max: 1}
  - name: b
    physics: ode
    seed: 18446744073709551615
    duration: 1
    expect: [{signal: speed, at: 1, max: 1}]
)");
  const CaseSpec& a = s.cases[0];
  // Case a sets neither physics nor seed, so it takes the suite's fast and 9.
  EXPECT_EQ(a.physics, "fast");
  EXPECT_EQ(*a.seed, 9u);
  EXPECT_EQ(a.seed_text, "9");
  // The inline faults become a fault file whose entries stand on the suite's lines, without
  // their names.
  EXPECT_EQ(a.faults_text.find("name"), std::string::npos) << a.faults_text;
  const auto lineOf = [&](const std::string& text) {
    return 1 + std::count(a.faults_text.begin(),
                          a.faults_text.begin() + static_cast<long>(a.faults_text.find(text)),
                          '\n');
  };
  // The generated text keeps each fault on its suite line, so errors from the fault reader can
  // point at the suite.
  EXPECT_EQ(lineOf("drop: commands"), 8);
  EXPECT_EQ(lineOf("override: brake"), 12);
  const auto window = [&](size_t i) { return std::make_pair(a.expect[i].from, a.expect[i].to); };
  // during: loss takes the fault's [from, to], 2 to 4.
  EXPECT_EQ(window(0), std::make_pair(2.0, 4.0));
  EXPECT_EQ(a.expect[1].window, Window::kWithin);
  // loss.from + 0.25 = 2.25.
  EXPECT_EQ(window(1), std::make_pair(2.0, 2.25));
  EXPECT_EQ(window(2), std::make_pair(6.5, 10.0));  // after a fault: from its end
  // fault2 is the second fault by position (press, to 6.5); 6.5 - 0.5 = 6.0, and "at" gives from =
  // to.
  EXPECT_EQ(window(3), std::make_pair(6.0, 6.0));
  // by: press.from gives [0, 5].
  EXPECT_EQ(window(4), std::make_pair(0.0, 5.0));

  const CaseSpec& b = s.cases[1];
  EXPECT_EQ(b.physics, "ode");
  // 2^64 - 1, the largest 64-bit unsigned value, is accepted as a seed.
  EXPECT_EQ(*b.seed, 18446744073709551615u);
  EXPECT_TRUE(b.faults_text.empty());
  EXPECT_TRUE(b.faults_file.empty());

  // Without a seed anywhere, a case with faults runs on the fault plan's own, else 1; one
  // without faults reports none.
  const Suite t = parse(R"(world: mkz
cases:
  - {name: a, duration: 3, faults: [{from: 1, to: 2, drop: reports}],
     expect: [{rate: WheelSpeedReport, during: fault1, max: 0}]}
  - {name: b, duration: 3, expect: [{signal: speed, at: 1, max: 1}]}
)");
  // No seed is set, so the optional is empty while the text shows the fault plan's seed.
  EXPECT_FALSE(t.cases[0].seed);
  EXPECT_EQ(t.cases[0].seed_text, "1");
  // physics defaults to ode when neither the case nor the suite gives one.
  EXPECT_EQ(t.cases[0].physics, "ode");
  EXPECT_EQ(t.cases[1].seed_text, "none");

  // The suite's faults are every case's unless it has its own; `faults: []` has none.
  const Suite u = parse(R"(world: mkz
faults: [{name: gap, from: 1, to: 2, drop: reports}]
cases:
  - {name: a, duration: 3, expect: [{rate: WheelSpeedReport, during: gap, max: 0}]}
  - {name: b, duration: 3, faults: [], expect: [{signal: speed, at: 1, max: 1}]}
)");
  EXPECT_NE(u.cases[0].faults_text.find("drop: reports"), std::string::npos);
  // A case that inherits the suite's faults can name them: during: gap ends at 2.
  EXPECT_EQ(u.cases[0].expect[0].to, 2.0);
  // An empty list overrides the suite's faults.
  EXPECT_TRUE(u.cases[1].faults_text.empty());
}

TEST(Suite, FaultFilesAreReadAndCheckedAgainstTheWorld) {
  // The directory is created so the suite path below sits beside the fault files, which faults:
  // names relative to it.
  const std::string dir = ::testing::TempDir() + "suite_faults";
  std::filesystem::create_directories(dir);
  // f.yaml sets seed 4 and one unnamed fault, which expectations reach as fault1, from 1 to 2.
  std::ofstream(dir + "/f.yaml") << "seed: 4\nfaults:\n  - {from: 1, to: 2, drop: commands}\n";
  std::ofstream(dir + "/bad.yaml") << "faults:\n  - {from: 1, to: 2, drop: commands}\n"
                                   << "  - {from: 1, to: 2, drop: reports, ids: [0x060]}\n";
  const std::string suite = dir + "/s.yaml";
  const std::string head = "world: mkz\ncases:\n  - name: a\n    duration: 3\n";
  const std::string tail = "    expect: [{signal: speed, during: fault1, max: 1}]\n";
  const Suite s = parseSuite(head + "    faults: f.yaml\n" + tail, suite, fakeWorld);
  // The fault file's name is resolved against the suite file's directory.
  EXPECT_EQ(s.cases[0].faults_file, dir + "/f.yaml");
  // The seed comes from the fault file, since the case and the suite set none.
  EXPECT_EQ(s.cases[0].seed_text, "4");
  EXPECT_EQ(s.cases[0].expect[0].to, 2.0);
  try {
    parseSuite(head + "    faults: bad.yaml\n" + tail, suite, fakeWorld);
    // Reached only if parseSuite did not throw.
    ADD_FAILURE() << "accepted a report fault on a command id";
  } catch (const SuiteError& e) {
    // The fault file's own name and line, and the case.
    EXPECT_NE(std::string(e.what()).find(dir + "/bad.yaml:3: case a:"), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("not a report frame"), std::string::npos) << e.what();
  }
  std::filesystem::remove_all(dir);
}

TEST(Suite, RefusesBadPhysicsSeedAndFaults) {
  const std::string head = "world: mkz\ncases:\n  - name: one\n    duration: 5\n";
  const std::string expect = "    expect: [{signal: speed, at: 1, max: 1}]\n";
  // Puts the given entries under the case's faults: key, then the expectation.
  const auto withFaults = [&](const std::string& entries) {
    return head + "    faults:\n" + entries + expect;
  };
  struct Bad {
    std::string text;
    std::vector<std::string> says;
  } const bad[] = {
      {head + "    physics: bullet\n" + expect, {"s.yaml:5: case one:", "ode or fast"}},
      {"physics: odee\n" + head + expect, {"s.yaml:1:", "ode or fast"}},
      {head + "    seed: -3\n" + expect, {"s.yaml:5:", "whole number"}},
      {head + "    seed: 1.5\n" + expect, {"whole number"}},
      {withFaults("      - {from: 1, to: 2, drop: frames}\n"),
       {"s.yaml:6: case one:", "drop: \"frames\" is not known"}},
      {withFaults(
           "      - {from: 1, to: 2, drop: commands}\n      - {from: 1, to: 2, jam: true}\n"),
       {"s.yaml:7: case one:", "unknown fault kind \"jam\""}},
      // A fault spread over lines is refused at the line of its bad key.
      {withFaults("      - from: 1\n        to: 2\n        drop: commands\n"
                  "        probability: 1.5\n"),
       {"s.yaml:9: case one:", "within [0, 1]"}},
      {withFaults("      - {from: 1, to: 2, delay: commands, by: -0.1}\n"),
       {"s.yaml:6:", "negative"}},
      {withFaults("      - {from: 1, to: 3, override: brake, pedal: 0.2}\n"
                  "      - {from: 2, to: 4, override: brake, torque: 100}\n"),
       {"s.yaml:7: case one:", "overlaps"}},
      {withFaults("      - {from: 1, to: 2, drop: commands, vehicle: f150}\n"),
       {"s.yaml:6:", "no vehicle \"f150\""}},
      {withFaults("      - {from: 1, to: 2, drop: commands, ids: [0x061]}\n"),
       {"s.yaml:6:", "0x061 is not a command frame"}},
      {head + "    faults: nowhere.yaml\n" + expect,
       {"s.yaml:5:", "/suites/nowhere.yaml: no such file"}},
      {head + "    faults: {from: 1}\n" + expect,
       {"s.yaml:5:", "a list of faults or a fault file"}},
      {withFaults("      - {name: x, from: 1, to: 2, drop: commands}\n"
                  "      - {name: x, from: 3, to: 4, drop: reports}\n"),
       {"s.yaml:7:", "two faults are named \"x\""}},
      {withFaults("      - {name: fault2, from: 1, to: 2, drop: commands}\n"), {"not faultN"}},
      {withFaults("      - {name: brake-press, from: 1, to: 2, drop: commands}\n"),
       {"s.yaml:6:", "letters, digits and '_'"}},
      // Expectations name only the case's faults.
      {head + "    faults: [{name: loss, from: 1, to: 2, drop: commands}]\n"
              "    expect: [{signal: speed, during: lose, max: 1}]\n",
       {"s.yaml:6:", "no fault \"lose\" (nearest: loss"}},
      {head + "    expect: [{signal: speed, during: [loss.from, 3], max: 1}]\n",
       {"s.yaml:5:", "the case has no faults"}},
      {head + "    faults: [{name: loss, from: 1, to: 2, drop: commands}]\n"
              "    expect: [{signal: speed, at: loss.from - 2, max: 1}]\n",
       {"before the start of the case"}},
      {head + "    faults: [{name: loss, from: 1, to: 9, drop: commands}]\n"
              "    expect: [{signal: speed, during: loss, max: 1}]\n",
       {"outside the case's duration"}},
  };
  // Every text must be refused, and the message must contain every listed fragment.
  for (const Bad& b : bad) {
    const std::string message = refusal(b.text);
    ASSERT_FALSE(message.empty()) << "accepted:\n" << b.text;
    for (const std::string& part : b.says) {
      EXPECT_NE(message.find(part), std::string::npos)
          << "message: " << message << "\nexpected it to contain: " << part;
    }
  }
}

TEST(Suite, SplitsDriverCommandLines) {
  using dbwsim::testing::splitCommandLine;
  // Runs of spaces separate words; single quotes keep spaces, a backslash in double quotes escapes
  // a quote, and a backslash-space joins two parts into one word.
  EXPECT_EQ(splitCommandLine("  a  'b c' \"d\\\"e\" f\\ g "),
            (std::vector<std::string>{"a", "b c", "d\"e", "f g"}));
  // A pair of empty quotes is one empty argument, not none.
  EXPECT_EQ(splitCommandLine("''"), (std::vector<std::string>{""}));
  // An unclosed quote throws std::invalid_argument; the suite reader reports this as "unclosed".
  EXPECT_THROW(splitCommandLine("a 'b"), std::invalid_argument);
}

}  // namespace
