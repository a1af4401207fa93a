// dbwsim: runs vehicle worlds headless on ODE with the vehicle plugins, as Gazebo would.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <rclcpp/rclcpp.hpp>
#include <string>
#include <vector>

#include "dbc.hh"
#include "decode.hh"
#include "host/simulation.hh"
#include "run_io.hh"
#include "socketcand_server.hh"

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
  std::string socketcand;  // [HOST:]PORT of the live CAN server; empty: none
  dbwsim::io::RunIoOptions io;
};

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

int runCommand(const RunArgs& args) {
  // From here on Ctrl-C ends the run cleanly (even one asked for while the world loads).
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  const SearchPaths paths = SearchPaths::fromEnvironment();
  const std::string world = dbwsim::host::resolveWorldPath(args.world, paths);
  if (world.empty()) {
    std::fprintf(stderr, "dbwsim: %s: no such world file\n", args.world.c_str());
    return kExitInput;
  }
  std::unique_ptr<Simulation> sim;
  try {
    sim = Simulation::load(world, paths);
  } catch (const HostError& e) {
    std::fprintf(stderr, "dbwsim: %s\n", e.what());
    return kExitInput;
  }

  // Inputs (replayed logs, scenarios) publish what is due before each step; outputs (logs,
  // odometry, plot) record during the run and are committed at its end.
  std::vector<dbwsim::io::RunIoVehicle> io_vehicles;
  for (const auto& v : sim->vehicles())
    io_vehicles.push_back({v.ns, dbwsim::io::platformForPlugin(v.plugin_filename)});
  std::unique_ptr<dbwsim::io::RunIo> io;
  try {
    io = std::make_unique<dbwsim::io::RunIo>(args.io, io_vehicles);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dbwsim: %s\n", e.what());
    return kExitInput;
  }
  RunHooks hooks;
  const double step = sim->stepSize();
  hooks.before_step.push_back([&io, step](const gazebo::common::Time& t) {
    return io->beforeStep(t.Double(), t.Double() + step);
  });

  RunOptions options;
  options.duration = args.duration > 0         ? args.duration
                     : io->inputDuration() > 0 ? io->inputDuration()
                                               : 10.0;
  options.realtime = args.realtime;
  options.stop = &g_stop;
  // Live clients: paced to the wall clock, and without --duration until Ctrl-C.
  std::unique_ptr<dbwsim::net::SocketcandServer> live;
  if (!args.socketcand.empty()) {
    try {
      live = dbwsim::net::startSocketcand(args.socketcand, *sim, hooks);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "dbwsim: --socketcand %s: %s\n", args.socketcand.c_str(), e.what());
      return kExitInput;
    }
    options.realtime = true;
    options.until_stopped = args.duration <= 0;
  }
  if (!args.no_progress && ::isatty(STDERR_FILENO) && options.duration > 2.0 &&
      !options.until_stopped) {
    const double duration = options.duration;
    options.progress = [duration](double t, double rtf) { drawProgress(t, duration, rtf); };
  }

  RunResult result;
  const bool plugin_failed = !sim->pluginErrors().empty();
  bool outputs_ok = false;
  try {
    result = sim->run(options, hooks);
    if (live) live->stop();
    if (options.progress) {
      drawProgress(result.sim_time, options.duration, result.rtf());
      std::fputc('\n', stderr);
    }
    // A run that lost a plugin or was interrupted leaves its outputs as FILE.partial.
    outputs_ok = io->finish(!plugin_failed && !result.interrupted, std::cerr);
  } catch (const std::exception& e) {
    // Whatever was written so far stays FILE.partial.
    if (options.progress) std::fputc('\n', stderr);
    std::fprintf(stderr, "dbwsim: %s\n", e.what());
    live.reset();
    io.reset();
    sim.reset();
    rclcpp::shutdown();
    return kExitRunFailed;
  }
  printSummary(*sim, result, io->summary());
  if (live) live->printSummary(stdout);
  for (const auto& file : io->written()) std::printf("wrote %s\n", file.c_str());
  live.reset();
  io.reset();
  sim.reset();
  rclcpp::shutdown();
  if (result.interrupted) return kExitInterrupted;
  if (plugin_failed) {
    std::fprintf(stderr, "dbwsim: the run went without a plugin that failed to load (above)\n");
    return kExitPluginFailed;
  }
  return outputs_ok ? 0 : kExitOutput;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"dbwsim: drive-by-wire vehicles simulated headless on ODE"};
  app.require_subcommand(1);

  RunArgs run_args;
  CLI::App* run = app.add_subcommand("run", "Run a world");
  run->add_option("world", run_args.world, "World file (or the name of a bundled world)")
      ->required();
  run->add_option("--duration", run_args.duration, "Simulated seconds (default 10)")
      ->check(CLI::PositiveNumber);
  run->add_flag("--realtime", run_args.realtime, "Pace the run to the wall clock");
  run->add_flag("--no-progress", run_args.no_progress, "No progress bar");
  run->add_option("--socketcand", run_args.socketcand,
                  "Serve live CAN clients (socketcand protocol) on [HOST:]PORT, e.g. 29536; "
                  "implies --realtime and, without --duration, runs until Ctrl-C");
  run->add_option("--replay", run_args.io.replay,
                  "candump -L log to replay on a vehicle's can_tx: FILE or NS=FILE (repeatable)");
  run->add_option("--scenario", run_args.io.scenario,
                  "Scenario of setpoints sent as command frames at 50 Hz: FILE or NS=FILE "
                  "(repeatable)");
  run->add_option("--record-rx", run_args.io.record_rx, "Record can_rx as a candump -L log");
  run->add_option("--record-tx", run_args.io.record_tx, "Record can_tx as a candump -L log");
  run->add_option("--odom", run_args.io.odom, "Write ground-truth odometry as CSV");
  run->add_option("--signals", run_args.io.signals,
                  "Write the plotted signals (pose, speed, steering, gear) as CSV");
  run->add_option("--plot", run_args.io.plot, "Draw trajectory, speed, steering and gear (PNG)");
  run->add_option("--title", run_args.io.title, "Title of the plot");

  std::string decode_file, decode_platform;
  CLI::App* decode = app.add_subcommand("decode", "Print a candump log decoded into fields");
  decode->add_option("log", decode_file, "candump -L log")->required();
  decode->add_option("--platform", decode_platform, "ford_cd4, ford_p5, fca_wk2 or fca_ru")
      ->required();

  std::string dbc_platform, dbc_file;
  CLI::App* dbc = app.add_subcommand("dbc", "Write the DBC file of a platform's CAN dialect");
  dbc->add_option("--platform", dbc_platform, "ford_cd4, ford_p5, fca_wk2 or fca_ru")->required();
  dbc->add_option("-o,--output", dbc_file, "Write to FILE instead of standard output");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : kExitInput;
  }
  if (run->parsed()) return runCommand(run_args);
  if (decode->parsed())
    return dbwsim::io::runDecode(decode_file, decode_platform, std::cout, std::cerr);
  if (dbc->parsed()) return dbwsim::io::runDbc(dbc_platform, dbc_file, std::cout, std::cerr);
  return kExitInput;
}
