#ifndef DBWSIM_SIM_TESTING_JUNIT_HH_
#define DBWSIM_SIM_TESTING_JUNIT_HH_

// Results of a suite run and their JUnit XML form: one <testsuite>, one <testcase> per case
// (its wall time as `time`), a <failure> with every failed expectation and the values seen,
// and properties per case (world, seed, simulated and wall durations, the case's position in
// the suite). `dbwsim test merge` joins the files of several shards into one, the cases in
// suite order.

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace dbwsim {
namespace testing {

struct CaseResult {
  std::string name;
  int index = 0;  ///< position in the suite
  std::string world;
  /// The case's matrix values, written as properties "matrix.NAME".
  std::vector<std::pair<std::string, std::string>> matrix;
  double duration = 0.0;   ///< simulated seconds asked for
  double sim_time = 0.0;   ///< simulated seconds run
  double wall_time = 0.0;  ///< s, from process start to verdict
  bool passed = false;
  /// "expectation" (an expectation failed), "driver" (the external driver failed), "run"
  /// (the case could not run: world, scenario, simulator).
  std::string failure_type;
  std::vector<std::string> failures;  ///< one line each; the first is shown in the table
  std::string output;                 ///< tail of the simulator's or driver's output
  std::string artifacts;              ///< folder of the kept artifacts, or ""
  /// The first failure's time and value, for the table ("" when passed).
  std::string first_when;
  std::string physics = "ode";  ///< body simulation of the run
  std::string seed;             ///< the run's fault seed ("none" without faults); "" = suite's
};

struct SuiteResult {
  std::string name;
  std::string file;
  std::string seed = "none";  ///< random seed of the run, once runs take one
  std::string shard;          ///< "K/N", or "" for the whole suite
  std::vector<CaseResult> cases;
};

/// Writes the JUnit file as FILE.partial and renames it into place. Returns false (with a
/// message on `err`) when it cannot be written.
bool writeJUnit(const SuiteResult& result, const std::string& path, std::ostream& err);

/// Text made safe for an XML document: valid UTF-8, XML-escaped, control characters other
/// than tab and newline shown as \xNN.
std::string xmlText(const std::string& text);

/// `dbwsim test merge OUT.xml IN.xml...`: every testcase of the inputs in one testsuite,
/// ordered by their `index` property, counts recomputed. Returns 0, or 2 with a message on
/// `err` for an input that cannot be read or parsed, that has no testsuite, or that repeats
/// a case of another input.
int mergeJUnit(const std::string& out, const std::vector<std::string>& inputs, std::ostream& err);

}  // namespace testing
}  // namespace dbwsim

#endif  // DBWSIM_SIM_TESTING_JUNIT_HH_
