#ifndef DBWSIM_SIM_TESTING_SPAWN_HH_
#define DBWSIM_SIM_TESTING_SPAWN_HH_

// Starting the processes of `dbwsim test`: case runs, drivers, templates, plots.

#include <sys/types.h>

#include <string>
#include <vector>

namespace dbwsim {
namespace testing {

/// How a process is started by spawnProcess().
struct SpawnOptions {
  std::string log;                     ///< stdout and stderr go here (created or truncated)
  std::vector<std::string> extra_env;  ///< "NAME=value" entries set over the environment
  bool own_group = false;              ///< leads a process group of its own, to be signalled as one
  int pass_fd = -1;                    ///< when >= 0, given to the process as its fd 3
};

/// Starts `args` (a program named by path or command name, as in a shell) with stdin from
/// /dev/null, no signals blocked, and SIGINT, SIGTERM and SIGPIPE at their defaults. Returns
/// the pid, or -1 with `error` set.
pid_t spawnProcess(const std::vector<std::string>& args, const SpawnOptions& options,
                   std::string& error);

}  // namespace testing
}  // namespace dbwsim

#endif  // DBWSIM_SIM_TESTING_SPAWN_HH_
