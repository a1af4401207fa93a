/*
 * Parses the `dbwsim test` command line with CLI11 and dispatches either to the merge subcommand
 * or to a test run. A first argument of "merge" selects a separate parser. That parser merges
 * shard JUnit files with mergeJUnit, then prints the per-value tallies of the merged file and
 * optionally writes them as CSV. Otherwise the options fill a TestOptions, with --shard and --seed
 * checked or applied after parsing, and runTests does the work. Parse and input errors return
 * kTestInvalid, while a parse whose exit code is 0 returns 0.
 */
#include "test_command.hh"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "junit.hh"
#include "runner.hh"
#include "summary.hh"

namespace dbwsim {
namespace testing {

namespace {

// "K/N" with 1 <= K <= N.
bool parseShard(const std::string& text, int& k, int& n) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  char* end = nullptr;
  const long kk = std::strtol(text.c_str(), &end, 10);
  // Text before the slash must be only the number K: for "2x/5", end stops at the x and the shard
  // is rejected.
  if (end != text.c_str() + slash) return false;
  const char* rest = text.c_str() + slash + 1;
  const long nn = std::strtol(rest, &end, 10);
  // N must end the string and lie in 1..100000, and K in 1..N, so "3/2", "/5" (K parses as 0) and
  // "1/4x" all fail; k and n are written only on success.
  if (end == rest || *end != '\0' || nn < 1 || nn > 100000 || kk < 1 || kk > nn) return false;
  k = static_cast<int>(kk);
  n = static_cast<int>(nn);
  return true;
}

// Prints the per-value tallies of a merged file and writes them as CSV when asked.
int summarizeMerge(const std::string& merged, const std::string& csv) {
  std::vector<ValueTally> tallies;
  // A merged file that cannot be read as XML makes the command invalid even though mergeJUnit
  // succeeded.
  if (!summarizeJUnit(merged, tallies, std::cerr)) return kTestInvalid;
  printSummary(tallies, std::cout);
  // The table is always printed to stdout; CSV is written only when --summary-csv was given.
  if (!csv.empty() && !writeSummaryCsv(tallies, csv, std::cerr)) return kTestInvalid;
  return 0;
}

}  // namespace

int testMain(int argc, char** argv) {
  // The merge subcommand is recognised only as the very first argument after "test".
  if (argc >= 2 && std::strcmp(argv[1], "merge") == 0) {
    CLI::App merge{"dbwsim test merge: join the JUnit files of shards into one",
                   "dbwsim test merge"};
    std::string out;
    std::vector<std::string> inputs;
    merge.add_option("out", out, "The merged JUnit file")->required();
    merge.add_option("inputs", inputs, "JUnit files of the shards")->required();
    std::string summary_csv;
    merge.add_option("--summary-csv", summary_csv,
                     "Write pass/fail counts per matrix parameter value as CSV");
    try {
      // Parsing from argv + 1 makes "merge" the program name for this parser, so out and inputs
      // are the positional arguments after it.
      merge.parse(argc - 1, argv + 1);
    } catch (const CLI::ParseError& e) {
      const int code = merge.exit(e);
      // exit prints the help or the error; any nonzero code is mapped to kTestInvalid.
      return code == 0 ? 0 : kTestInvalid;
    }
    const int merged = mergeJUnit(out, inputs, std::cerr);
    // A failed merge returns its own status, and nothing is summarised.
    if (merged != 0) return merged;
    return summarizeMerge(out, summary_csv);
  }

  CLI::App app{"dbwsim test: run the cases of a suite and judge them against their expectations",
               "dbwsim test"};
  TestOptions options;
  std::string shard;
  app.add_option("suite", options.suite, "Suite file (YAML)")->required();
  app.add_option("-j,--jobs", options.jobs,
                 "Cases run at once (default: the cores this process may use)")
      ->check(CLI::Range(1, 1024));
  app.add_option("--shard", shard, "Run shard K of N (K/N): a share of the cases fixed by name");
  app.add_option("--filter", options.filter,
                 "Only cases whose name matches (glob with * ? [ ], else a substring)");
  app.add_option("--junit", options.junit, "Write the results as JUnit XML");
  app.add_option("--artifacts", options.artifacts,
                 "Keep each failed case's logs, signals CSV and plot in DIR/CASE");
  app.add_flag("--keep-passed", options.keep_all, "With --artifacts: keep passed cases' too");
  app.add_flag("--list", options.list, "Print the names of the selected cases and stop");
  app.add_option("--physics", options.physics,
                 "Run every case on this body simulation (ode or fast), whatever the suite says")
      ->check(CLI::IsMember({"ode", "fast"}));
  bool no_fork = false;
  app.add_flag("--no-fork", no_fork,
               "Start every case as a `dbwsim run` of its own, rather than forking the cases "
               "that are not live from a process that has their world loaded");
  uint64_t seed = 0;
  CLI::Option* seed_option =
      app.add_option("--seed", seed, "Seed of every case's random fault choices");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : kTestInvalid;
  }
  // --shard is parsed by hand after CLI11; on success it sets shard_index and shard_count,
  // otherwise nothing runs.
  if (!shard.empty() && !parseShard(shard, options.shard_index, options.shard_count)) {
    std::cerr << "dbwsim test: --shard wants K/N with 1 <= K <= N, not \"" << shard << "\"\n";
    return kTestInvalid;
  }
  // Applied only when --seed was given, so an explicit --seed 0 still replaces whatever
  // TestOptions holds by default.
  if (seed_option->count() > 0) options.seed = seed;
  // Forking stays on unless --no-fork was given.
  options.fork_cases = !no_fork;
  return runTests(options, std::cout, std::cerr);
}

}  // namespace testing
}  // namespace dbwsim
