// dbwsim: runs vehicle worlds headless on ODE with the vehicle plugins, as Gazebo would.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <rclcpp/rclcpp.hpp>
#include <string>
#include <vector>

#include "dbc.hh"
#include "decode.hh"
#include "fault_bus.hh"
#include "fault_setup.hh"
#include "files.hh"
#include "host/simulation.hh"
#include "input_file.hh"
#include "platform.hh"
#include "run_io.hh"
#include "socketcand_server.hh"
#ifdef DBWSIM_HAVE_ROS2
#include "ros2/bridge.hh"
#endif
#include "case_fork.hh"
#include "test_command.hh"

namespace {

using dbwsim::host::HostError;
using dbwsim::host::RunHooks;
using dbwsim::host::RunOptions;
using dbwsim::host::RunResult;
using dbwsim::host::SearchPaths;
using dbwsim::host::Simulation;

std::atomic<bool> g_stop{false};

void onSignal(int) {
  g_stop.store(true);
}

// Ctrl-C and SIGTERM set the stop flag. Without SA_RESTART, so that they also cut a wait
// (for a FIFO's other end, or for more input) that then looks at the flag.
void catchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

/// Flushes standard output; false (with a message) when what was printed could not be
/// written, e.g. to a closed pipe or a full disk.
bool stdoutWritten(const char* command) {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  std::fprintf(stderr, "dbwsim %s: cannot write to standard output%s%s\n", command,
               errno ? ": " : "", errno ? std::strerror(errno) : "");
  return false;
}

// Exit statuses.
constexpr int kExitInput = 1;          // a bad world, model, option or input file
constexpr int kExitOutput = 2;         // an output file could not be completed
constexpr int kExitPluginFailed = 3;   // the run went on without a plugin that failed
constexpr int kExitRunFailed = 4;      // the run itself failed part way
constexpr int kExitInterrupted = 130;  // stopped by a signal

/// Options of `dbwsim run`.
struct RunArgs {
  std::string world;
  double duration = -1.0;
  bool realtime = false;
  bool no_progress = false;
  std::string socketcand;           // [HOST:]PORT of the live CAN server; empty: none
  double socketcand_idle = 60.0;    // seconds before an idle client is closed; 0: never
  std::optional<std::string> ros2;  // DDS domain id of the ROS 2 bridge (empty text: 0)
  bool unpaced = false;             // live runs as fast as they can (batch use)
  std::string faults;               // --faults FILE.yaml
  std::string record_faults;        // --record-faults FILE.csv
  std::optional<uint64_t> seed;
  // What simulates the bodies: ode or fast.
  std::string physics = "ode";
  dbwsim::io::RunIoOptions io;
  int serve_cases = -1;       // --serve-cases FD: a template of `dbwsim test` (case_fork.hh)
  bool serve_faults = false;  // --serve-faults: its cases run with faults
};

int dbwsimMain(int argc, char** argv);

void drawProgress(double sim, double duration, double rtf) {
  const int width = 30;
  const double frac = duration > 0 ? std::min(1.0, sim / duration) : 0.0;
  const int filled = static_cast<int>(frac * width);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(width, '-');
  std::fprintf(stderr, "\r[%s] %3d%%  %.1f/%.1f s  RTF %.1f ", bar.c_str(),
               static_cast<int>(frac * 100.0), sim, duration, rtf);
  std::fflush(stderr);
}

/// A number with `decimals` places, without the sign of a value that prints as zero
/// ("0.00", not "-0.00").
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  std::string out = text;
  if (out[0] == '-' && out.find_first_of("123456789") == std::string::npos) out.erase(0, 1);
  return out;
}

