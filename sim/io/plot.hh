#ifndef DBWSIM_SIM_IO_PLOT_HH_
#define DBWSIM_SIM_IO_PLOT_HH_

// The run plot: scripts/plot_run.py, run by Debian's /usr/bin/python3 (which has matplotlib),
// draws trajectory, speed, steering wheel angle and gear over time from a signals CSV
// (recorder.hh) into one PNG.

#include <string>

namespace dbwsim {
namespace io {

/// The interpreter the plot runs with.
extern const char* const kPlotPython;

/// Locates plot_run.py: next to an installed dbwsim (PREFIX/share/dbwsim/plot_run.py, found
/// from /proc/self/exe), else in the source tree this library was built from. Returns "" if
/// neither exists.
std::string findPlotScript();

/// Runs `/usr/bin/python3 SCRIPT --signals CSV --out PNG [--title TITLE]` (fork and exec with
/// an argument vector, no shell) and waits for it. Returns true when it exits with 0;
/// otherwise false with `error` set. The script's own messages go to this process's stderr.
bool runPlot(const std::string& script, const std::string& signals_csv, const std::string& png,
             const std::string& title, std::string& error);

}  // namespace io
}  // namespace dbwsim

#endif  // DBWSIM_SIM_IO_PLOT_HH_
