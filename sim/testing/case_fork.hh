#ifndef DBWSIM_SIM_TESTING_CASE_FORK_HH_
#define DBWSIM_SIM_TESTING_CASE_FORK_HH_

// Cases forked from a loaded world. Starting `dbwsim run` and loading its world costs more
// than simulating a short case, so for the cases that are not live `dbwsim test` keeps, per
// distinct way of loading (world file, physics backend, with or without the fault bus), one
// template process: a `dbwsim run WORLD --serve-cases FD` that loads the world once and then
// forks one child per case. The child takes the loaded world, applies the case's own run
// arguments (scenario, replay logs, faults, seed, recordings, duration) through the ordinary
// `dbwsim run` command line and runs; its recordings are byte for byte those of the same
// `dbwsim run` started alone.
//
// The template and the runner talk over a SOCK_SEQPACKET socket, one message per datagram:
//
//   runner -> template   "ID\0LOG\0ARG\0ARG..."   fork a case: its output into LOG, these
//                                                  arguments after the executable ("run", ...)
//   template -> runner   "S ID PID"                the case runs as PID
//                        "E ID STATUS"             it ended (STATUS as from waitpid)
//                        "F ID TEXT"               it could not be forked
//
// The template forks only while it is single-threaded: the bus executor is stopped after the
// load (each child starts its own), and it checks that no other thread is left. Each child
// gets standard input from /dev/null and its output into LOG (after the template's own
// messages from the load, as a process of its own would print them, and a line naming the
// template), the signal mask and dispositions `dbwsim run` starts with, and dies with the
// template. A case that crashes or hangs is the runner's to kill, by its PID. When the runner
// closes the socket (its end, or Ctrl-C), the template kills what is left of its cases and exits.

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/simulation.hh"

namespace dbwsim {
namespace testing {

/// The `dbwsim run` command line's entry point, which a forked case runs with its arguments.
using CaseMain = int (*)(int argc, char** argv);

/// The template's side: serves cases on `fd` until the runner closes it. Called by
/// `dbwsim run --serve-cases FD` once its world is loaded. Returns the exit status of the
/// template (0 after a clean end; non-zero, with a message on stderr, when it cannot fork).
/// The children never return from it.
int serveCases(int fd, std::unique_ptr<host::Simulation> sim, const std::string& world,
               const host::LoadOptions& load, CaseMain case_main);

/// In a case forked from a template: the loaded world, when it was loaded from `world` with
/// the same options; null otherwise (the caller loads the world itself) and in any other
/// process.
std::unique_ptr<host::Simulation> takeForkedWorld(const std::string& world,
                                                  const host::LoadOptions& load);

/// The runner's side: the template processes of one `dbwsim test`, each started on first use
/// and kept until the pool is destroyed (at most `max_templates` at once; an idle one makes
/// room for a new one). Single-threaded, never blocks but in the destructor.
class TemplatePool {
 public:
  /// What a case's world needs to be loaded the same way.
  struct Key {
    std::string world;    ///< absolute world file
    std::string physics;  ///< "ode" or "fast"
    bool faults = false;  ///< the vehicles' CAN topics behind the fault bus
    bool operator<(const Key& o) const;
  };
  enum class State {
    kWaiting,  ///< asked for, not forked yet
    kRunning,  ///< forked: pid() is its process
    kEnded,    ///< reaped: status() is its waitpid status
    kLost,     ///< the template could not fork it (it failed to load, or died): start it
               ///< another way
  };

  /// `dbwsim`: the executable of the templates; `scratch`: a folder for their own output.
  TemplatePool(std::string dbwsim, std::string scratch, size_t max_templates = 4);
  ~TemplatePool();  ///< kills the cases still running, ends the templates and reaps them
  TemplatePool(const TemplatePool&) = delete;
  TemplatePool& operator=(const TemplatePool&) = delete;

  /// Asks the template for `key` to fork a case with these `dbwsim run` arguments (after the
  /// executable) and its output into `log`. Returns the case's ticket (> 0), or 0 when no
  /// template can take it (the caller then starts `dbwsim run` itself).
  long start(const Key& key, const std::vector<std::string>& run_args, const std::string& log);
  /// Reads what the templates reported (never blocks) and returns the ticket's state.
  State poll(long ticket);
  pid_t pid(long ticket) const;
  int status(long ticket) const;
  /// Kills the ticket's case (now, or as soon as it is forked) and forgets the ticket.
  void kill(long ticket);
  /// Forgets an ended or lost ticket.
  void release(long ticket);

 private:
  struct Template {
    Key key;
    pid_t pid = -1;
    int fd = -1;
    bool dead = false;
    int active = 0;      ///< tickets not yet ended
    uint64_t used = 0;   ///< for choosing an idle one to end
    std::string output;  ///< its own output file
  };
  struct Ticket {
    Template* from = nullptr;
    State state = State::kWaiting;
    pid_t pid = -1;
    int status = 0;
    bool killed = false;  ///< abandoned: kill it when it is forked, drop it when it ends
  };

  Template* templateFor(const Key& key);
  void end(Template& t);
  void pump();
  void handle(Template& t, const std::string& message);
  void died(Template& t);

  std::string dbwsim_;
  std::string scratch_;
  size_t max_templates_;
  std::vector<std::unique_ptr<Template>> templates_;
  std::map<long, Ticket> tickets_;
  long next_ticket_ = 1;
  uint64_t clock_ = 0;
};

}  // namespace testing
}  // namespace dbwsim

#endif  // DBWSIM_SIM_TESTING_CASE_FORK_HH_