void printSummary(Simulation& sim, const RunResult& result,
                  const std::vector<dbwsim::io::VehicleIoSummary>& io) {
  std::printf("world %s (%s): %.3f s simulated in %.3f s wall, real-time factor %.2f%s\n",
              sim.worldName().c_str(), sim.worldPath().c_str(), result.sim_time, result.wall_time,
              result.rtf(), result.interrupted ? " (interrupted)" : "");
  if (sim.vehicles().empty()) return;
  std::printf("%-10s %10s %10s %6s %28s %10s %10s %8s\n", "vehicle", "distance", "top speed",
              "gear", "final pose x y (m), yaw (deg)", "frames in", "frames out", "dropped");
  for (size_t i = 0; i < sim.vehicles().size(); ++i) {
    auto& v = sim.vehicles()[i];
    const auto& pose = v.footprint->WorldPose();
    const dbwsim::io::VehicleIoSummary traffic =
        i < io.size() ? io[i] : dbwsim::io::VehicleIoSummary();
    if (traffic.final_gear) v.final_gear = dbwsim::io::gearName(*traffic.final_gear);
    const std::string pose_text = fixed(pose.Pos().X(), 2) + " " + fixed(pose.Pos().Y(), 2) + ", " +
                                  fixed(pose.Rot().Yaw() * 180.0 / M_PI, 1);
    std::printf("%-10s %8.2f m %6.2f m/s %6s %28s %10llu %10llu %8llu%s\n", v.name.c_str(),
                v.distance, v.top_speed, v.final_gear.empty() ? "-" : v.final_gear.c_str(),
                pose_text.c_str(), static_cast<unsigned long long>(traffic.frames_in),
                static_cast<unsigned long long>(traffic.frames_out),
                static_cast<unsigned long long>(traffic.dropped),
                v.plugins.empty() ? "  (no plugin)" : "");
  }
}

/// "plugin 'dbw' (libx.so) of vehicle mkz, ..." for the plugins that failed to load.
std::string failedPluginNames(const Simulation& sim) {
  std::string names;
  for (const auto& v : sim.vehicles()) {
    for (const std::string& e : v.plugin_errors) {
      const size_t start = e.find("plugin '");
      const size_t end = start == std::string::npos ? start : e.find(')', start);
      const std::string plugin =
          end == std::string::npos ? std::string("a plugin") : e.substr(start, end + 1 - start);
      names += (names.empty() ? "" : ", ") + plugin + " of vehicle " + v.name;
    }
  }
  return names;
}

/// Sends standard output to standard error and returns a descriptor of the original, for
/// the one output named "-": standard output then carries that output only.
int takeStdout() {
  std::fflush(stdout);
  const int fd = ::dup(STDOUT_FILENO);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  return fd;
}

/// One `dbwsim run`, from its command line to its exit status. Members are declared in the
/// order the run sets them up, so that a run ending early tears them down in reverse: the
/// live servers and hooks before the fault bus and the inputs and outputs they call, those
/// before the world.
struct RunSession {
  explicit RunSession(RunArgs run_args) : args(std::move(run_args)) {}

  // The steps of a run, in order. One that returns an exit status has printed why the run
  // ends there; nothing means the run goes on.
  std::optional<int> findWorld();
  std::optional<int> prepareOutputs();
  std::optional<int> readFaults();
  std::optional<int> loadWorld();
  std::optional<int> openInputsAndOutputs();
  std::optional<int> startFaultBus();
  void addReportHooks();
  void setRunOptions();
  std::optional<int> startLiveServers();
  void addCommandHook();
  void addProgressBar();
  std::optional<int> runWorld();
  void printReport() const;
  int finish();

  RunArgs args;
  SearchPaths paths = SearchPaths::fromEnvironment();
  std::string world;
  dbwsim::faults::FaultPlan fault_plan;
  bool faulty = false;  // faults or a template serving faulty cases: CAN behind the fault bus
  dbwsim::host::LoadOptions load_options;
  std::unique_ptr<Simulation> sim;
  std::unique_ptr<dbwsim::io::RunIo> io;
  std::unique_ptr<dbwsim::faults::FaultBus> fault_bus;
  RunHooks hooks;
  RunOptions options;
  std::unique_ptr<dbwsim::net::SocketcandServer> live;
#ifdef DBWSIM_HAVE_ROS2
  std::unique_ptr<dbwsim::ros2::Ros2Bridge> bridge;
#else
  std::unique_ptr<int> bridge;
#endif
  RunResult result;
  bool plugin_failed = false;
  bool outputs_ok = false;
};

