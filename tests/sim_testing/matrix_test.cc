// Case matrices: how a template expands (names, order, count, the values reaching setpoints
// and expectations, the lines of messages), the input refused, and the per-value summary of
// a sweep's JUnit files.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "junit.hh"
#include "suite.hh"
#include "summary.hh"

using dbwsim::Platform;
using dbwsim::testing::CaseResult;
using dbwsim::testing::parseSuite;
using dbwsim::testing::Suite;
using dbwsim::testing::SuiteError;
using dbwsim::testing::SuiteResult;
using dbwsim::testing::ValueTally;
using dbwsim::testing::WorldInfo;

namespace {

// Resolves world names for parseSuite from a fixed table of three single-vehicle worlds on
// different platforms; the second argument is ignored, and any other name yields an error text.
WorldInfo fakeWorld(const std::string& name, const std::string&) {
  WorldInfo w;
  w.path = "/worlds/" + name + ".world";
  if (name == "mkz") {
    w.vehicles = {{"can0", Platform::kFordCd4}};
  } else if (name == "f150") {
    w.vehicles = {{"can0", Platform::kFordP5}};
  } else if (name == "pacifica") {
    w.vehicles = {{"can0", Platform::kFcaRu}};
  } else {
    w.error = "world " + name + ": no such world";
  }
  return w;
}

// The suite path fixes the "sweep.yaml:<line>" prefix the refusals are checked for.
Suite parse(const std::string& text) {
  return parseSuite(text, "/suites/sweep.yaml", fakeWorld);
}

// Returns the SuiteError text, or "" when the text is accepted; exceptions of other types
// propagate and fail the test.
std::string refusal(const std::string& text) {
  try {
    parse(text);
  } catch (const SuiteError& e) {
    return e.what();
  }
  return "";
}

// The issue's minimal form, as written: a reference inside a flow mapping included.
const char* const kSweep = R"(name: throttle sweep
cases:
  - name: ${world}_throttle_${throttle}
    matrix:
      world: [mkz, f150, pacifica]
      throttle: [0.1, 0.2, 0.3]
    world: ${world}
    duration: 10
    setpoints:
      - {at: 0.5, brake: 0.5}
      - {at: 1.0, gear: drive}
      - {at: 2.0, brake: release, throttle: ${throttle}}
    expect:
      - {signal: speed, at: 9, min: 1.0}
)";

TEST(Matrix, ExpandsEveryCombinationFirstParameterSlowest) {
  // kSweep's template has 3 worlds × 3 throttles, so 9 cases.
  const Suite s = parse(kSweep);
  std::vector<std::string> names;
  for (const auto& c : s.cases) names.push_back(c.name);
  // world is the first matrix key, so it changes slowest and throttle runs through all its values
  // under each world.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "mkz_throttle_0.1", "mkz_throttle_0.2", "mkz_throttle_0.3",
                       "f150_throttle_0.1", "f150_throttle_0.2", "f150_throttle_0.3",
                       "pacifica_throttle_0.1", "pacifica_throttle_0.2", "pacifica_throttle_0.3"}));
  // Index 5 = world index 1 (f150) × 3 + throttle index 2 (0.3).
  const auto& c = s.cases[5];  // f150, 0.3
  EXPECT_EQ(c.index, 5);
  EXPECT_EQ(c.line, 3);  // the template's line
  EXPECT_EQ(c.world, "f150");
  EXPECT_EQ(c.world_info.vehicles[0].platform, Platform::kFordP5);
  // The case keeps its parameter values in matrix order, as text.
  EXPECT_EQ(c.matrix, (std::vector<std::pair<std::string, std::string>>{{"world", "f150"},
                                                                        {"throttle", "0.3"}}));
  // The setpoint's ${throttle} is replaced by 0.3, and no other matrix value leaks into this
  // case's scenario.
  EXPECT_NE(c.scenario_text.find("throttle: 0.3"), std::string::npos) << c.scenario_text;
  EXPECT_EQ(c.scenario_text.find("0.1"), std::string::npos);
  // Stable: the same text expands the same way, and written-out cases around a template
  // keep their places.
  const std::string mixed = std::string(
                                "world: mkz\ncases:\n"
                                "  - {name: first, duration: 1, expect: "
                                "[{signal: speed, at: 1, max: 1}]}\n") +
                            (std::string(kSweep).substr(std::string(kSweep).find("  - name")));
  // A written-out case, the 9 expansions, then another written-out case: 11 in all, kept in text
  // order.
  const Suite m = parse(mixed +
                        "  - {name: last, duration: 1, expect: "
                        "[{signal: speed, at: 1, max: 1}]}\n");
  ASSERT_EQ(m.cases.size(), 11u);
  EXPECT_EQ(m.cases[0].name, "first");
  EXPECT_TRUE(m.cases[0].matrix.empty());
  EXPECT_EQ(m.cases[1].name, "mkz_throttle_0.1");
  EXPECT_EQ(m.cases[10].name, "last");
  // The trailing case's index counts the expanded cases before it: 1 + 9 = 10.
  EXPECT_EQ(m.cases[10].index, 10);
}

