// Real-time factor of a world with its vehicle plugins against the same world (same models,
// same step) without them. The two are stepped alternately in chunks of one simulated
// second, so that both see the same machine load; the ratio of their real-time factors is
// the cost of the plugins and of the host's event, i.e. our overhead.
//
// Part of that cost is physics the plugins ask for: they hold the steering joints with
// velocity motors (two more constraint rows per vehicle for ODE). A third copy of the world,
// without plugins but with those motors switched on, separates the two: rtf_plugins over
// rtf_motors is the cost of the plugin code and the host event alone.
//
// A second comparison puts the fleet (four vehicles in one world) against the four vehicles
// each in a world of its own, and against the fleet world without plugins. Only one world
// with plugins can be loaded at a time (the world-update event is per process, and the
// single-vehicle worlds share the root namespace), so each round loads, settles, measures and
// unloads the six worlds in turn.
//
//   host_bench [--benchmark_filter=...]      worlds: mkz, fleet and the single-vehicle worlds

#include <benchmark/benchmark.h>

#include <boost/any.hpp>
#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/simulation.hh"

namespace {

using dbwsim::host::LoadOptions;
using dbwsim::host::SearchPaths;
using dbwsim::host::Simulation;

double cpuSeconds(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

/// Wall and CPU seconds of one chunk. CPU time, which other developers' load on the machine
/// does not inflate, is taken for the whole process (the executor thread included) and for
/// the stepping thread alone.
struct Cost {
  double wall = 0.0;
  double cpu = 0.0;
  double thread_cpu = 0.0;
  Cost& operator+=(const Cost& o) {
    wall += o.wall;
    cpu += o.cpu;
    thread_cpu += o.thread_cpu;
    return *this;
  }
};

Cost runChunk(Simulation& sim, int steps) {
  const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double thread0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < steps; ++i) sim.step();
  Cost c;
  c.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  c.cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
  c.thread_cpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread0;
  return c;
}

void sideBySide(benchmark::State& state, const char* world_name) {
  const SearchPaths paths = SearchPaths::fromEnvironment();
  const std::string world = dbwsim::host::resolveWorldPath(world_name, paths);
  std::unique_ptr<Simulation> with, without, motors;
  try {
    with = Simulation::load(world, paths);
    LoadOptions bare;
    bare.load_plugins = false;
    without = Simulation::load(world, paths, bare);
    motors = Simulation::load(world, paths, bare);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  size_t loaded = 0;
  for (const auto& v : with->vehicles()) loaded += v.plugins.size();
  if (loaded == 0) {
    state.SkipWithError("no vehicle plugin could be loaded");
    return;
  }
  for (auto& v : motors->vehicles()) {
    for (const char* name : {"steer_fl_joint", "steer_fr_joint"}) {
      auto joint = v.model->GetJoint(name);
      joint->SetParam("fmax", 0, boost::any(99999.0));
      joint->SetParam("vel", 0, boost::any(0.0));
    }
  }
  const int steps = static_cast<int>(std::lround(1.0 / with->stepSize()));
  // Let both settle on their wheels before measuring.
  runChunk(*with, steps);
  runChunk(*without, steps);
  runChunk(*motors, steps);
  Cost c_with, c_without, c_motors;
  for (auto _ : state) {
    c_with += runChunk(*with, steps);
    c_without += runChunk(*without, steps);
    c_motors += runChunk(*motors, steps);
  }
  // Real-time factors: simulated seconds per wall second, and per CPU second.
  const double sim_seconds = static_cast<double>(state.iterations());
  state.counters["rtf_plugins"] = sim_seconds / c_with.wall;
  state.counters["rtf_bare"] = sim_seconds / c_without.wall;
  state.counters["rtf_motors"] = sim_seconds / c_motors.wall;
  state.counters["ratio"] = c_without.wall / c_with.wall;
  state.counters["ratio_motors"] = c_motors.wall / c_with.wall;
  state.counters["cpu_rtf_plugins"] = sim_seconds / c_with.cpu;
  state.counters["cpu_rtf_bare"] = sim_seconds / c_without.cpu;
  state.counters["cpu_ratio"] = c_without.cpu / c_with.cpu;
  state.counters["cpu_ratio_motors"] = c_motors.cpu / c_with.cpu;
  state.counters["thread_cpu_ratio_motors"] = c_motors.thread_cpu / c_with.thread_cpu;
  state.counters["plugins"] = static_cast<double>(loaded);
  state.counters["vehicles"] = static_cast<double>(with->vehicles().size());
}

void BM_OneVehicle(benchmark::State& state) {
  sideBySide(state, "mkz");
}
void BM_Fleet(benchmark::State& state) {
  sideBySide(state, "fleet");
}

std::unique_ptr<Simulation> loadBundled(const char* name, bool plugins) {
  const SearchPaths paths = SearchPaths::fromEnvironment();
  LoadOptions options;
  options.load_plugins = plugins;
  return Simulation::load(dbwsim::host::resolveWorldPath(name, paths), paths, options);
}

/// Cost of `seconds` simulated seconds of a bundled world, after one second to settle.
Cost measureWorld(const char* name, bool plugins, int seconds) {
  auto sim = loadBundled(name, plugins);
  if (plugins && !sim->pluginErrors().empty()) {
    throw std::runtime_error(std::string(name) + ": " + sim->pluginErrors().front());
  }
  const int steps = static_cast<int>(std::lround(1.0 / sim->stepSize()));
  runChunk(*sim, steps);
  Cost c;
  for (int i = 0; i < seconds; ++i) c += runChunk(*sim, steps);
  return c;
}

void BM_FleetAgainstSingles(benchmark::State& state) {
  const char* const singles[] = {"mkz", "fusion", "f150", "pacifica"};
  const int seconds = 2;
  Cost fleet, bare, single[4];
  try {
    for (auto _ : state) {
      fleet += measureWorld("fleet", true, seconds);
      for (int i = 0; i < 4; ++i) single[i] += measureWorld(singles[i], true, seconds);
      bare += measureWorld("fleet", false, seconds);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const double sim_seconds = static_cast<double>(state.iterations() * seconds);
  Cost singles_sum;
  for (int i = 0; i < 4; ++i) {
    singles_sum += single[i];
    state.counters[std::string("rtf_") + singles[i]] = sim_seconds / single[i].wall;
  }
  state.counters["rtf_fleet"] = sim_seconds / fleet.wall;
  state.counters["rtf_fleet_bare"] = sim_seconds / bare.wall;
  // Fleet RTF over (a single vehicle's RTF / 4), the four singles averaged: the cost of the
  // four vehicles run one after another over the cost of running them together.
  state.counters["ratio_singles"] = singles_sum.wall / fleet.wall;
  state.counters["cpu_ratio_singles"] = singles_sum.cpu / fleet.cpu;
  state.counters["ratio_bare"] = bare.wall / fleet.wall;
  state.counters["cpu_ratio_bare"] = bare.cpu / fleet.cpu;
}

BENCHMARK(BM_OneVehicle)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_Fleet)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FleetAgainstSingles)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