/// The world file the argument names, a path or a bundled world.
std::optional<int> RunSession::findWorld() {
  world = dbwsim::host::resolveWorldPath(args.world, paths);
  if (world.empty()) {
    std::fprintf(stderr, "dbwsim: %s: no such world file\n", args.world.c_str());
    return kExitInput;
  }
  return std::nullopt;
}

/// Checks the outputs before anything loads, so that a bad one costs nothing and touches
/// nothing; the one output named "-" gets standard output to itself.
std::optional<int> RunSession::prepareOutputs() {
  args.io.world = world;
  args.io.stop = &g_stop;
#ifdef DBWSIM_TEST_RECORD_DEPTH
  args.io.record_depth = DBWSIM_TEST_RECORD_DEPTH;  // a test build that loses messages early
#endif
  args.io.live = (!args.socketcand.empty() || args.ros2) && !args.unpaced;
  try {
    dbwsim::io::RunIo::checkOutputs(args.io);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dbwsim: %s\n", e.what());
    return kExitInput;
  }
  for (const std::string* out :
       {&args.io.record_rx, &args.io.record_tx, &args.io.odom, &args.io.signals, &args.io.plot}) {
    if (dbwsim::io::isStdoutPath(*out)) args.io.stdout_fd = takeStdout();
  }
  if (dbwsim::io::isStdoutPath(args.io.record)) args.io.stdout_fd = takeStdout();
  if (dbwsim::io::isStdoutPath(args.io.record_ros)) args.io.stdout_fd = takeStdout();
  return std::nullopt;
}

/// Reads the fault plan before the world: with any faults, the vehicles' CAN topics go behind
/// the fault bus when their plugins load.
std::optional<int> RunSession::readFaults() {
  try {
    fault_plan = dbwsim::faults::loadRunFaults(args.faults, args.io.scenario);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dbwsim: %s\n", e.what());
    return kExitInput;
  }
  faulty = !args.faults.empty() || !fault_plan.faults.empty() || args.serve_faults;
  if (faulty) load_options.plugin_remaps = dbwsim::faults::vehicleTopicRemaps();
  return std::nullopt;
}

/// Loads the world on the chosen physics, or takes the one a forked case of `dbwsim test`
/// finds loaded.
std::optional<int> RunSession::loadWorld() {
  try {
    dbwsim::host::parsePhysicsBackend(args.physics, load_options.physics);
    sim = dbwsim::testing::takeForkedWorld(world, load_options);
    if (!sim) sim = Simulation::load(world, paths, load_options);
  } catch (const HostError& e) {
    std::fprintf(stderr, "dbwsim: %s\n", e.what());
    return kExitInput;
  }
  if (g_stop.load()) {
    std::fprintf(stderr, "dbwsim: interrupted while loading the world\n");
    return kExitInterrupted;
  }
  return std::nullopt;
}

/// Opens the inputs (replayed logs, scenarios), which publish what is due before each step,
/// and the outputs (logs, odometry, plot), which record during the run and are committed at
/// its end; the fault plan is checked against the vehicles first.
std::optional<int> RunSession::openInputsAndOutputs() {
  std::vector<dbwsim::io::RunIoVehicle> io_vehicles;
  std::vector<dbwsim::faults::VehicleIds> fault_vehicles;
  for (const auto& v : sim->vehicles()) {
    io_vehicles.push_back({v.ns, dbwsim::io::platformForPlugin(v.plugin_filename)});
    if (faulty)
      fault_vehicles.push_back(dbwsim::faults::vehicleIds(v.channel, io_vehicles.back().platform));
  }
  // --record-tx records what the vehicles receive, after the faults.
  if (faulty) args.io.record_tx_topic = dbwsim::faults::kVehicleTxTopic;
  try {
    dbwsim::faults::checkPlan(fault_plan, fault_vehicles);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dbwsim: %s\n", e.what());
    return kExitInput;
  }
  try {
    io = std::make_unique<dbwsim::io::RunIo>(args.io, io_vehicles);
  } catch (const dbwsim::io::LoadInterrupted& e) {
    std::fprintf(stderr, "dbwsim: %s\n", e.what());
    return kExitInterrupted;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dbwsim: %s\n", e.what());
    return kExitInput;
  }
  return std::nullopt;
}

