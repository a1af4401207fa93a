/*
 * Starts a child with posix_spawnp, which searches PATH for a bare command name. The argument
 * strings are copied into mutable storage for argv. The environment is the parent's, minus every
 * variable that extra_env names, with the extra_env entries appended. stdin comes from /dev/null,
 * stdout and stderr go to the log, pass_fd can become fd 3, and the spawn attributes set the
 * signal mask, default dispositions and an optional new process group.
 */
#include "spawn.hh"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace dbwsim {
namespace testing {

pid_t spawnProcess(const std::vector<std::string>& args, const SpawnOptions& options,
                   std::string& error) {
  // posix_spawnp takes non-const char pointers; the copies keep the caller's strings untouched and
  // alive through the call.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& x : options.extra_env) {
      // Compares the prefix up to and including '=', so "PATH=/x" replaces an inherited "PATH=..."
      // but not "PATHX=...".
      replaced = replaced || entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
    }
    if (!replaced) env_text.push_back(entry);
  }
  for (const std::string& x : options.extra_env) env_text.push_back(x);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Order matters: stdout is opened on the log first and then duplicated onto stderr, so both
  // write to one open file with a shared offset.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  if (options.pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.pass_fd, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // An empty mask clears any signals the runner blocks, and SETSIGDEF resets whatever handlers it
  // installed for SIGINT, SIGTERM and SIGPIPE.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  if (options.own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // A process group of 0 makes the child the leader of a new group whose id is its own pid.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number rather than setting errno, hence strerror(rc).
  if (rc != 0) {
    error = "cannot start " + args[0] + ": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

}  // namespace testing
}  // namespace dbwsim
