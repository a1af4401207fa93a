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
//   host_bench [--benchmark_min_time=...]      worlds: mkz, fleet (bundled)

#include <benchmark/benchmark.h>

#include <boost/any.hpp>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "host/simulation.hh"

namespace {

using dbwsim::host::LoadOptions;
using dbwsim::host::SearchPaths;
using dbwsim::host::Simulation;

double runChunk(Simulation& sim, int steps) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < steps; ++i) sim.step();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
  double wall_with = 0.0, wall_without = 0.0, wall_motors = 0.0;
  for (auto _ : state) {
    wall_with += runChunk(*with, steps);
    wall_without += runChunk(*without, steps);
    wall_motors += runChunk(*motors, steps);
  }
  const double sim_seconds = static_cast<double>(state.iterations());
  const double rtf_with = sim_seconds / wall_with;
  const double rtf_without = sim_seconds / wall_without;
  state.counters["rtf_plugins"] = rtf_with;
  state.counters["rtf_bare"] = rtf_without;
  state.counters["rtf_motors"] = sim_seconds / wall_motors;
  state.counters["ratio"] = rtf_with / rtf_without;
  state.counters["ratio_motors"] = rtf_with / (sim_seconds / wall_motors);
  state.counters["plugins"] = static_cast<double>(loaded);
  state.counters["vehicles"] = static_cast<double>(with->vehicles().size());
}

void BM_OneVehicle(benchmark::State& state) {
  sideBySide(state, "mkz");
}
void BM_Fleet(benchmark::State& state) {
  sideBySide(state, "fleet");
}

BENCHMARK(BM_OneVehicle)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_Fleet)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