/// With faults: the fault bus between the vehicles and everyone else, its seed announced.
std::optional<int> RunSession::startFaultBus() {
  if (!faulty) return std::nullopt;
  std::vector<dbwsim::faults::FaultBusVehicle> bus_vehicles;
  for (auto& v : sim->vehicles()) {
    dbwsim::DriverControls* driver = nullptr;
    for (auto& lp : v.plugins)
      if (!driver) driver = dynamic_cast<dbwsim::DriverControls*>(lp.plugin.get());
    bus_vehicles.push_back({v.ns, v.channel, driver});
  }
  const uint64_t seed = dbwsim::faults::chooseSeed(args.seed, fault_plan);
  try {
    fault_bus = std::make_unique<dbwsim::faults::FaultBus>(fault_plan, seed, bus_vehicles,
                                                           args.record_faults);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dbwsim: %s\n", e.what());
    return kExitInput;
  }
  std::printf("faults: %zu windows, seed %llu\n", fault_plan.faults.size(),
              static_cast<unsigned long long>(seed));
  std::fflush(stdout);
  return std::nullopt;
}

/// The first hooks of a step: the fault bus hands on the reports of the last step before
/// anyone records them, then the inputs publish what is due.
void RunSession::addReportHooks() {
  const double step = sim->stepSize();
  if (fault_bus) {
    hooks.before_step.push_back(
        [this](const gazebo::common::Time& t) { return fault_bus->forwardReports(t.Double()); });
  }
  hooks.before_step.push_back([this, step](const gazebo::common::Time& t) {
    return io->beforeStep(t.Double(), t.Double() + step);
  });
}

/// How long and how fast the run goes: --duration, else as long as the inputs ask for (and
/// past the last fault window by a second), else 10 s.
void RunSession::setRunOptions() {
  options.duration = args.duration > 0         ? args.duration
                     : io->inputDuration() > 0 ? io->inputDuration()
                                               : 10.0;
  if (args.duration <= 0 && fault_plan.end() > 0)
    options.duration = std::max(io->inputDuration(), fault_plan.end() + 1.0);
  options.realtime = args.realtime;
  options.stop = &g_stop;
}

/// Live clients (socketcand, ROS 2): the run is paced to the wall clock and, without
/// --duration, goes on until Ctrl-C; --unpaced runs it as a batch all the same.
std::optional<int> RunSession::startLiveServers() {
  if (!args.socketcand.empty()) {
    try {
      live = dbwsim::net::startSocketcand(args.socketcand, *sim, hooks, args.socketcand_idle);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "dbwsim: --socketcand %s: %s\n", args.socketcand.c_str(), e.what());
      return kExitInput;
    }
    options.realtime = true;
    options.until_stopped = args.duration <= 0;
  }
#ifdef DBWSIM_HAVE_ROS2
  if (args.ros2) {
    try {
      const uint32_t domain = dbwsim::ros2::parseDomain(args.ros2->empty() ? "0" : *args.ros2);
      bridge = dbwsim::ros2::startRos2(domain, *sim, hooks);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "dbwsim: --ros2: %s\n", e.what());
      return kExitInput;
    }
    options.realtime = true;
    options.until_stopped = args.duration <= 0;
  }
#else
  if (args.ros2) {
    std::fprintf(stderr, "dbwsim: --ros2: this dbwsim was built without Cyclone DDS\n");
    return kExitInput;
  }
#endif
  if (args.unpaced) {
    options.realtime = false;
    options.until_stopped = false;
  }
  return std::nullopt;
}

/// The last hook of a step: the fault bus hands the clients' commands to the vehicles after
/// every client has published.
void RunSession::addCommandHook() {
  if (fault_bus) {
    hooks.before_step.push_back(
        [this](const gazebo::common::Time& t) { return fault_bus->forwardCommands(t.Double()); });
  }
}

/// A progress bar on a terminal, for a run of known length over 2 s.
void RunSession::addProgressBar() {
  if (!args.no_progress && ::isatty(STDERR_FILENO) && options.duration > 2.0 &&
      !options.until_stopped) {
    const double duration = options.duration;
    options.progress = [duration](double t, double rtf) { drawProgress(t, duration, rtf); };
  }
}

