#ifndef DBWSIM_SIM_TESTING_RUNNER_HH_
#define DBWSIM_SIM_TESTING_RUNNER_HH_

// `dbwsim test SUITE.yaml`: runs the cases of a suite, each as its own `dbwsim run` process
// (so every case is the same deterministic run it would be alone), up to `jobs` at a time,
// and judges each against its expectations from the run's recordings.
//
// A case with an external driver runs live instead: `dbwsim run --socketcand 127.0.0.1:0`
// paced to the wall clock, and, once it listens, the driver with DBWSIM_SOCKETCAND=HOST:PORT,
// DBWSIM_CHANNEL (the first vehicle's channel), DBWSIM_CHANNELS (all, comma-separated),
// DBWSIM_DURATION and DBWSIM_CASE in its environment. When the run reaches the case's
// duration the driver is sent SIGTERM; it fails the case if it exits non-zero before that, or
// is still there `grace` seconds after it (it is then killed).
//
// A case that is not live is forked from a template process that has its world loaded
// (case_fork.hh): the same run, without the cost of starting `dbwsim run` and loading the
// world for each case. Should no template be able to take it, it starts `dbwsim run` itself.
//
// The whole loop is one thread: it starts processes, polls them and judges finished cases.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "junit.hh"
#include "suite.hh"

namespace dbwsim {
namespace testing {

struct TestOptions {
  std::string suite;
  int jobs = 0;                  ///< parallel cases; 0: the number of cores
  int shard_index = 0;           ///< K of --shard K/N (1-based); 0: the whole suite
  int shard_count = 0;           ///< N
  std::string filter;            ///< glob (or substring) on case names; "" for all
  std::string junit;             ///< --junit FILE.xml
  std::string artifacts;         ///< --artifacts DIR
  bool keep_all = false;         ///< keep the artifacts of passed cases too
  bool list = false;             ///< print the selected cases and stop
  std::string dbwsim;            ///< the dbwsim executable run per case; "" = this one
  std::string physics;           ///< --physics: every case on this backend; "" = as the suite says
  std::optional<uint64_t> seed;  ///< --seed: every case's seed; nullopt = as the suite says
  /// Cases that are not live are forked from a template that loaded their world once
  /// (case_fork.hh); false (--no-fork): every case starts `dbwsim run` afresh.
  bool fork_cases = true;
};

/// Exit statuses of `dbwsim test`.
constexpr int kTestPassed = 0;
constexpr int kTestFailed = 1;
constexpr int kTestInvalid = 2;

/// Whether shard K of N runs the case of this name: a hash of the name alone, so every case
/// is in exactly one shard whatever the order of cases or options.
bool inShard(const std::string& case_name, int k, int n);

/// The cases `--filter` selects: a glob (fnmatch) when it has *, ? or [, else a substring.
bool matchesFilter(const std::string& case_name, const std::string& filter);

/// The world probe of the runner: finds a world (file relative to the suite, else as
/// `dbwsim run` finds it) and loads it without plugins to list its vehicles.
WorldInfo probeWorld(const std::string& world, const std::string& suite_dir);

/// The arguments of `dbwsim run` for one case (after the executable), recording into
/// `dir`. The one place where a case's options become run options.
std::vector<std::string> runArguments(const CaseSpec& c, const std::string& dir, bool live);

/// Runs a suite. Returns kTestPassed, kTestFailed or kTestInvalid; the table goes to `out`,
/// messages to `err`.
int runTests(const TestOptions& options, std::ostream& out, std::ostream& err);

}  // namespace testing
}  // namespace dbwsim

#endif  // DBWSIM_SIM_TESTING_RUNNER_HH_