TEST(Matrix, ParametersReachExpectationsAndTheirMessagesKeepTheTemplatesLines) {
  const std::string text = R"(world: mkz
cases:
  - name: hold_${speed}_at_${t}_${physics}
    matrix:
      speed: [2, 5.5]
      t: [3, 8]
      physics: [fast]
    physics: ${physics}
    duration: 8
    expect:
      - {signal: speed, at: ${t}, near: ${speed}, tol: 0.5}
      - {signal: GearReport.state, by: ${t}, equals: drive}
)";
  // 2 × 2 × 1 = 4 cases in the order (2, 3), (2, 8), (5.5, 3), (5.5, 8), so index 2 is speed 5.5
  // at t = 3.
  const Suite s = parse(text);
  ASSERT_EQ(s.cases.size(), 4u);
  EXPECT_EQ(s.cases[2].name, "hold_5.5_at_3_fast");
  EXPECT_EQ(s.cases[2].physics, "fast");
  const auto& e = s.cases[2].expect[0];
  EXPECT_EQ(e.line, 11);
  EXPECT_EQ(e.from, 3.0);
  EXPECT_EQ(*e.near, 5.5);
  // "by: 8" becomes a window ending at 8.
  EXPECT_EQ(s.cases[3].expect[1].to, 8.0);
  EXPECT_EQ(*s.cases[3].expect[1].equals, 4.0);  // "drive" by name still

  // A value that makes one expansion invalid is reported at the template's line, for that
  // expanded case.
  std::string late = text;
  // "t: [3, 8]" is 9 characters; t = 9 goes past the 8 s duration, and the first case to take it
  // is index 1, speed 2.
  late.replace(late.find("t: [3, 8]"), 9, "t: [3, 9]");
  const std::string message = refusal(late);
  EXPECT_NE(message.find("sweep.yaml:11: case hold_2_at_9_fast:"), std::string::npos) << message;
  EXPECT_NE(message.find("outside the case's duration"), std::string::npos) << message;
}

