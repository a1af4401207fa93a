/*
 * Finds the plot script and runs it as a child process under a fixed interpreter, turning each
 * failure into a message string instead of an exception. Callers pass findPlotScript's result to
 * runPlot.
 */
#include "plot.hh"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "files.hh"

namespace dbwsim {
namespace io {

const char* const kPlotPython = "/usr/bin/python3";

std::string findPlotScript() {
  char exe[4096];
  // readlink does not terminate the string, so it reads at most one byte less than the buffer and
  // n sets the length. A failure returns -1 and falls through to the build-time path.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string dir(exe, static_cast<size_t>(n));
    // Drops the executable's name to get its folder; the installed script sits in ../share/dbwsim
    // relative to it.
    dir = dir.substr(0, dir.find_last_of('/'));
    const std::string installed = dir + "/../share/dbwsim/plot_run.py";
    if (isRegularFile(installed)) return installed;
  }
#ifdef DBWSIM_PLOT_SCRIPT_SOURCE
  if (isRegularFile(DBWSIM_PLOT_SCRIPT_SOURCE)) return DBWSIM_PLOT_SCRIPT_SOURCE;
#endif
  return "";
}

bool runPlot(const std::string& script, const std::string& signals_csv, const std::string& png,
             const std::string& title, std::string& error) {
  // Each argument is a separate vector element, so spaces or quotes in paths and the title reach
  // the script unchanged.
  std::vector<std::string> args = {kPlotPython, script, "--signals", signals_csv, "--out", png};
  if (!title.empty()) {
    args.push_back("--title");
    args.push_back(title);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) {
    error = std::string("cannot start the plot: fork failed: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    ::execv(kPlotPython, argv.data());
    // Reached only when execv fails. _exit skips the atexit handlers and stdio flushing of the
    // copied parent state, and 127 is reported below as "cannot run".
    _exit(127);
  }
  int status = 0;
  // Retries when a signal interrupts the wait, so an interrupted wait does not leave the child
  // unreaped.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      error = std::string("waiting for the plot failed: ") + std::strerror(errno);
      return false;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    error = std::string("cannot run ") + kPlotPython + " for the plot";
  } else if (WIFEXITED(status)) {
    error = "the plot script failed with exit status " + std::to_string(WEXITSTATUS(status));
  } else {
    error = "the plot script was killed by signal " + std::to_string(WTERMSIG(status));
  }
  return false;
}

}  // namespace io
}  // namespace dbwsim
