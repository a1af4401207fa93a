#ifndef DBWSIM_SIM_TESTING_TEST_COMMAND_HH_
#define DBWSIM_SIM_TESTING_TEST_COMMAND_HH_

// The `dbwsim test` command line (docs/testing.md):
//   dbwsim test SUITE.yaml [-j N] [--shard K/N] [--filter PATTERN] [--junit FILE.xml]
//                          [--artifacts DIR [--keep-passed]] [--list]
//   dbwsim test merge OUT.xml IN.xml...

namespace dbwsim {
namespace testing {

/// Runs `dbwsim test` with argv[0] = "test". Exit status 0 when every case passed, 1 when
/// one failed, 2 when the suite, an option or an input is invalid (nothing was run).
int testMain(int argc, char** argv);

}  // namespace testing
}  // namespace dbwsim

#endif  // DBWSIM_SIM_TESTING_TEST_COMMAND_HH_