TEST(Matrix, RefusesBadTemplatesWithFileAndLine) {
  const std::string head = "world: mkz\ncases:\n  - name: c_${v}\n";
  const std::string tail = "    duration: 5\n    expect: [{signal: speed, at: 1, max: 1}]\n";
  struct Bad {
    std::string text;
    std::vector<std::string> says;
  } const bad[] = {
      {head + "    matrix: {v: [1, 2]}\n    world: ${w}\n" + tail,
       {"sweep.yaml:5: case c_${v}:", "\"${w}\" is no parameter", "parameters: v"}},
      {head + "    matrix: {v: [1, 2]}\n    world: ${1x}\n" + tail, {"sweep.yaml:5:", "${1x}"}},
      {head + "    matrix: {v: []}\n" + tail, {"sweep.yaml:4:", "non-empty list"}},
      {head + "    matrix: {v: 3}\n" + tail, {"sweep.yaml:4:", "non-empty list"}},
      {head + "    matrix: [v]\n" + tail, {"sweep.yaml:4:", "maps parameter names"}},
      {head + "    matrix: {v: [1, [2]]}\n" + tail, {"sweep.yaml:4:", "single"}},
      {head + "    matrix: {v: [1, 1]}\n" + tail, {"sweep.yaml:4:", "repeats the value \"1\""}},
      {head + "    matrix: {v: [1, 2], w: [a, b]}\n" + tail, {"sweep.yaml:3:", "leaves out ${w}"}},
      // Expansions clash with each other, or with a case written out.
      {"world: mkz\ncases:\n  - name: c${v}\n    matrix: {v: ['1', '01'], u: [x]}\n" + tail,
       {"leaves out ${u}"}},
      {"world: mkz\ncases:\n  - {name: c_2, duration: 1, expect: [{signal: speed, at: 1, max: "
       "1}]}\n" +
           head.substr(head.find("  - name")) + "    matrix: {v: [1, 2]}\n" + tail,
       {"sweep.yaml:4: case c_2:", "duplicate case name (first at line 3)"}},
      // Too many combinations is refused before any is built.
      {head +
           "    matrix: {v: [0,1,2,3,4,5,6,7,8,9], a: [0,1,2,3,4,5,6,7,8,9], "
           "b: [0,1,2,3,4,5,6,7,8,9], c: [0,1,2,3,4,5,6,7,8,9], d: [0,1,2,3,4,5,6,7,8,9], "
           "e: [0,1]}\n" +
           tail,
       {"sweep.yaml:4:", "more than 100000 cases"}},
      // The characters that stand for a reference inside the reader, written in the suite.
      {head + "    matrix: {v: [1, 2]}\n    world: \"ab\\uE000v\"\n" + tail,
       {"sweep.yaml:5:", "is no parameter"}},
      // Only a template has parameters.
      {"name: ${v}\nworld: mkz\ncases:\n  - {name: a, duration: 1, expect: "
       "[{signal: speed, at: 1, max: 1}]}\n",
       {"sweep.yaml:1:", "\"${v}\" outside a case with a matrix"}},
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

TEST(Matrix, DollarSignsOutsideReferences) {
  // A case written out keeps "${...}" as written (a driver's shell may expand it); in a
  // template "$$" is a plain "$".
  const Suite s = parse(R"(world: mkz
cases:
  - name: shell
    duration: 2
    driver: [sh, -c, 'exec drive --home ${HOME}']
    expect: [{signal: speed, at: 1, max: 1}]
  - name: t_${v}
    matrix: {v: [a]}
    duration: 2
    driver: [sh, -c, 'echo $${HOME} ${v} $5']
    expect: [{signal: speed, at: 1, max: 1}]
)");
  // The written-out case has no matrix, so ${HOME} is left as text.
  EXPECT_EQ(s.cases[0].driver[2], "exec drive --home ${HOME}");
  // In the template "$$" becomes "$", ${v} becomes "a", and "$5" has no braces, so it stays as
  // written.
  EXPECT_EQ(s.cases[1].driver[2], "echo ${HOME} a $5");
}

// A JUnit file of one shard with the given cases; each is {name, index, passed, values}.
struct Row {
  // The case name, which also picks the failure type in writeShard.
  std::string name;
  // The case's position in the suite; the summary orders across shards by it.
  int index;
  bool passed;
  // Parameter name/value pairs; empty for a case without a matrix.
  std::vector<std::pair<std::string, std::string>> values;
};

// Builds a one-shard SuiteResult from the rows and writes it to path as JUnit. EXPECT_TRUE is used
// because an ASSERT cannot return from a function with a result.
std::string writeShard(const std::string& path, const std::vector<Row>& rows) {
  SuiteResult r;
  r.name = "sweep";
  r.file = "sweep.yaml";
  for (const Row& row : rows) {
    CaseResult c;
    c.name = row.name;
    c.index = row.index;
    c.passed = row.passed;
    c.matrix = row.values;
    if (!row.passed) {
      // f150_0.3 is given the type "run" so the summary can be seen counting an error as a
      // failure.
      c.failure_type = row.name == "f150_0.3" ? "run" : "expectation";
      c.failures = {"speed at 9 s min 1 m/s: 0.2 m/s"};
    }
    r.cases.push_back(c);
  }
  std::ostringstream err;
  EXPECT_TRUE(dbwsim::testing::writeJUnit(r, path, err)) << err.str();
  return path;
}

TEST(Matrix, SummaryCountsPassAndFailPerValueAcrossShards) {
  const std::string dir = ::testing::TempDir();
  using V = std::vector<std::pair<std::string, std::string>>;
  // The indexes are split across shards (0 and 3 in one, 1, 2 and 4 in the other), so the merge
  // and the summary must order by index, not by file.
  const std::string a = writeShard(
      dir + "/shard1.xml", {{"mkz_0.1", 0, true, V{{"world", "mkz"}, {"throttle", "0.1"}}},
                            {"f150_0.3", 3, false, V{{"world", "f150"}, {"throttle", "0.3"}}}});
  const std::string b = writeShard(
      dir + "/shard2.xml", {{"mkz_0.3", 1, false, V{{"world", "mkz"}, {"throttle", "0.3"}}},
                            {"f150_0.1", 2, true, V{{"world", "f150"}, {"throttle", "0.1"}}},
                            {"plain", 4, true, {}}});
  const std::string merged = dir + "/merged.xml";
  std::ostringstream err;
  // mergeJUnit returns 0 on success.
  ASSERT_EQ(dbwsim::testing::mergeJUnit(merged, {a, b}, err), 0) << err.str();
  std::vector<ValueTally> t;
  ASSERT_TRUE(dbwsim::testing::summarizeJUnit(merged, t, err)) << err.str();
  // Parameters and values in suite order; an error counts as a failure.
  ASSERT_EQ(t.size(), 4u);
  const auto row = [](const ValueTally& v) {
    std::string s =
        v.param + "=" + v.value + " " + std::to_string(v.passed) + "/" + std::to_string(v.failed);
    for (const std::string& c : v.failed_cases) s += " " + c;
    return s;
  };
  // mkz_0.1 passed and mkz_0.3 failed.
  EXPECT_EQ(row(t[0]), "world=mkz 1/1 mkz_0.3");
  EXPECT_EQ(row(t[1]), "world=f150 1/1 f150_0.3");
  EXPECT_EQ(row(t[2]), "throttle=0.1 2/0");
  // Both 0.3 cases failed, listed by index: mkz_0.3 (1) before f150_0.3 (3), though they came from
  // different shards.
  EXPECT_EQ(row(t[3]), "throttle=0.3 0/2 mkz_0.3 f150_0.3");

  const std::string csv = dir + "/summary.csv";
  ASSERT_TRUE(dbwsim::testing::writeSummaryCsv(t, csv, err));
  std::ifstream in(csv);
  std::stringstream text;
  text << in.rdbuf();
  // Failed cases are joined with spaces in one column, left empty when there are none.
  EXPECT_EQ(text.str(),
            "parameter,value,passed,failed,failed_cases\n"
            "world,mkz,1,1,mkz_0.3\n"
            "world,f150,1,1,f150_0.3\n"
            "throttle,0.1,2,0,\n"
            "throttle,0.3,0,2,mkz_0.3 f150_0.3\n");

  // A JUnit file that does not exist makes the summary return false.
  EXPECT_FALSE(dbwsim::testing::summarizeJUnit(dir + "/missing.xml", t, err));
}

}  // namespace
