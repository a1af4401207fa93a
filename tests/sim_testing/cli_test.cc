// `dbwsim test` end to end: suites with known outcomes run through the real executable, the
// exit status, the table, the JUnit file (read back with Debian's python3-junitparser and
// checked with xmllint), artifacts, sharding and merging, and external drivers.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include "../sim_io/tmpdir.hh"

namespace {

namespace fs = std::filesystem;

// status is the command's exit status, or -1 when it did not exit normally, for instance when
// killed by a signal. It comes with the captured stdout and stderr.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a shell command from the source tree (drivers and suites name paths relative to it).
Result sh(const TmpDir& s, const std::string& command) {
  // Every call writes the same two files, but they are read back into the Result before it
  // returns, so later calls do not disturb earlier results.
  const std::string out = s.file("cmd.out"), err = s.file("cmd.err");
  // The source directory literal is joined to "cd " and " && " at compile time. The command runs
  // under the shell via std::system, with both output streams redirected to the files.
  const std::string full = "cd " DBWSIM_SOURCE_DIR " && " + command + " >" + out + " 2>" + err;
  const int rc = std::system(full.c_str());
  Result r;
  // The wait status from std::system is decoded with the standard macros. Any abnormal end maps to
  // -1, a value no test accepts as 0, 1 or 2.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = readFile(out);
  r.err = readFile(err);
  return r;
}

// dbwsim("x") yields "<executable> test x".
std::string dbwsim(const std::string& args) {
  return std::string(DBWSIM_EXECUTABLE) + " test " + args;
}

// One line per test case of a JUnit file, "name|passed" or "name|failure|message", read by
// python3-junitparser.
std::string junitCases(const TmpDir& s, const std::string& xml) {
  // A passed case prints one "passed" line, and each result element of a case prints its own line.
  // A case can therefore give several lines, and the tests search the output with find rather than
  // compare it whole.
  const std::string script = s.write("read_junit.py", R"(import sys
from junitparser import JUnitXml, Failure, Error
for suite in JUnitXml.fromfile(sys.argv[1]):
    for case in suite:
        if case.is_passed:
            print(f"{case.name}|passed")
        for r in case.result:
            kind = "failure" if isinstance(r, Failure) else "error" if isinstance(r, Error) else "other"
            print(f"{case.name}|{kind}|{r.message}")
)");
  // A JUnit file the library cannot read makes the script raise, which shows up here as a nonzero
  // status with the traceback in err.
  const Result r = sh(s, "/usr/bin/python3 " + script + " " + xml);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

const char* const kKnownOutcomes = R"(name: known outcomes
world: mkz
cases:
  - name: drives_off
    duration: 5
    setpoints:
      - {at: 0.2, brake: {pedal: 0.3}}
      - {at: 0.5, gear: drive}
      - {at: 1.0, gear: release, brake: release, throttle: 0.3}
    expect:
      - {signal: GearReport.state, by: 1.0, equals: drive}
      - {signal: speed, at: 4.5, min: 1.0}
      - {signal: BrakeReport.enabled, after: 1.5, equals: 0}
      - {signal: ThrottleReport.pedal_output, during: [1.5, 5], between: [0.2, 0.5]}
  - name: no_brake_no_drive
    duration: 3
    setpoints:
      - {at: 0.5, gear: drive}
    expect:
      - {signal: distance, at: 3, max: 0.05}
      - {signal: GearReport.state, by: 2, equals: drive}
)";

TEST(DbwsimTest, KnownOutcomesTableJUnitAndArtifacts) {
  TmpDir s;
  const std::string suite = s.write("known.yaml", kKnownOutcomes);
  const Result r =
      sh(s, dbwsim(suite + " -j 2 --junit " + s.file("out.xml") + " --artifacts " + s.file("art")));
  // Status 1 means the suite ran and at least one case failed; input refused before running gives
  // 2, as in the next test.
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  // The table: each case, and the first failed expectation with the value seen.
  EXPECT_NE(r.out.find("drives_off"), std::string::npos) << r.out;
  // Only the start of the message is matched; whatever follows "from" is left out of the check.
  const std::string failure =
      "line 21: GearReport.state by 2 s equals drive: never; it was park from";
  EXPECT_NE(r.out.find("no_brake_no_drive  FAIL"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(failure), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 of 2 cases passed"), std::string::npos) << r.out;

  // xmllint checks that the file is well-formed XML. junitparser then checks that it reads as
  // JUnit and that each failure message is the same text as in the table.
  const Result lint = sh(s, "xmllint --noout " + s.file("out.xml"));
  EXPECT_EQ(lint.status, 0) << lint.err;
  const std::string cases = junitCases(s, s.file("out.xml"));
  EXPECT_NE(cases.find("drives_off|passed\n"), std::string::npos) << cases;
  EXPECT_NE(cases.find("no_brake_no_drive|failure|" + failure), std::string::npos) << cases;
  const std::string xml = readFile(s.file("out.xml"));
  EXPECT_NE(xml.find("<property name=\"world\" value=\"mkz\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<property name=\"seed\""), std::string::npos);
  // The 3.000 matches no_brake_no_drive's 3 s duration.
  EXPECT_NE(xml.find("<property name=\"sim_time\" value=\"3.000\"/>"), std::string::npos);

  // Artifacts are kept for the failed case only.
  EXPECT_FALSE(fs::exists(s.file("art/drives_off")));
  // Without --keep-passed, only the failing case gets an artifacts directory, and it holds all
  // five of these files.
  for (const char* f : {"rx.log", "tx.log", "odom.csv", "signals.csv", "plot.png"}) {
    EXPECT_TRUE(fs::exists(s.file(std::string("art/no_brake_no_drive/") + f))) << f;
  }
  const std::string signals = readFile(s.file("art/no_brake_no_drive/signals.csv"));
  // signals.csv rows begin with the channel and the signal name, and include signals the suite
  // never names, such as wheel speeds.
  EXPECT_NE(signals.find("can0,GearReport.state,"), std::string::npos);
  EXPECT_NE(signals.find("can0,WheelSpeedReport.front_left,"), std::string::npos);
}

TEST(DbwsimTest, BadInputIsRefusedBeforeAnythingRuns) {
  TmpDir s;
  const std::string suite = s.write("bad.yaml", R"(world: mkz
cases:
  - name: typo
    duration: 2
    expect:
      - {signal: SteeringReport.angel, at: 1, max: 5}
)");
  const Result r = sh(s, dbwsim(suite + " --artifacts " + s.file("art")));
  // Status 2 with the suite path and the line of the expect entry (6). The nearby field name is
  // offered as a hint, and the artifacts directory is never created.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(suite + ":6: case typo: frame SteeringReport has no field \"angel\""),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("SteeringReport.angle"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(s.file("art")));

  // Shard 5 of 4 is out of range, the suite file does not exist, and the merge input is YAML
  // rather than JUnit: each gives status 2.
  EXPECT_EQ(sh(s, dbwsim(suite + " --shard 5/4")).status, 2);
  EXPECT_EQ(sh(s, dbwsim(s.file("missing.yaml"))).status, 2);
  EXPECT_EQ(sh(s, dbwsim("merge " + s.file("m.xml") + " " + suite)).status, 2);  // not XML
}

// no_world names a world that does not exist, and the f150 case uses a brake pedal form that run
// refuses. Each fails alone while fine passes, so the status is 1, not 2.
TEST(DbwsimTest, ACaseThatCannotLoadFailsAloneWithItsReason) {
  TmpDir s;
  const std::string suite = s.write("alone.yaml", R"(cases:
  - name: fine
    world: mkz
    duration: 1
    expect: [{signal: distance, at: 1, max: 0.05}]
  - name: no_world
    world: no_such.world
    duration: 1
    expect: [{signal: distance, at: 1, max: 0.05}]
  - name: pedal_on_a_decel_platform
    world: f150
    duration: 2
    setpoints:
      - {at: 0.5, brake: {pedal: 0.3}}
    expect: [{signal: distance, at: 1, max: 0.05}]
)");
  const Result r = sh(s, dbwsim(suite + " -j 2"));
  EXPECT_EQ(r.status, 1) << r.err;
  // Names are padded to the longest name plus two: "pedal_on_a_decel_platform" has 25 characters,
  // so "fine" is followed by 27 − 4 = 23 spaces.
  EXPECT_NE(r.out.find("fine                       pass"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("no_such.world"), std::string::npos) << r.out;
  // The run refuses the brake form; the message names the suite's own line.
  EXPECT_NE(r.out.find(suite + ":14:"), std::string::npos) << r.out;
}

// Six cases, and every third expects a distance of at most −1 m, so case_0 and case_3 fail and the
// whole run exits 1.
TEST(DbwsimTest, ShardsMergedGiveTheWholeRunsResults) {
  TmpDir s;
  std::string text = "name: shards\nworld: mkz\ncases:\n";
  for (int i = 0; i < 6; ++i) {
    // Every third case expects the impossible.
    text += "  - name: case_" + std::to_string(i) + "\n    duration: 0.5\n    expect:\n" +
            "      - {signal: distance, at: 0.5, max: " + (i % 3 == 0 ? "-1" : "0.05") + "}\n";
  }
  const std::string suite = s.write("shards.yaml", text);
  EXPECT_EQ(sh(s, dbwsim(suite + " -j 2 --junit " + s.file("whole.xml"))).status, 1);
  std::string shard_files, listed;
  for (int k = 1; k <= 4; ++k) {
    const std::string k_of_n = std::to_string(k) + "/4";
    const std::string xml = s.file("shard" + std::to_string(k) + ".xml");
    const int status = sh(s, dbwsim(suite + " --shard " + k_of_n + " -j 2 --junit " + xml)).status;
    // A shard may hold no failing case, so both 0 and 1 are valid.
    EXPECT_TRUE(status == 0 || status == 1) << k_of_n;
    shard_files += " " + xml;
    // Options in another order select the same cases.
    listed += sh(s, dbwsim("--list --shard " + k_of_n + " " + suite)).out;
  }
  EXPECT_EQ(sh(s, dbwsim("merge " + s.file("merged.xml") + shard_files)).status, 0);
  EXPECT_EQ(sh(s, "xmllint --noout " + s.file("merged.xml")).status, 0);
  const std::string whole = junitCases(s, s.file("whole.xml"));
  // The merged file must reproduce the whole run's cases, in the same order and with the same
  // messages, because the two strings are compared whole.
  EXPECT_EQ(junitCases(s, s.file("merged.xml")), whole);
  EXPECT_NE(whole.find("case_3|failure|"), std::string::npos) << whole;
  // Each case in exactly one shard.
  std::istringstream lines(listed);
  std::string line;
  std::multiset<std::string> names;
  while (std::getline(lines, line)) names.insert(line);
  // Six lines and each name once: the four shards split the six cases with no overlap and no gap.
  // The merge that follows passes whole.xml and shard1.xml together, so it repeats cases and must
  // give 2.
  EXPECT_EQ(names.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(names.count("case_" + std::to_string(i)), 1u);
  // A case in two inputs cannot be merged.
  EXPECT_EQ(sh(s, dbwsim("merge " + s.file("twice.xml") + " " + s.file("whole.xml") + " " +
                         s.file("shard1.xml")))
                .status,
            2);
}

// Physics backends, seeds and faults: what the suite gives reaches the run, the table and the
// JUnit properties; expectations on a fault's window see the fault act; the command line
// overrides every case.
const char* const kFaultSuite = R"(name: faults
world: mkz
seed: 21
cases:
  - name: reports_drop_out
    duration: 2
    faults:
      - {name: dropout, from: 0.8, to: 1.3, drop: reports}
    expect:
      - {rate: WheelSpeedReport, during: dropout, max: 0}
      - {rate: WheelSpeedReport, after: dropout.to, near: 90.9, tol: 2}
  - name: brake_pressed_in_park
    physics: fast
    seed: 5
    duration: 2
    faults:
      - {from: 0.5, to: 1.5, override: brake, pedal: 0.3}
    expect:
      - {signal: BrakeReport.override, during: [fault1.from + 0.05, fault1.to], equals: 1}
      - {signal: BrakeReport.override, after: fault1.to + 0.05, equals: 0}
  - name: dropout_seen_as_a_gap
    physics: fast
    duration: 2
    faults: [{name: gap, from: 0.5, to: 1.5, drop: reports}]
    expect:
      - {rate: SteeringReport, during: gap, near: 50, tol: 1}
)";

// The third case fails by design: it expects about 50 Hz inside a window where reports are
// dropped, sees 0 frames, and the run exits 1. The 26 in its message is its line in kFaultSuite.
TEST(DbwsimTest, PhysicsSeedsAndFaultWindows) {
  TmpDir s;
  const std::string suite = s.write("faults.yaml", kFaultSuite);
  const Result r = sh(s, dbwsim(suite + " -j 2 --junit " + s.file("f.xml") + " --artifacts " +
                                s.file("art") + " --keep-passed"));
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("reports_drop_out       pass"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("brake_pressed_in_park  pass"), std::string::npos) << r.out;
  // The window is the fault's: no report in it.
  EXPECT_NE(r.out.find("line 26: rate of SteeringReport during [0.5, 1.5] s near 50 ± 1 Hz: 0 "
                       "frames in the window"),
            std::string::npos)
      << r.out;
  const std::string xml = readFile(s.file("f.xml"));
  EXPECT_EQ(sh(s, "xmllint --noout " + s.file("f.xml")).status, 0);
  // Returns a testcase's text from its opening tag to its closing properties tag, or an empty
  // string when the case is absent, so a missing case fails the find below instead of throwing.
  const auto properties = [&](const std::string& name) {
    const size_t at = xml.find("<testcase name=\"" + name + "\"");
    return at == std::string::npos ? std::string()
                                   : xml.substr(at, xml.find("</properties>", at) - at);
  };
  // The suite's seed 21 applies where a case sets none, and physics defaults to ode;
  // brake_pressed_in_park's own seed 5 and fast physics replace both.
  EXPECT_NE(properties("reports_drop_out").find("\"seed\" value=\"21\""), std::string::npos);
  EXPECT_NE(properties("reports_drop_out").find("\"physics\" value=\"ode\""), std::string::npos);
  EXPECT_NE(properties("brake_pressed_in_park").find("\"seed\" value=\"5\""), std::string::npos);
  EXPECT_NE(properties("brake_pressed_in_park").find("\"physics\" value=\"fast\""),
            std::string::npos);
  // Every injected event is kept with the case.
  const std::string events = readFile(s.file("art/reports_drop_out/faults.csv"));
  // A drop event on can0 for id 0x06A must appear among the events the case recorded.
  EXPECT_NE(events.find(",can0,drop_report,0x06A,"), std::string::npos) << events;
  // ... from the start of its window.
  const size_t first = events.find('\n') + 1;
  EXPECT_EQ(events.substr(first, 4), "0.80") << events;

  // --physics and --seed on the command line win over the suite.
  const Result o = sh(s, dbwsim(suite +
                                " -j 2 --filter reports_drop_out --physics fast --seed 8 "
                                "--junit " +
                                s.file("o.xml")));
  // With --physics fast and --seed 8 the filtered case still passes, and both the table row and
  // the JUnit properties show the values given on the command line.
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("fast     8"), std::string::npos) << o.out;
  const std::string o_xml = readFile(s.file("o.xml"));
  EXPECT_NE(o_xml.find("\"physics\" value=\"fast\""), std::string::npos);
  EXPECT_NE(o_xml.find("\"seed\" value=\"8\""), std::string::npos);
}

// Forked from a template or started afresh, a case is the same run: recordings byte for
// byte, and the same verdicts. ODE and the fast body, a scenario, a replay, seeded faults
// from a plan and from a scenario, a case that fails.
const char* const kForkedSuite = R"(name: forked
world: mkz
cases:
  - name: ode_scenario
    duration: 3
    setpoints:
      - {at: 0.2, brake: {pedal: 0.3}}
      - {at: 0.5, gear: drive}
      - {at: 1.0, brake: release, throttle: 0.3}
    expect: [{signal: speed, at: 2.9, min: 0.5}]
  - name: fast_scenario
    physics: fast
    duration: 3
    setpoints:
      - {at: 0.0, kiv: {speed: 4.0, yaw_rate: 0.1, enable_shifting: true, shift_from_park: true}}
    expect: [{signal: speed, at: 2.9, min: 0.5}]
  - name: ode_faults
    seed: 7
    duration: 2
    setpoints:
      - {at: 0.2, brake: {pedal: 0.3}}
    faults:
      - {from: 0.5, to: 1.5, drop: reports, probability: 0.5}
    expect: [{rate: WheelSpeedReport, during: [0.5, 1.5], max: 0}]
  - name: fast_faults_in_scenario
    physics: fast
    seed: 3
    duration: 2
    scenario: SCENARIO
    expect: [{signal: BrakeReport.override, during: [0.6, 1.5], equals: 1}]
  - name: ode_replay
    duration: 1.5
    replay: [REPLAY]
    expect: [{signal: distance, at: 1.5, max: 0.05}]
)";

TEST(DbwsimTest, ForkedCasesRecordWhatFreshRunsRecord) {
  TmpDir s;
  const std::string scenario = s.write("override.yaml", R"(setpoints:
  - {at: 0.2, brake: {pedal: 0.2}}
faults:
  - {from: 0.5, to: 1.5, override: brake, pedal: 0.3}
)");
  std::string text = kForkedSuite;
  // The placeholders are replaced before writing the suite: SCENARIO (8 characters) with the
  // scenario file's path, and REPLAY (6) with the bundled replay log.
  text.replace(text.find("SCENARIO"), 8, scenario);
  text.replace(text.find("REPLAY"), 6, DBWSIM_SOURCE_DIR "/examples/replay_mkz.log");
  const std::string suite = s.write("forked.yaml", text);
  // Drops the fourth word of every row (the wall time) and the artifacts line, since both differ
  // between runs; everything else in the two tables must match.
  const auto table = [](std::string out) {
    // Without the wall-time column.
    std::string rows;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      if (line.find("artifacts: ") != std::string::npos) continue;
      std::istringstream words(line);
      std::string word;
      int n = 0;
      while (words >> word) {
        if (n++ != 3) rows += word + " ";
      }
      rows += "\n";
    }
    return rows;
  };
  const Result forked =
      sh(s, dbwsim(suite + " -j 2 --artifacts " + s.file("forked") + " --keep-passed"));
  // --no-fork starts each case afresh, while the run above forks its cases from templates.
  const Result fresh =
      sh(s, dbwsim(suite + " -j 2 --no-fork --artifacts " + s.file("fresh") + " --keep-passed"));
  ASSERT_EQ(forked.status, 1) << forked.out << forked.err;
  EXPECT_EQ(fresh.status, 1) << fresh.out << fresh.err;
  EXPECT_EQ(table(forked.out), table(fresh.out));
  // ode_faults drops reports only with probability 0.5, so its expectation of a zero rate fails;
  // the other four cases pass.
  EXPECT_NE(forked.out.find("4 of 5 cases passed"), std::string::npos) << forked.out;
  EXPECT_NE(forked.out.find("ode_faults               FAIL"), std::string::npos) << forked.out;
  for (const char* c :
       {"ode_scenario", "fast_scenario", "ode_faults", "fast_faults_in_scenario", "ode_replay"}) {
    for (const char* f : {"rx.log", "tx.log", "odom.csv", "faults.csv"}) {
      const std::string a = s.file(std::string("forked/") + c + "/" + f);
      const std::string b = s.file(std::string("fresh/") + c + "/" + f);
      // Each file must exist in both runs or in neither, and an existing file must be non-empty
      // and byte-identical between the two.
      ASSERT_EQ(fs::exists(a), fs::exists(b)) << c << "/" << f;
      if (!fs::exists(a)) continue;
      const std::string recorded = readFile(a);
      EXPECT_FALSE(recorded.empty()) << c << "/" << f;
      EXPECT_TRUE(recorded == readFile(b)) << c << "/" << f << " differs";
    }
  }
  EXPECT_TRUE(fs::exists(s.file("forked/ode_faults/faults.csv")));
  // The cases were forked (and only with templates).
  EXPECT_NE(readFile(s.file("forked/ode_replay/run.out")).find("dbwsim: forked from"),
            std::string::npos);
  // The "forked from" line appears in run.out only for a case forked from a template, so the fresh
  // run must not have it.
  EXPECT_EQ(readFile(s.file("fresh/ode_replay/run.out")).find("dbwsim: forked from"),
            std::string::npos);
  // The scenario's single fault window reaches the forked case.
  EXPECT_NE(readFile(s.file("forked/fast_faults_in_scenario/run.out")).find("faults: 1 windows"),
            std::string::npos);
}

TEST(DbwsimTest, BadFaultsAreRefusedBeforeAnythingRuns) {
  TmpDir s;
  const std::string suite = s.write("bad_faults.yaml", R"(world: mkz
cases:
  - name: fine
    duration: 1
    expect: [{signal: distance, at: 1, max: 0.05}]
  - name: loses_frames
    duration: 2
    faults:
      - {from: 0.5, to: 1.0, drop: commands}
      - {from: 1.0, to: 1.5, drop: commands, probability: 2}
    expect: [{signal: distance, at: 1, max: 0.05}]
)");
  const Result r = sh(s, dbwsim(suite + " --artifacts " + s.file("art")));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(suite + ":10: case loses_frames: probability must be within [0, 1]"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(s.file("art")));
}

// Wall-clock runs: the bundled python-can driver, and drivers that misbehave.
TEST(DbwsimTestLive, ExternalDrivers) {
  TmpDir s;
  // The bundled example suite's python_driver case must pass on its own when selected with
  // --filter.
  const Result good = sh(s, dbwsim("examples/suites/mkz.yaml --filter python_driver"));
  EXPECT_EQ(good.status, 0) << good.out << good.err;

  // The broken driver takes a mode word (hold-brake, crash or stubborn), which each case below
  // appends to its driver command.
  const std::string driver = "/usr/bin/python3 tests/sim_testing/broken_driver.py";
  const std::string suite = s.write("drivers.yaml",
                                    "world: mkz\ncases:\n"
                                    "  - name: never_releases_the_brake\n"
                                    "    duration: 5\n"
                                    "    driver: " +
                                        driver +
                                        " hold-brake\n"
                                        "    expect:\n"
                                        "      - {signal: distance, at: 5, min: 2}\n"
                                        "  - name: crashes\n"
                                        "    duration: 8\n"
                                        "    driver: " +
                                        driver +
                                        " crash\n"
                                        "    expect:\n"
                                        "      - {signal: distance, at: 8, max: 1}\n"
                                        "  - name: ignores_sigterm\n"
                                        "    duration: 6\n"
                                        "    grace: 1\n"
                                        "    driver: " +
                                        driver +
                                        " stubborn\n"
                                        "    expect:\n"
                                        "      - {signal: distance, at: 6, max: 1}\n");
  const Result r = sh(s, dbwsim(suite + " -j 3 --junit " + s.file("d.xml")));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::string cases = junitCases(s, s.file("d.xml"));
  EXPECT_NE(cases.find("never_releases_the_brake|failure|line 7: distance at 5 s min 2 m: was 0"),
            std::string::npos)
      << cases;
  EXPECT_NE(cases.find("crashes|failure|the driver exited with status 3 before the end of the "
                       "case"),
            std::string::npos)
      << cases;
  EXPECT_NE(cases.find("ignores_sigterm|failure|the driver did not exit within 1.0 s after the "
                       "end of the case (killed)"),
            std::string::npos)
      << cases;
  // The tail of the crashed driver's output comes with its failure.
  EXPECT_NE(readFile(s.file("d.xml")).find("broken_driver: giving up on purpose"),
            std::string::npos);
}

}  // namespace