/// Runs the world to its end, stops the live servers and completes the outputs; a run that
/// lost a plugin or was interrupted leaves them as FILE.partial. A run that failed part way
/// is torn down here and ends with its exit status.
std::optional<int> RunSession::runWorld() {
  plugin_failed = !sim->pluginErrors().empty();
  try {
    result = sim->run(options, hooks);
    if (live) live->stop();
#ifdef DBWSIM_HAVE_ROS2
    if (bridge) bridge->stop();
#endif
    if (options.progress) {
      drawProgress(result.sim_time, options.duration, result.rtf());
      std::fputc('\n', stderr);
    }
    outputs_ok = io->finish(!plugin_failed && !result.interrupted, std::cerr);
    if (fault_bus && !fault_bus->finish(!plugin_failed && !result.interrupted, std::cerr))
      outputs_ok = false;
  } catch (const std::exception& e) {
    // Whatever was written so far stays FILE.partial. An input line found bad only when the
    // run reached it is bad input.
    if (options.progress) std::fputc('\n', stderr);
    std::fprintf(stderr, "dbwsim: %s\n", e.what());
    live.reset();
    bridge.reset();
    fault_bus.reset();
    const bool bad_input = dynamic_cast<const dbwsim::io::InputError*>(&e) != nullptr;
    const bool interrupted = dynamic_cast<const dbwsim::io::InputInterrupted*>(&e) != nullptr;
    io.reset();
    sim.reset();
    rclcpp::shutdown();
    return interrupted ? kExitInterrupted : bad_input ? kExitInput : kExitRunFailed;
  }
  return std::nullopt;
}

/// The run's summary on standard output: the world and its vehicles, the live servers' traffic,
/// the files written and the faults injected.
void RunSession::printReport() const {
  printSummary(*sim, result, io->summary());
  if (live) live->printSummary(stdout);
#ifdef DBWSIM_HAVE_ROS2
  if (bridge) bridge->printSummary(stdout);
#endif
  for (const auto& file : io->written()) std::printf("wrote %s\n", file.c_str());
  if (fault_bus) {
    const auto c = fault_bus->counts();
    std::printf("faults: seed %llu, %llu events, %llu frames lost to full queues\n",
                static_cast<unsigned long long>(fault_bus->seed()),
                static_cast<unsigned long long>(c.events),
                static_cast<unsigned long long>(c.queue_overflow));
    if (!args.record_faults.empty() && outputs_ok && !plugin_failed && !result.interrupted)
      std::printf("wrote %s\n", args.record_faults.c_str());
  }
}

/// Tears the run down (servers, fault bus, inputs and outputs, then the world) and returns
/// its exit status: interrupted, a plugin lost, an output not completed, or 0.
int RunSession::finish() {
  const std::string failed_plugins = failedPluginNames(*sim);
  live.reset();
  bridge.reset();
  fault_bus.reset();
  io.reset();
  sim->keepSdfUntilExit();
  sim.reset();
  rclcpp::shutdown();
  const bool summary_ok = stdoutWritten("run");
  if (result.interrupted) return kExitInterrupted;
  if (plugin_failed) {
    std::fprintf(stderr,
                 "dbwsim: the run completed, without %s, which failed to start (above); its "
                 "outputs are left as .partial\n",
                 failed_plugins.c_str());
    return kExitPluginFailed;
  }
  return outputs_ok && summary_ok ? 0 : kExitOutput;
}

int runCommand(RunArgs args) {
  // From here on Ctrl-C ends the run cleanly (even one asked for while the world loads).
  catchStopSignals();
  RunSession run(std::move(args));
  if (auto status = run.findWorld()) return *status;
  if (auto status = run.prepareOutputs()) return *status;
  if (auto status = run.readFaults()) return *status;
  if (auto status = run.loadWorld()) return *status;
  if (run.args.serve_cases >= 0) {
    return dbwsim::testing::serveCases(run.args.serve_cases, std::move(run.sim), run.world,
                                       run.load_options, &dbwsimMain);
  }
  if (auto status = run.openInputsAndOutputs()) return *status;
  if (auto status = run.startFaultBus()) return *status;
  run.addReportHooks();
  run.setRunOptions();
  if (auto status = run.startLiveServers()) return *status;
  run.addCommandHook();
  run.addProgressBar();
  if (auto status = run.runWorld()) return *status;
  run.printReport();
  return run.finish();
}

}  // namespace

