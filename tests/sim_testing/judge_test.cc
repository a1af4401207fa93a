// The judge on hand-made series whose outcome is known: every window form and comparison,
// the held-value rule at window edges, and the message of a failure with its value and time.
// Also sharding, the filter and the JUnit text.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "judge.hh"
#include "junit.hh"
#include "runner.hh"

using namespace dbwsim::testing;
using dbwsim::Platform;

namespace {

// speed: 0 until 2 s, then ramps 1 m/s per second, sampled every 0.5 s up to 10 s.
// GearReport.state: PARK (1) until 1.2 s, then DRIVE (4).
RunData sampleRun() {
  // The run has one vehicle, keyed "can0" as make() expects, with a speed series, a gear series,
  // one report frame's times and one unknown id.
  RunData d;
  VehicleData& v = d.vehicles["can0"];
  v.platform = Platform::kFordCd4;
  v.decodable = true;
  // 21 speed samples at 0, 0.5, …, 10 s; the value is 0 before 2 s and t - 2 after, so 4.0 s reads
  // 2.0 and 10 s reads 8.0.
  for (int i = 0; i <= 20; ++i) {
    const double t = 0.5 * i;
    v.signals["speed"].t.push_back(t);
    v.signals["speed"].v.push_back(t < 2 ? 0.0 : t - 2.0);
  }
  // The gear samples start at 0.1 s, not 0, which the "no value yet" and "from 0.100 s" messages
  // below depend on.
  for (int i = 1; i <= 100; ++i) {
    const double t = 0.1 * i;
    v.signals["GearReport.state"].t.push_back(t);
    // The 1e-9 margin makes the sample at i = 12 read DRIVE even if 0.1 * 12 rounds slightly below
    // 1.2, so the change lands on the 1.2 s sample.
    v.signals["GearReport.state"].v.push_back(t < 1.2 - 1e-9 ? 1 : 4);
    // 100 frame times from 0.1 s to 10.0 s, which the rate test expects to read as 10.00 Hz (99
    // gaps over 9.9 s).
    v.frames["WheelSpeedReport"].push_back(t);
  }
  // A single unknown id at 7.25 s: an id check ending at 7 s misses it, one ending at 10 s does
  // not.
  v.unknown_ids.push_back({7.25, 0x123});
  return d;
}

// The unit is "m/s" for speed and empty for the other signals, and it is printed in the failure
// messages.
Expectation make(const std::string& signal, Window w, double from, double to) {
  Expectation e;
  e.signal = signal;
  e.vehicle = "can0";
  e.platform = Platform::kFordCd4;
  e.unit = signal == "speed" ? "m/s" : "";
  e.window = w;
  e.from = from;
  e.to = to;
  return e;
}

TEST(Judge, EachFormAgainstKnownOutcomes) {
  const RunData run = sampleRun();
  struct Case {
    const char* what;
    Expectation e;
    bool passes;
  };
  // Takes the expectation by value, lets the lambda set its bounds, and returns the copy, so each
  // table row can adjust one field inline.
  auto with = [](Expectation e, auto set) {
    set(e);
    return e;
  };
  // Traced outcomes: during [0, 2.5] sees 0.5 at 2.5 s; within [0, 5] reaches only 3.0 by 5 s; the
  // gear is still PARK at 1.1 s, so "by 1.1" and "after 1.1" fail.
  const Case cases[] = {
      {"at: value held between samples",
       with(make("speed", Window::kAt, 4.2, 4.2),
            [](auto& e) {
              // 4.2 s lies between the 4.0 s sample (2.0) and the 4.5 s sample (2.5); the held
              // value is 2.0, not an interpolated 2.2.
              e.min = 2.0;
              e.max = 2.0;
            }),
       true},
      {"at: fails on the held value",
       with(make("speed", Window::kAt, 4.2, 4.2), [](auto& e) { e.min = 2.1; }), false},
      {"during: always within bounds",
       with(make("speed", Window::kDuring, 0, 2), [](auto& e) { e.max = 0.0; }), true},
      {"during: one sample over",
       with(make("speed", Window::kDuring, 0, 2.5), [](auto& e) { e.max = 0.0; }), false},
      {"during: value held at its start counts",
       with(make("speed", Window::kDuring, 2.6, 2.9),
            [](auto& e) {
              // No sample falls inside [2.6, 2.9]; the only value in force is 0.5, held from the
              // 2.5 s sample.
              e.min = 0.5;
              e.max = 0.5;
            }),
       true},
      {"within: eventually",
       with(make("speed", Window::kWithin, 0, 6),
            [](auto& e) {
              // The 6.0 s sample reads exactly 4.0, so the window's end is inclusive for this to
              // pass.
              e.near = 4.0;
              e.tol = 0.01;
            }),
       true},
      {"within: not yet by then",
       with(make("speed", Window::kWithin, 0, 5), [](auto& e) { e.min = 4.0; }), false},
      {"by: enumeration reached",
       with(make("GearReport.state", Window::kWithin, 0, 1.5), [](auto& e) { e.equals = 4; }),
       true},
      {"by: enumeration too late",
       with(make("GearReport.state", Window::kWithin, 0, 1.1), [](auto& e) { e.equals = 4; }),
       false},
      {"after: to the end",
       with(make("GearReport.state", Window::kAfter, 1.2, 10), [](auto& e) { e.equals = 4; }),
       true},
      {"after: from before the change",
       with(make("GearReport.state", Window::kAfter, 1.1, 10), [](auto& e) { e.equals = 4; }),
       false},
      {"between",
       with(make("speed", Window::kDuring, 3, 5),
            [](auto& e) {
              // The samples from 3.0 to 5.0 s read 1.0 to 3.0, both ends landing exactly on the
              // bounds.
              e.min = 1;
              e.max = 3;
            }),
       true},
  };
  for (const Case& c : cases) {
    const Verdict v = judge(c.e, run);
    // The verdict's message is printed when the outcome differs, to show why.
    EXPECT_EQ(v.passed, c.passes) << c.what << ": " << v.message;
  }
}

TEST(Judge, FailureNamesTheExpectationTheValueAndWhen) {
  const RunData run = sampleRun();
  // 5.0 s reads 3.0, equal to the max and so allowed; the first sample over it is 5.5 s at 3.5,
  // the value and time the verdict reports.
  Expectation e = make("speed", Window::kDuring, 0, 8);
  e.max = 3.0;
  const Verdict v = judge(e, run);
  ASSERT_FALSE(v.passed);
  EXPECT_EQ(v.message, "speed during [0, 8] s max 3 m/s: was 3.5 m/s at 5.500 s");
  EXPECT_DOUBLE_EQ(*v.t, 5.5);
  EXPECT_DOUBLE_EQ(*v.value, 3.5);

  // The gear does not change until 1.2 s, so by 1.0 s it never equals 4; equals_text supplies the
  // word "drive" for the message.
  Expectation gear = make("GearReport.state", Window::kWithin, 0, 1.0);
  gear.equals = 4;
  gear.equals_text = "drive";
  EXPECT_EQ(judge(gear, run).message,
            "GearReport.state by 1 s equals drive: never; it was park from 0.100 s");

  // 0.05 s precedes the first gear sample at 0.1 s, so there is nothing to compare yet.
  Expectation early = make("GearReport.state", Window::kAt, 0.05, 0.05);
  early.equals = 1;
  EXPECT_NE(judge(early, run).message.find("no value yet (the first sample is at 0.100 s)"),
            std::string::npos);

  // No such series was recorded for can0.
  Expectation missing = make("SteeringReport.angle", Window::kAt, 1, 1);
  missing.max = 1;
  EXPECT_NE(judge(missing, run).message.find("never produced SteeringReport.angle"),
            std::string::npos);
}

TEST(Judge, RateAndIds) {
  const RunData run = sampleRun();
  Expectation rate = make("WheelSpeedReport", Window::kDuring, 0, 10);
  rate.kind = Expectation::Kind::kRate;
  rate.unit = "Hz";
  rate.near = 10;
  rate.tol = 0.1;
  EXPECT_TRUE(judge(rate, run).passed) << judge(rate, run).message;
  // 100 ± 5 Hz is far from the measured 10 Hz, so the message gives the measured rate, the frame
  // count and the first and last frame times.
  rate.near = 100;
  rate.tol = 5;
  EXPECT_NE(judge(rate, run).message.find("was 10.00 Hz (100 frames from 0.100 s to 10.000 s)"),
            std::string::npos);

  // A platform-id check needs no signal; it looks at the vehicle's unknown ids within the window.
  Expectation ids = make("", Window::kDuring, 0, 7);
  ids.kind = Expectation::Kind::kPlatformIds;
  EXPECT_TRUE(judge(ids, run).passed);
  // Widening the window to 10 s takes in the unknown id at 7.25 s.
  ids.to = 10;
  const Verdict v = judge(ids, run);
  EXPECT_FALSE(v.passed);
  EXPECT_NE(v.message.find("id 0x123 at 7.250 s is no report of ford_cd4"), std::string::npos)
      << v.message;
}

TEST(Shards, EveryCaseInExactlyOneShardWhateverTheOrder) {
  std::set<std::string> seen;
  // Shards are numbered from 1; each of 200 names must fall in exactly one of four shards, and
  // shard 0 of 0 (no sharding) takes every name.
  for (int i = 0; i < 200; ++i) {
    const std::string name = "case_" + std::to_string(i);
    int count = 0;
    for (int k = 1; k <= 4; ++k) count += inShard(name, k, 4) ? 1 : 0;
    EXPECT_EQ(count, 1) << name;
    EXPECT_TRUE(inShard(name, 0, 0));
  }
  // A pattern without '*' matches as a substring; with '*', it matches as a glob.
  EXPECT_TRUE(matchesFilter("leaves_park", "park"));
  EXPECT_TRUE(matchesFilter("leaves_park", "leaves_*"));
  EXPECT_FALSE(matchesFilter("leaves_park", "*steer*"));
}

TEST(JUnitText, EscapesAndKeepsItWellFormed) {
  EXPECT_EQ(xmlText("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
  // Tab and newline pass through unchanged.
  EXPECT_EQ(xmlText("ok\tline\n"), "ok\tline\n");
  // Other control bytes, here 0x01 and 0x7F, become backslash-x escapes in uppercase hex.
  EXPECT_EQ(xmlText(std::string("\x01x\x7f", 3)), "\\x01x\\x7F");
  EXPECT_EQ(xmlText("caf\xc3\xa9 \xff"), "caf\xc3\xa9 \\xFF");  // invalid UTF-8 shown as bytes
  EXPECT_EQ(xmlText("\xed\xa0\x80"), "\\xED\\xA0\\x80");        // a surrogate is no character
}

}  // namespace
