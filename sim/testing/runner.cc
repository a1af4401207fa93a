/*
 * Runs a suite's cases as `dbwsim run` child processes, several at once, and judges each run's
 * recordings against the case's expectations. runTests loads the suite, applies the physics and
 * seed overrides, picks cases by shard and filter, and hands them to SuiteRunner::run. That loop
 * starts each case (start), polls it until all its processes are reaped (poll), judges it
 * (judgeCase) and reports it. A case without a driver may be forked by a TemplatePool keyed on
 * world, physics and faults. A live case's run listens on a socketcand port, and its driver is
 * started once the port shows up in the run's log.
 */
#include "runner.hh"

#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "case_fork.hh"
#include "cores.hh"
#include "fault_setup.hh"
#include "files.hh"
#include "host/simulation.hh"
#include "judge.hh"
#include "platform.hh"
#include "plot.hh"
#include "signals.hh"
#include "spawn.hh"

// Passed to posix_spawn in removeTree so that `rm` gets this process's environment.
extern char** environ;

namespace dbwsim {
namespace testing {

namespace {

using Clock = std::chrono::steady_clock;

// Only stored by the SIGINT/SIGTERM handler and read once per pass of the run loop, which then
// kills every running case.
std::atomic<bool> g_interrupted{false};
void onInterrupt(int) {
  g_interrupted.store(true);
}

double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// %.17g round-trips a double, so a duration handed to `dbwsim run` or written to a CSV reads back
// as the same value: 0.1 prints as 0.10000000000000001.
std::string exactNumber(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// The last `lines` lines of a file, at most 4 KiB.
std::string tailOf(const std::string& path, int lines = 20) {
  // Keeps only the last 4096 bytes, skips one trailing newline, then walks back over `lines`
  // newlines. For "a\nb\nc\n" and lines=2: pos 6 becomes 5, rfind gives 3 and then 1, and the
  // result is "b\nc\n". With fewer lines than asked, the (cut) text is returned whole.
  std::string text = readFile(path);
  if (text.size() > 4096) text = text.substr(text.size() - 4096);
  size_t pos = text.size();
  if (pos > 0 && text[pos - 1] == '\n') --pos;
  for (int n = 0; n < lines && pos != std::string::npos && pos > 0; ++n) {
    pos = text.rfind('\n', pos - 1);
  }
  return pos == std::string::npos || pos == 0 ? text : text.substr(pos + 1);
}

// The search resumes after the inserted text, so a `to` that contains `from` cannot loop forever.
// An empty `from` would match everywhere, so it changes nothing.
void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
    s.replace(p, from.size(), to);
  }
}

// Creates each prefix of the path in turn, like `mkdir -p`. Empty parts from "//" are skipped and
// EEXIST is accepted. Any other error stops it with errno left for the caller's message.
bool makeDirs(const std::string& path) {
  std::string partial;
  std::stringstream parts(path);
  std::string part;
  if (!path.empty() && path[0] == '/') partial = "/";
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    partial += part + "/";
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Runs `/bin/rm -rf -- path` and waits for it, retrying waitpid on EINTR. The "--" keeps a path
// starting with '-' from being read as an option. A failed spawn is ignored.
void removeTree(const std::string& path) {
  if (path.empty()) return;
  pid_t pid = 0;
  std::vector<std::string> args = {"/bin/rm", "-rf", "--", path};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

/// Starts a process with stdin from /dev/null and stdout and stderr into `log`. With
/// `own_group` it leads a process group of its own, so that it and its children can be
/// signalled together. Returns the pid, or -1 with `error` set.
pid_t spawn(const std::vector<std::string>& args, const std::string& log,
            const std::vector<std::string>& extra_env, bool own_group, std::string& error) {
  SpawnOptions options;
  options.log = log;
  options.extra_env = extra_env;
  options.own_group = own_group;
  return spawnProcess(args, options, error);
}

/// waitpid without blocking: true when the process has ended (status set).
bool ended(pid_t pid, int& status) {
  // ECHILD counts as ended as well (the child is no longer ours to wait for); `status` is then
  // left as it was.
  const pid_t r = ::waitpid(pid, &status, WNOHANG);
  return r == pid || (r < 0 && errno == ECHILD);
}

std::string statusText(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    return std::string("was killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  }
  return "ended";
}

// FNV-1a over the name's bytes. It depends on the text alone, so every shard process hashes a case
// the same way.
uint64_t fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// ------------------------------------------------------------------------------------------

struct Running {
  // Points into the suite's cases, which outlive the runner.
  const CaseSpec* case_def = nullptr;
  std::string dir;
  // A case with a driver: the run is paced to the wall clock and serves socketcand for the driver.
  bool live = false;
  Clock::time_point start;
  // -1 until spawned, or, for a forked case, until the template reports it running.
  pid_t sim = -1;
  long ticket = 0;  ///< forked by a template: its ticket there, until it ended
  int sim_status = 0;
  bool sim_done = false;
  pid_t driver = -1;
  int driver_status = 0;
  bool driver_done = false;
  // Set when the run has ended and the driver's group got SIGTERM; a non-zero exit after this is
  // not counted as a premature end.
  bool driver_asked_to_end = false;
  Clock::time_point driver_end_asked;
  Clock::time_point driver_failed_at;
  // The driver ended badly while the run was still going; the verdict waits up to 2 s to see
  // whether the run ends as well.
  bool driver_failed_pending = false;
  bool driver_killed = false;
  double deadline = 0.0;  ///< wall s from start before the run is given up
  std::vector<std::string> problems;
  // Type of the first problem only; later problems add messages but keep this.
  std::string problem_type;
};

// Holds one suite run: the scratch folder, the template pool and the cases in flight. Each case
// goes through start, repeated poll and judgeCase, on a single thread.
class SuiteRunner {
 public:
  SuiteRunner(const TestOptions& options, const Suite& suite, std::ostream& out, std::ostream& err)
      : options_(options), suite_(suite), out_(out), err_(err) {
    // Without an explicit binary, the `dbwsim` beside this executable is used.
    dbwsim_ = options.dbwsim.empty() ? host::executableDir() + "/dbwsim" : options.dbwsim;
  }

  /// Runs the selected cases; results in suite order.
  std::vector<CaseResult> run(const std::vector<const CaseSpec*>& cases, int jobs) {
    // Case folders go under a fresh temporary folder unless an artifacts folder was given. When
    // TMPDIR's template fails in mkdtemp, the fixed /tmp template is tried.
    if (options_.artifacts.empty()) {
      char tmpl[] = "/tmp/dbwsim-test-XXXXXX";
      const char* tmp = std::getenv("TMPDIR");
      std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/dbwsim-test-XXXXXX";
      std::vector<char> buf(base.begin(), base.end());
      buf.push_back('\0');
      const char* made = ::mkdtemp(buf.data());
      if (!made) made = ::mkdtemp(tmpl);
      scratch_ = made ? made : "";
    }
    // The pool exists only when forking was asked for and its folder could be made; otherwise
    // every case spawns `dbwsim run` itself.
    if (options_.fork_cases) {
      const char* tmp = std::getenv("TMPDIR");
      std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/dbwsim-templates-XXXXXX";
      std::vector<char> buf(base.begin(), base.end());
      buf.push_back('\0');
      if (const char* made = ::mkdtemp(buf.data())) {
        pool_dir_ = made;
        pool_ = std::make_unique<TemplatePool>(dbwsim_, pool_dir_);
      }
    }
    std::deque<const CaseSpec*> pending(cases.begin(), cases.end());
    std::vector<std::unique_ptr<Running>> running;
    std::map<int, CaseResult> results;
    size_t done = 0;
    while ((!pending.empty() || !running.empty())) {
      if (g_interrupted.load()) {
        for (auto& r : running) stopAll(*r);
        interrupted_ = true;
        break;
      }
      // Fills free job slots. A case that cannot start gets its failed result at once and still
      // counts towards `done`.
      while (static_cast<int>(running.size()) < jobs && !pending.empty()) {
        const CaseSpec* c = pending.front();
        pending.pop_front();
        auto r = start(*c);
        if (r) {
          running.push_back(std::move(r));
        } else {
          results[c->index] = finishedEarly(*c);
          report(results[c->index], ++done, cases.size());
        }
      }
      bool progressed = false;
      // `i` is not advanced after an erase, because the next case has moved into slot `i`.
      for (size_t i = 0; i < running.size();) {
        if (poll(*running[i])) {
          CaseResult res = judgeCase(*running[i]);
          results[res.index] = res;
          report(res, ++done, cases.size());
          running.erase(running.begin() + static_cast<long>(i));
          progressed = true;
        } else {
          ++i;
        }
      }
      // The loop sleeps 5 ms only when no case finished on this pass.
      if (!progressed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The pool is destroyed before its folder is removed, and the scratch folder goes last.
    pool_.reset();
    if (!pool_dir_.empty()) removeTree(pool_dir_);
    if (!scratch_.empty()) removeTree(scratch_);
    std::vector<CaseResult> ordered;
    // The map iterates by ascending suite index, so results come back in suite order whatever
    // order the cases finished in.
    for (auto& [i, r] : results) ordered.push_back(std::move(r));
    return ordered;
  }

  bool interrupted() const { return interrupted_; }

 private:
  std::string caseDir(const CaseSpec& c) const {
    return (options_.artifacts.empty() ? scratch_ : options_.artifacts) + "/" + c.name;
  }

  CaseResult baseResult(const CaseSpec& c) const {
    CaseResult r;
    r.name = c.name;
    r.index = c.index;
    r.world = c.world;
    r.duration = c.duration;
    r.physics = c.physics;
    r.seed = c.seed_text;
    r.matrix = c.matrix;
    return r;
  }

  // Carries the reason start gave (early_problem_) or else the case's load error. The field is
  // cleared so that the next case cannot inherit it.
  CaseResult finishedEarly(const CaseSpec& c) {
    CaseResult r = baseResult(c);
    r.passed = false;
    r.failure_type = "run";
    r.failures.push_back(early_problem_.empty() ? c.load_error : early_problem_);
    early_problem_.clear();
    return r;
  }

  // Returns null when the case had a load error or its folder or files could not be made;
  // early_problem_ holds the reason for the latter. The deadline for an 8 s case with 5 s grace is
  // 120 + 160 + 5 = 285 s of wall time.
  std::unique_ptr<Running> start(const CaseSpec& c) {
    if (!c.load_error.empty()) return nullptr;
    auto r = std::make_unique<Running>();
    r->case_def = &c;
    r->dir = caseDir(c);
    r->live = !c.driver.empty();
    r->start = Clock::now();
    // A generous bound: a run stuck for good must not hold the suite forever.
    r->deadline = 120.0 + 20.0 * c.duration + c.grace;
    // Leftovers from an earlier run are removed first, so that only this run's recordings get
    // judged.
    removeTree(r->dir);
    if (!makeDirs(r->dir)) {
      early_problem_ = "cannot create the folder " + r->dir + ": " + std::strerror(errno);
      return nullptr;
    }
    if (!c.scenario_text.empty()) {
      std::ofstream s(r->dir + "/scenario.yaml");
      s << c.scenario_text;
      if (!s) {
        early_problem_ = "cannot write " + r->dir + "/scenario.yaml";
        return nullptr;
      }
    }
    if (!c.faults_text.empty()) {
      std::ofstream s(r->dir + "/faults.yaml");
      s << c.faults_text;
      if (!s) {
        early_problem_ = "cannot write " + r->dir + "/faults.yaml";
        return nullptr;
      }
    }
    // Only cases without a driver are forked. A ticket of 0 or less means the pool did not take
    // the case, and it is spawned directly.
    if (!r->live && pool_) {
      r->ticket =
          pool_->start(templateKey(c, r->dir), runArguments(c, r->dir, false), r->dir + "/run.out");
      if (r->ticket > 0) return r;
    }
    std::string error;
    if (!spawnRun(*r, error)) {
      early_problem_ = error;
      return nullptr;
    }
    return r;
  }

  bool spawnRun(Running& r, std::string& error) {
    std::vector<std::string> args = {dbwsim_};
    for (const std::string& a : runArguments(*r.case_def, r.dir, r.live)) args.push_back(a);
    r.sim = spawn(args, r.dir + "/run.out", {}, false, error);
    return r.sim > 0;
  }

  /// How the case's world is loaded: `dbwsim run` puts the vehicles behind the fault bus
  /// when the case has faults, in a fault plan or in its scenario.
  static TemplatePool::Key templateKey(const CaseSpec& c, const std::string& dir) {
    // Faults named in a scenario count too. A case with no fault plan whose scenario declares
    // faults still gets `faults = true`, matching how `dbwsim run` would load its world.
    TemplatePool::Key key;
    key.world = c.world_info.path;
    key.physics = c.physics.empty() ? "ode" : c.physics;
    key.faults = !c.faults_file.empty() || !c.faults_text.empty();
    if (!key.faults) {
      std::vector<std::string> scenarios;
      if (!c.scenario_file.empty()) scenarios.push_back(c.scenario_file);
      if (!c.scenario_text.empty()) scenarios.push_back(dir + "/scenario.yaml");
      // An empty first argument means no fault plan file, only the scenarios.
      try {
        key.faults = !faults::loadRunFaults("", scenarios).faults.empty();
      } catch (const std::exception&) {
        // The run names the problem; a forked case whose loading differs loads it itself.
      }
    }
    return key;
  }

  /// Follows a case forked by a template: its pid once forked, its status once ended, and
  /// `dbwsim run` started afresh should the template have been unable to fork it.
  void followTicket(Running& r) {
    // kWaiting and kRunning keep the ticket. kRunning records the pid, but poll does not waitpid
    // it while the ticket is held. Ended and lost tickets are released below. A lost case is
    // respawned, and if that spawn fails the case ends with a run failure.
    switch (pool_->poll(r.ticket)) {
      case TemplatePool::State::kWaiting:
        return;
      case TemplatePool::State::kRunning:
        r.sim = pool_->pid(r.ticket);
        return;
      case TemplatePool::State::kEnded:
        r.sim_status = pool_->status(r.ticket);
        r.sim_done = true;
        break;
      case TemplatePool::State::kLost: {
        std::string error;
        if (!spawnRun(r, error)) {
          fail(r, "run", error);
          r.sim_done = true;
        }
        break;
      }
    }
    pool_->release(r.ticket);
    r.ticket = 0;
  }

  // The negative pid signals the driver's whole process group. Both processes are then reaped with
  // a blocking waitpid, and both are marked done so that poll can finish the case.
  void stopAll(Running& r) {
    if (r.ticket > 0) {
      pool_->kill(r.ticket);  // its template reaps it
      r.ticket = 0;
      r.sim_done = true;
    }
    if (r.driver > 0 && !r.driver_done) ::kill(-r.driver, SIGKILL);
    if (r.sim > 0 && !r.sim_done) ::kill(r.sim, SIGKILL);
    int status = 0;
    if (r.driver > 0 && !r.driver_done) ::waitpid(r.driver, &status, 0);
    if (r.sim > 0 && !r.sim_done) ::waitpid(r.sim, &status, 0);
    r.driver_done = r.sim_done = true;
  }

  void fail(Running& r, const std::string& type, const std::string& problem) {
    if (r.problem_type.empty()) r.problem_type = type;
    r.problems.push_back(problem);
  }

  // The port a live run listens on, from its "listening on HOST:PORT" line; 0 until then.
  static int listeningPort(const std::string& log) {
    const std::string text = readFile(log);
    const size_t at = text.find("listening on ");
    if (at == std::string::npos) return 0;
    const size_t end = text.find_first_of(" \n", at + 13);
    const std::string endpoint = text.substr(at + 13, end - at - 13);
    const size_t colon = endpoint.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(endpoint.c_str() + colon + 1);
  }

  // The driver gets the socketcand endpoint, the first vehicle's channel ("can0" for a world
  // without vehicles), all channels comma-separated, the exact duration and the case name. It
  // leads its own group so that its children are signalled with it.
  void startDriver(Running& r, int port) {
    const CaseSpec& c = *r.case_def;
    std::string channels;
    for (const WorldVehicle& v : c.world_info.vehicles) {
      channels += (channels.empty() ? "" : ",") + v.channel;
    }
    const std::string first =
        c.world_info.vehicles.empty() ? "can0" : c.world_info.vehicles.front().channel;
    std::string error;
    r.driver = spawn(c.driver, r.dir + "/driver.out",
                     {"DBWSIM_SOCKETCAND=127.0.0.1:" + std::to_string(port),
                      "DBWSIM_CHANNEL=" + first, "DBWSIM_CHANNELS=" + channels,
                      "DBWSIM_DURATION=" + exactNumber(c.duration), "DBWSIM_CASE=" + c.name},
                     true, error);
    // Without a driver the live run would go on to its full duration; it is asked to end now, and
    // the case fails as a driver problem.
    if (r.driver < 0) {
      fail(r, "driver", error);
      r.driver_done = true;
      ::kill(r.sim, SIGTERM);
    }
  }

  /// Advances one case; true when it is over (processes reaped).
  bool poll(Running& r) {
    const double elapsed = since(r.start);
    if (r.ticket > 0) followTicket(r);
    // Direct reaping only applies to a process this runner spawned, never to one a template
    // forked.
    if (!r.sim_done && r.ticket == 0 && r.sim > 0 && ended(r.sim, r.sim_status)) r.sim_done = true;
    if (r.live) {
      // The driver starts only once the run prints its port and while the run is still alive.
      if (r.driver < 0 && !r.driver_done && !r.sim_done) {
        const int port = listeningPort(r.dir + "/run.out");
        if (port > 0) startDriver(r, port);
      }
      if (r.driver > 0 && !r.driver_done && ended(r.driver, r.driver_status)) {
        r.driver_done = true;
        const bool clean = WIFEXITED(r.driver_status) && WEXITSTATUS(r.driver_status) == 0;
        if (!clean && !r.driver_asked_to_end) {
          // A driver may see the run end (its connection closed) before it is asked to end:
          // that is no failure. Decide once the run had time to end.
          r.driver_failed_pending = true;
          r.driver_failed_at = Clock::now();
        }
      }
      // Example: the driver exits with status 1 at t, and the run is still going at t + 2 s; that
      // is a driver failure, and the run gets SIGTERM. If the run ends within those 2 s, nothing
      // is recorded.
      if (r.driver_failed_pending) {
        if (r.sim_done) {
          r.driver_failed_pending = false;  // it ended with the run
        } else if (std::chrono::duration<double>(Clock::now() - r.driver_failed_at).count() > 2.0) {
          r.driver_failed_pending = false;
          fail(r, "driver",
               "the driver " + statusText(r.driver_status) + " before the end of the case");
          ::kill(r.sim, SIGTERM);
        }
      }
      // Once the run is over, the driver's group gets SIGTERM. Past the case's grace it gets
      // SIGKILL and is reaped, and the case fails for the slow exit.
      if (r.sim_done && r.driver > 0 && !r.driver_done) {
        if (!r.driver_asked_to_end) {
          r.driver_asked_to_end = true;
          r.driver_end_asked = Clock::now();
          ::kill(-r.driver, SIGTERM);
        } else if (std::chrono::duration<double>(Clock::now() - r.driver_end_asked).count() >
                   r.case_def->grace) {
          ::kill(-r.driver, SIGKILL);
          int status = 0;
          ::waitpid(r.driver, &status, 0);
          r.driver_done = true;
          r.driver_killed = true;
          fail(r, "driver",
               "the driver did not exit within " + fixed(r.case_def->grace, 1) +
                   " s after the end of the case (killed)");
        }
      }
      // A live run that ended before printing its port never had a driver, so there is nothing to
      // wait for.
      if (r.sim_done && r.driver < 0 && !r.driver_done) r.driver_done = true;  // never started
    }
    // Past the deadline, everything still running is killed and reaped, and the case fails as a
    // run problem.
    if (elapsed > r.deadline && !(r.sim_done && (!r.live || r.driver_done))) {
      stopAll(r);
      fail(r, "run", "gave up after " + fixed(elapsed, 0) + " s of wall time");
    }
    // A pending driver verdict keeps the case open, so that the 2 s check above gets its chance.
    return r.sim_done && (!r.live || r.driver_done) && !r.driver_failed_pending;
  }

  CaseResult judgeCase(Running& r) {
    const CaseSpec& c = *r.case_def;
    CaseResult res = baseResult(c);
    res.wall_time = since(r.start);
    const std::string run_out = r.dir + "/run.out";
    {
      // "world NAME (PATH): 8.000 s simulated in ..."
      const std::string text = readFile(run_out);
      const size_t at = text.find(" s simulated in ");
      if (at != std::string::npos) {
        size_t begin = text.rfind(": ", at);
        if (begin != std::string::npos) res.sim_time = std::atof(text.c_str() + begin + 2);
      }
    }
    const bool run_ok = WIFEXITED(r.sim_status) && WEXITSTATUS(r.sim_status) == 0;
    // A bad exit status is reported only when nothing else was recorded, since killing a run for a
    // driver or deadline problem also makes it exit badly.
    if (r.problems.empty() && !run_ok) {
      std::string tail = tailOf(run_out, 5);
      // Inline setpoints ran from scenario.yaml, whose lines are the suite's.
      replaceAll(tail, r.dir + "/scenario.yaml", suite_.file);
      // Inline faults, like inline setpoints, came from the suite, so their messages are pointed
      // at the suite file.
      replaceAll(tail, r.dir + "/faults.yaml", suite_.file);
      while (!tail.empty() && tail.back() == '\n') tail.pop_back();
      fail(r, "run", "dbwsim run " + statusText(r.sim_status) + ": " + tail);
    }
    std::vector<Verdict> verdicts(c.expect.size());
    RunData data;
    bool judged = false;
    if (r.problems.empty()) {
      const bool keep_all = !options_.artifacts.empty() && options_.keep_all;
      // Only the signals the expectations need are read, unless every signal is to be kept with
      // the artifacts.
      SignalWants wants = wantsOf(c.expect);
      wants.all = keep_all;
      try {
        data = readRun(r.dir + "/odom.csv", r.dir + "/rx.log", c.world_info.vehicles, wants);
        judged = true;
      } catch (const std::exception& e) {
        fail(r, "run", std::string("cannot read the run's recordings: ") + e.what());
      }
      if (judged) {
        for (size_t i = 0; i < c.expect.size(); ++i) {
          verdicts[i] = judge(c.expect[i], data);
          if (!verdicts[i].passed) {
            fail(r, "expectation",
                 "line " + std::to_string(c.expect[i].line) + ": " + verdicts[i].message);
            // first_when comes from the first failed expectation that reported a time, with 3
            // decimals.
            if (res.first_when.empty() && verdicts[i].t) {
              res.first_when = fixed(*verdicts[i].t, 3);
            }
          }
        }
      }
    }
    res.passed = r.problems.empty();
    res.failures = r.problems;
    res.failure_type = r.problem_type;
    // Log tails are attached only to run and driver failures; an expectation's message says
    // enough.
    if (!res.passed && r.problem_type != "expectation") {
      std::string out = "--- dbwsim run (last lines) ---\n" + tailOf(run_out);
      if (r.live) out += "\n--- driver (last lines) ---\n" + tailOf(r.dir + "/driver.out");
      res.output = out;
    }
    // Artifacts are kept only in a given artifacts folder, and only for failed cases unless
    // keep_all is set; otherwise the case folder is deleted.
    const bool keep = !options_.artifacts.empty() && (!res.passed || options_.keep_all);
    if (keep) {
      res.artifacts = r.dir;
      if (judged) {
        // The first read held only the expected signals. Reading again with all of them is best
        // effort: if it fails, the data already read is written.
        if (!options_.keep_all) {
          // The failed case's artifacts show every signal.
          SignalWants all;
          all.all = true;
          try {
            data = readRun(r.dir + "/odom.csv", r.dir + "/rx.log", c.world_info.vehicles, all);
          } catch (const std::exception&) {
          }
        }
        writeArtifacts(r, data, verdicts);
      }
    } else {
      removeTree(r.dir);
    }
    return res;
  }

  void writeArtifacts(const Running& r, const RunData& data, const std::vector<Verdict>& v) {
    const CaseSpec& c = *r.case_def;
    const std::string signals = r.dir + "/signals.csv";
    writeSignalsCsv(data, signals);
    const std::string expect = r.dir + "/expectations.csv";
    {
      std::ofstream out(expect);
      out << "line,vehicle,signal,kind,window,from,to,min,max,passed,fail_time,fail_value,text\n";
      for (size_t i = 0; i < c.expect.size(); ++i) {
        const Expectation& e = c.expect[i];
        // Bounds combine into one band: near 1.0 with tol 0.1 and max 1.05 gives lo 0.9 and hi
        // 1.05. A missing bound stays NaN and is written as an empty field.
        double lo = NAN, hi = NAN;
        if (e.equals) lo = hi = *e.equals;
        if (e.near) {
          lo = *e.near - e.tol;
          hi = *e.near + e.tol;
        }
        if (e.min) lo = std::isnan(lo) ? *e.min : std::max(lo, *e.min);
        if (e.max) hi = std::isnan(hi) ? *e.max : std::min(hi, *e.max);
        // Indexed by the enums' numeric values, so these lists follow the enums' order.
        static const char* const kinds[] = {"signal", "rate", "ids"};
        static const char* const windows[] = {"at", "during", "within", "after"};
        std::string text = e.describe();
        // The description goes into a double-quoted CSV field, so its double quotes become single
        // quotes.
        replaceAll(text, "\"", "'");
        out << e.line << ',' << e.vehicle << ',' << e.signal << ','
            << kinds[static_cast<int>(e.kind)] << ',' << windows[static_cast<int>(e.window)] << ','
            << exactNumber(e.from) << ',' << exactNumber(e.to) << ','
            << (std::isnan(lo) ? "" : exactNumber(lo)) << ','
            << (std::isnan(hi) ? "" : exactNumber(hi)) << ',' << (v[i].passed ? 1 : 0) << ','
            << (v[i].t ? exactNumber(*v[i].t) : "") << ','
            << (v[i].value ? exactNumber(*v[i].value) : "") << ",\"" << text << "\"\n";
      }
    }
    // The plot is optional. Without the script no plot is made, and the plotter's output and
    // status go only to plot.out.
    const std::string script = plotScript();
    if (script.empty()) return;
    std::string error;
    const pid_t pid = spawn({io::kPlotPython, script, "--signals", signals, "--expectations",
                             expect, "--out", r.dir + "/plot.png", "--title", c.name},
                            r.dir + "/plot.out", {}, false, error);
    if (pid > 0) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  static std::string plotScript() {
    // Beside plot_run.py, installed or in the source tree.
    const std::string run_script = io::findPlotScript();
    if (run_script.empty()) return "";
    // The folder part of the found script path, including its last '/', is joined with
    // "plot_case.py".
    const std::string s = run_script.substr(0, run_script.find_last_of('/') + 1) + "plot_case.py";
    return io::isRegularFile(s) ? s : "";
  }

  // One progress line per finished case goes to err_, flushed at once so that it shows while other
  // cases still run.
  void report(const CaseResult& r, size_t done, size_t total) {
    err_ << "[" << done << "/" << total << "] " << r.name << " " << (r.passed ? "PASS" : "FAIL")
         << " (" << fixed(r.wall_time, 1) << " s)";
    if (!r.passed && !r.failures.empty()) err_ << ": " << r.failures.front();
    err_ << "\n";
    err_.flush();
  }

  const TestOptions& options_;
  const Suite& suite_;
  std::ostream& out_;
  std::ostream& err_;
  std::string dbwsim_;
  std::string scratch_;
  std::string early_problem_;
  bool interrupted_ = false;
  std::string pool_dir_;
  std::unique_ptr<TemplatePool> pool_;
};

void printTable(const std::vector<CaseResult>& results, std::ostream& out) {
  // The name column is as wide as the longest case name, and at least as wide as its "case"
  // heading.
  size_t width = 4;
  for (const CaseResult& r : results) width = std::max(width, r.name.size());
  out << std::left << std::setw(static_cast<int>(width)) << "case"
      << "  result  " << std::right << std::setw(8) << "sim s" << std::setw(8) << "wall s"
      << "  physics  " << std::left << std::setw(6) << "seed"
      << "  first failure\n";
  for (const CaseResult& r : results) {
    out << std::left << std::setw(static_cast<int>(width)) << r.name << "  "
        << (r.passed ? "pass  " : "FAIL  ") << "  " << std::right << std::setw(8)
        << fixed(r.sim_time, 3) << std::setw(8) << fixed(r.wall_time, 2) << "  " << std::left
        << std::setw(7) << r.physics << "  " << std::setw(6) << r.seed;
    if (!r.passed && !r.failures.empty()) out << "  " << r.failures.front();
    out << "\n";
    if (!r.artifacts.empty() && !r.passed) out << "    artifacts: " << r.artifacts << "\n";
  }
}

}  // namespace

bool inShard(const std::string& case_name, int k, int n) {
  if (n <= 0) return true;
  // `k` is 1-based. With n = 3, a name whose hash modulo 3 is 0 belongs to shard 1. An n of zero
  // or less means no sharding.
  return static_cast<int>(fnv1a(case_name) % static_cast<uint64_t>(n)) == k - 1;
}

bool matchesFilter(const std::string& case_name, const std::string& filter) {
  if (filter.empty()) return true;
  // A filter containing any of '*', '?' or '[' is a glob over the whole name; any other filter
  // matches as a substring.
  if (filter.find_first_of("*?[") != std::string::npos) {
    return ::fnmatch(filter.c_str(), case_name.c_str(), 0) == 0;
  }
  return case_name.find(filter) != std::string::npos;
}

WorldInfo probeWorld(const std::string& world, const std::string& suite_dir) {
  WorldInfo info;
  const host::SearchPaths paths = host::SearchPaths::fromEnvironment();
  std::string candidate = world;
  // A relative world found beside the suite wins over the search paths.
  if (!world.empty() && world[0] != '/' && io::isRegularFile(suite_dir + "/" + world)) {
    candidate = suite_dir + "/" + world;
  }
  info.path = host::resolveWorldPath(candidate, paths);
  if (info.path.empty()) {
    info.error = "world " + world + ": no such world file or bundled world";
    return info;
  }
  try {
    host::LoadOptions load;
    // Plugins are not loaded: only the vehicles' channels and the platforms named by their plugin
    // files are needed. Load errors are returned in `error`, not thrown.
    load.load_plugins = false;
    const auto sim = host::Simulation::load(info.path, paths, load);
    for (const host::Vehicle& v : sim->vehicles()) {
      info.vehicles.push_back({v.channel, io::platformForPlugin(v.plugin_filename)});
    }
  } catch (const std::exception& e) {
    info.error = std::string("world ") + world + ": " + e.what();
  }
  return info;
}

std::vector<std::string> runArguments(const CaseSpec& c, const std::string& dir, bool live) {
  // The argument list does not include the binary; spawnRun prepends it, and the template pool
  // receives the list as is.
  std::vector<std::string> args = {"run",
                                   c.world_info.path,
                                   "--no-progress",
                                   "--record-rx",
                                   dir + "/rx.log",
                                   "--record-tx",
                                   dir + "/tx.log",
                                   "--odom",
                                   dir + "/odom.csv",
                                   "--duration",
                                   exactNumber(c.duration)};
  if (live) {
    // Paced to the wall clock, on a port the system picks; the run ends at the duration.
    args.push_back("--socketcand");
    args.push_back("127.0.0.1:0");
  }
  if (!c.scenario_file.empty()) {
    args.push_back("--scenario");
    args.push_back(c.scenario_file);
  }
  if (!c.scenario_text.empty()) {
    args.push_back("--scenario");
    args.push_back(dir + "/scenario.yaml");
  }
  for (const std::string& r : c.replay) {
    args.push_back("--replay");
    args.push_back(r);
  }
  if (!c.physics.empty()) {
    args.push_back("--physics");
    args.push_back(c.physics);
  }
  if (!c.faults_file.empty() || !c.faults_text.empty()) {
    args.push_back("--faults");
    // A fault plan file given by the case wins over the inline plan that start writes into the
    // case folder.
    args.push_back(c.faults_file.empty() ? dir + "/faults.yaml" : c.faults_file);
    args.push_back("--record-faults");
    args.push_back(dir + "/faults.csv");
  }
  if (c.seed) {
    args.push_back("--seed");
    args.push_back(std::to_string(*c.seed));
  }
  return args;
}

int runTests(const TestOptions& options, std::ostream& out, std::ostream& err) {
  Suite suite;
  try {
    suite = loadSuite(options.suite, probeWorld);
  } catch (const SuiteError& e) {
    err << "dbwsim test: " << e.what() << "\n";
    return kTestInvalid;
  }
  for (CaseSpec& c : suite.cases) {
    // Overrides are applied before selection, so a listed or reported case shows the physics and
    // seed it actually ran with.
    if (!options.physics.empty()) c.physics = options.physics;
    if (options.seed) {
      c.seed = options.seed;
      c.seed_text = std::to_string(*options.seed);
    }
  }
  std::vector<const CaseSpec*> selected;
  for (const CaseSpec& c : suite.cases) {
    if (inShard(c.name, options.shard_index, options.shard_count) &&
        matchesFilter(c.name, options.filter)) {
      selected.push_back(&c);
    }
  }
  // Listing prints the selected names without running anything, and succeeds even when none were
  // selected.
  if (options.list) {
    for (const CaseSpec* c : selected) out << c->name << "\n";
    return kTestPassed;
  }
  // An empty selection without a filter (e.g. an empty shard) is not an error and runs zero cases.
  if (selected.empty() && !options.filter.empty()) {
    err << "dbwsim test: no case of " << options.suite << " matches \"" << options.filter << "\"\n";
    return kTestInvalid;
  }
  if (!options.artifacts.empty() && !makeDirs(options.artifacts)) {
    err << "dbwsim test: cannot create " << options.artifacts << ": " << std::strerror(errno)
        << "\n";
    return kTestInvalid;
  }
  int jobs = options.jobs;
  if (jobs <= 0) jobs = usableCores();

  // The handlers only set the flag, so an interrupt ends the run loop, which kills every running
  // case, and no table is printed.
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  SuiteRunner runner(options, suite, out, err);
  SuiteResult result;
  result.name = suite.name;
  result.file = suite.file;
  if (options.shard_count > 0) {
    result.shard = std::to_string(options.shard_index) + "/" + std::to_string(options.shard_count);
  }
  result.cases = runner.run(selected, jobs);
  if (runner.interrupted()) {
    err << "dbwsim test: interrupted\n";
    return 130;
  }
  printTable(result.cases, out);
  size_t failed = 0;
  for (const CaseResult& r : result.cases) failed += r.passed ? 0 : 1;
  out << result.cases.size() - failed << " of " << result.cases.size() << " cases passed";
  if (options.shard_count > 0) out << " (shard " << result.shard << ")";
  out << "\n";
  // A JUnit report that cannot be written fails the command even when every case passed.
  if (!options.junit.empty() && !writeJUnit(result, options.junit, err)) return kTestFailed;
  return failed == 0 ? kTestPassed : kTestFailed;
}

}  // namespace testing
}  // namespace dbwsim