namespace {

// Every command but `dbwsim test`; also what a case forked by `dbwsim test` runs.
int dbwsimMain(int argc, char** argv) {
  CLI::App app{"dbwsim: drive-by-wire vehicles simulated headless on ODE"};
  app.require_subcommand(1);

  app.set_version_flag("--version", std::string("dbwsim ") + DBWSIM_VERSION);

  // A number of seconds: finite, positive (or, for offsets, at least zero) and at most `max`.
  const auto seconds = [](bool zero_ok, double max) {
    const std::string range =
        (zero_ok ? "from 0 to " : "greater than 0 and at most ") + fixed(max, 0);
    return CLI::Validator(
        [zero_ok, max, range](std::string& text) -> std::string {
          char* end = nullptr;
          const double v = std::strtod(text.c_str(), &end);
          if (end == text.c_str() || *end != '\0' || !std::isfinite(v) || v < 0 ||
              (!zero_ok && v == 0) || v > max) {
            return "expected a number of seconds " + range + ", got \"" + text + "\"";
          }
          return std::string();
        },
        "SECONDS");
  };

  // A file name or address: "" would silently mean "none".
  const CLI::Validator non_empty(
      [](std::string& text) -> std::string {
        return text.empty() ? std::string("the value must not be empty") : std::string();
      },
      "NAME");

  RunArgs run_args;
  double stamp_offset = 0.0;
  CLI::App* run = app.add_subcommand("run", "Run a world");
  std::string bundled_worlds;
  for (const dbwsim::io::VehicleEntry& v : dbwsim::io::kVehicles)
    bundled_worlds += v.name + std::string(", ");
  run->add_option("world", run_args.world,
                  "World file, else the name of a bundled world (" + bundled_worlds + "fleet)")
      ->required();
  run->add_option("--duration", run_args.duration,
                  "Simulated seconds (default: as long as the inputs ask for, else 10)")
      ->check(seconds(false, 1e9));
  run->add_flag("--realtime", run_args.realtime,
                "Pace the run to the wall clock (default: as fast as it can)");
  run->add_flag("--no-progress", run_args.no_progress, "No progress bar");
  run->add_option("--physics", run_args.physics,
                  "Body simulation: ode (default) or fast, a reduced-order vehicle model for "
                  "large test runs (docs/physics.md)")
      ->check(CLI::IsMember({"ode", "fast"}));
  run->add_option("--socketcand", run_args.socketcand,
                  "Serve live CAN clients (socketcand protocol) on [HOST:]PORT, e.g. 29536; "
                  "implies --realtime and, without --duration, runs until Ctrl-C")
      ->check(non_empty);
  run->add_option("--socketcand-idle", run_args.socketcand_idle,
                  "Close a socketcand client that sends nothing and reads nothing for SECONDS "
                  "(default 60; 0: never)")
      ->check(seconds(true, 1e6));
  run->add_option("--ros2", run_args.ros2,
                  "Serve the vehicles' ROS 2 topics on DDS domain DOMAIN (0..232, default 0), "
                  "loopback only unless CYCLONEDDS_URI is set; implies --realtime and, without "
                  "--duration, runs until Ctrl-C")
      ->expected(0, 1)
      ->type_name("[DOMAIN]");
  run->add_flag("--unpaced", run_args.unpaced,
                "With --ros2 or --socketcand: run as fast as possible, for --duration (batch use)");
  // Each of these takes one value per use, so the world may come after them.
  run->add_option("--replay", run_args.io.replay,
                  "candump -L log to replay on a vehicle's can_tx: FILE or NS=FILE (repeatable)")
      ->allow_extra_args(false)
      ->check(non_empty);
  run->add_option("--scenario", run_args.io.scenario,
                  "Scenario of setpoints sent as command frames at 50 Hz: FILE or NS=FILE "
                  "(repeatable)")
      ->allow_extra_args(false)
      ->check(non_empty);
  run->add_option("--record-rx", run_args.io.record_rx,
                  "Record can_rx as a candump -L log (FILE, FIFO, device or - for stdout)")
      ->check(non_empty);
  run->add_option("--record-tx", run_args.io.record_tx,
                  "Record can_tx as a candump -L log (FILE, FIFO, device or - for stdout)")
      ->check(non_empty);
  run->add_option("--record", run_args.io.record,
                  "Record the run as MCAP (raw and decoded CAN, odometry, /tf, /clock) for "
                  "Foxglove")
      ->check(non_empty);
  run->add_option("--record-ros", run_args.io.record_ros,
                  "Record the run as MCAP with the ROS 2 topics only (no decoded frames), "
                  "which ros2 bag play replays")
      ->check(non_empty);
  run->add_option("--odom", run_args.io.odom, "Write ground-truth odometry as CSV")
      ->check(non_empty);
  run->add_option("--signals", run_args.io.signals,
                  "Write the plotted signals (pose, speed, steering, gear) as CSV")
      ->check(non_empty);
  run->add_option("--plot", run_args.io.plot,
                  "Draw trajectory, speed, steering and gear into FILE.png")
      ->check(non_empty);
  run->add_option("--title", run_args.io.title,
                  "Title of the plot (default: the scenario's name, else \"dbwsim run\")");
  run->add_option("--faults", run_args.faults,
                  "Fault plan (YAML): driver overrides and bus faults in time windows");
  run->add_option("--seed", run_args.seed,
                  "Seed of every random fault choice (default: the plan's seed:, else 1)");
  run->add_option("--record-faults", run_args.record_faults,
                  "List every injected fault event as CSV (time, vehicle, kind, id, detail)");
  run->add_option("--stamp-offset", stamp_offset,
                  "Seconds added to the stamps of the recorded CAN logs and MCAP (default 0)")
      // With the longest run (1e9 s) added, stamps in nanoseconds still fit 64 bits.
      ->check(seconds(true, 4e9));

  // Not for users: how `dbwsim test` starts a template that forks its cases (case_fork.hh).
  run->add_option("--serve-cases", run_args.serve_cases)->group("");
  run->add_flag("--serve-faults", run_args.serve_faults)->group("");

  // Listed for --help only: `dbwsim test` is dispatched before this parser runs.
  app.add_subcommand("test", "Run a test suite of cases with expectations (docs/testing.md)");

  std::string decode_file, decode_platform;
  CLI::App* decode = app.add_subcommand("decode", "Print a candump log decoded into fields");
  decode->add_option("log", decode_file, "candump -L log, or - for standard input")
      ->required()
      ->check(non_empty);
  decode->add_option("--platform", decode_platform, dbwsim::platformNameList())->required();

  std::string dbc_platform, dbc_file;
  CLI::App* dbc = app.add_subcommand("dbc", "Write the DBC file of a platform's CAN dialect");
  dbc->add_option("--platform", dbc_platform, dbwsim::platformNameList())->required();
  dbc->add_option("-o,--output", dbc_file, "Write to FILE instead of standard output")
      ->check(non_empty);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : kExitInput;
  }
  if (run->parsed()) {
    run_args.io.stamp_offset_ns = static_cast<int64_t>(std::llround(stamp_offset * 1e9));
    return runCommand(run_args);
  }
  if (decode->parsed()) {
    const int status = dbwsim::io::runDecode(decode_file, decode_platform, std::cout, std::cerr);
    return status != 0 || stdoutWritten("decode") ? status : kExitOutput;
  }
  if (dbc->parsed()) {
    const int status = dbwsim::io::runDbc(dbc_platform, dbc_file, std::cout, std::cerr);
    return status != 0 || stdoutWritten("dbc") ? status : kExitOutput;
  }
  return kExitInput;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe or FIFO reader is a write error, reported, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  // `dbwsim test` has its own command line, with a `merge` subcommand of its own.
  if (argc >= 2 && std::string(argv[1]) == "test")
    return dbwsim::testing::testMain(argc - 1, argv + 1);
  return dbwsimMain(argc, argv);
}
