// dbwsim: runs vehicle worlds headless on ODE with the vehicle plugins, as Gazebo would.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <rclcpp/rclcpp.hpp>
#include <string>
#include <vector>

#include "host/simulation.hh"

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
constexpr int kExitPluginFailed = 3;   // the run went on without a plugin that failed
constexpr int kExitInterrupted = 130;  // stopped by a signal

/// Options of `dbwsim run`.
struct RunArgs {
  std::string world;
  double duration = -1.0;
  bool realtime = false;
  bool no_progress = false;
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

void printSummary(Simulation& sim, const RunResult& result) {
  std::printf("world %s (%s): %.3f s simulated in %.3f s wall, real-time factor %.2f%s\n",
              sim.worldName().c_str(), sim.worldPath().c_str(), result.sim_time, result.wall_time,
              result.rtf(), result.interrupted ? " (interrupted)" : "");
  if (sim.vehicles().empty()) return;
  std::printf("%-10s %10s %10s %6s %28s %10s %10s %8s\n", "vehicle", "distance", "top speed",
              "gear", "final pose x y (m), yaw (deg)", "frames in", "frames out", "dropped");
  for (const auto& v : sim.vehicles()) {
    const auto& pose = v.footprint->WorldPose();
    const auto traffic = sim.traffic(v);
    char pose_text[64];
    std::snprintf(pose_text, sizeof(pose_text), "%.2f %.2f, %.1f", pose.Pos().X(), pose.Pos().Y(),
                  pose.Rot().Yaw() * 180.0 / M_PI);
    std::printf("%-10s %8.2f m %6.2f m/s %6s %28s %10llu %10llu %8llu%s\n", v.name.c_str(),
                v.distance, v.top_speed, v.final_gear.empty() ? "-" : v.final_gear.c_str(),
                pose_text, static_cast<unsigned long long>(traffic.frames_in),
                static_cast<unsigned long long>(traffic.frames_out),
                static_cast<unsigned long long>(traffic.dropped),
                v.plugins.empty() ? "  (no plugin)" : "");
  }
}

int runCommand(const RunArgs& args) {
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

  RunHooks hooks;
  RunOptions options;
  // The I/O options add their hooks here: each input source becomes a before_step hook
  // that publishes the frames due at t (on sim->hostNode(vehicle)) and returns whether it
  // did; each output (logs, odometry, plot) subscribes before the run and finishes in an
  // after_run hook. A source with a natural end sets options.duration when none is given.
  options.duration = args.duration > 0 ? args.duration : 10.0;
  options.realtime = args.realtime;
  options.stop = &g_stop;
  if (!args.no_progress && ::isatty(STDERR_FILENO) && options.duration > 2.0) {
    const double duration = options.duration;
    options.progress = [duration](double t, double rtf) { drawProgress(t, duration, rtf); };
  }

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  const RunResult result = sim->run(options, hooks);
  if (options.progress) {
    drawProgress(result.sim_time, options.duration, result.rtf());
    std::fputc('\n', stderr);
  }
  printSummary(*sim, result);

  const bool plugin_failed = !sim->pluginErrors().empty();
  sim.reset();
  rclcpp::shutdown();
  if (result.interrupted) return kExitInterrupted;
  if (plugin_failed) {
    std::fprintf(stderr, "dbwsim: the run went without a plugin that failed to load (above)\n");
    return kExitPluginFailed;
  }
  return 0;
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

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : kExitInput;
  }
  if (run->parsed()) return runCommand(run_args);
  return kExitInput;
}
