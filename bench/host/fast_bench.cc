// Real-time factor of the fast physics backend, and where a step's time goes.
//
// For each bundled world (one per vehicle, and the fleet) three copies are stepped in turn,
// in chunks of one simulated second so that all see the same machine load:
//   - the world with its vehicle plugins (what `dbwsim run --physics fast` steps);
//   - the same world without plugins (the host's step and the model);
//   - the model alone (FastWorld::step, no host event, no bookkeeping).
// Standing in PARK the contact solve settles in its first pass, so the model is also timed
// driving: a copy whose wheels get a drive torque and whose steering servos weave, which
// keeps the solver busy (ns_model_driving). The calls that give it those inputs are timed
// on their own, on a copy that is never stepped, and taken out (ns_inputs): in a real run
// the plugin makes them, and its cost is already in ns_plugin.
// Their differences split a step into plugin (plugin code and the world-update event),
// host (the rest of Simulation::step) and model. The same world on ODE, with its plugins,
// gives the ratio between the backends.
//
// BM_FastDemo drives each vehicle through its bundled demonstration (examples/demo_*.yaml:
// out of PARK, accelerate, a lane change, a Kiv segment, stop, PARK) as `dbwsim run
// --physics fast --scenario` does: the plugins get the scenario's command frames at 50 Hz and
// do the driving. Its RTF is the stepping thread's (plugin, host, model and the scenario's
// publishing); rtf_process adds the executor thread that delivers the frames.
//
// Figures are CPU time of the stepping thread, which load from other processes on a shared
// machine does not inflate the way it does wall time; wall-time RTFs are reported too.
//
//   fast_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/simulation.hh"
#include "io/platform.hh"
#include "io/run_io.hh"

namespace {

using dbwsim::host::LoadOptions;
using dbwsim::host::PhysicsBackend;
using dbwsim::host::SearchPaths;
using dbwsim::host::Simulation;

double threadCpu() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double processCpu() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double wallNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Cost {
  double cpu = 0.0, wall = 0.0;
};

template <typename F>
void timed(Cost& c, F f) {
  const double cpu0 = threadCpu(), wall0 = wallNow();
  f();
  c.cpu += threadCpu() - cpu0;
  c.wall += wallNow() - wall0;
}

std::unique_ptr<Simulation> load(const std::string& world, PhysicsBackend b, bool plugins) {
  const SearchPaths paths = SearchPaths::fromEnvironment();
  LoadOptions o;
  o.physics = b;
  o.load_plugins = plugins;
  return Simulation::load(dbwsim::host::resolveWorldPath(world, paths), paths, o);
}

void BM_Fast(benchmark::State& state, const char* world) {
  std::unique_ptr<Simulation> with, without, model, driving, idle, ode;
  try {
    with = load(world, PhysicsBackend::kFast, true);
    without = load(world, PhysicsBackend::kFast, false);
    model = load(world, PhysicsBackend::kFast, false);
    driving = load(world, PhysicsBackend::kFast, false);
    idle = load(world, PhysicsBackend::kFast, false);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  if (!with->pluginErrors().empty()) {
    state.SkipWithError(with->pluginErrors().front().c_str());
    return;
  }
  const int steps = static_cast<int>(std::lround(1.0 / with->stepSize()));
  dbwsim::host::FastWorld& bare = *model->fastPhysics();
  dbwsim::host::FastWorld& moving = *driving->fastPhysics();
  struct Joints {
    std::vector<gazebo::physics::JointPtr> wheels, steers;
  };
  auto joints = [](Simulation& sim) {
    Joints j;
    for (auto& v : sim.vehicles()) {
      for (const char* w : {"wheel_rl_joint", "wheel_rr_joint", "wheel_fl_joint", "wheel_fr_joint"})
        j.wheels.push_back(v.model->GetJoint(w));
      for (const char* w : {"steer_fl_joint", "steer_fr_joint"}) {
        j.steers.push_back(v.model->GetJoint(w));
        j.steers.back()->SetParam("fmax", 0, 99999.0);
      }
    }
    return j;
  };
  const Joints drive_joints = joints(*driving), idle_joints = joints(*idle);
  auto inputs = [&](const Joints& j, uint64_t n) {
    // About 0.15 g of drive, and the steering weaving ±0.1 rad every 4 s.
    const double t = static_cast<double>(n) * driving->stepSize();
    const double target = 0.1 * std::sin(t * 2.0 * M_PI / 4.0);
    for (auto& w : j.wheels) w->SetForce(0, 150.0);
    for (auto& s : j.steers) s->SetParam("vel", 0, 100.0 * (target - s->Position(0)));
  };
  uint64_t n = 0, n_idle = 0;
  auto drive = [&] {
    inputs(drive_joints, n++);
    moving.step();
  };
  Cost c_with, c_without, c_model, c_driving, c_inputs;
  for (auto _ : state) {
    timed(c_with, [&] {
      for (int i = 0; i < steps; ++i) with->step();
    });
    timed(c_without, [&] {
      for (int i = 0; i < steps; ++i) without->step();
    });
    timed(c_model, [&] {
      for (int i = 0; i < steps; ++i) bare.step();
    });
    timed(c_driving, [&] {
      for (int i = 0; i < steps; ++i) drive();
    });
    timed(c_inputs, [&] {
      for (int i = 0; i < steps; ++i) inputs(idle_joints, n_idle++);
    });
  }
  with.reset();  // one world with plugins at a time: the world-update event is per process

  // ODE with its plugins: a few seconds are enough at its pace.
  Cost c_ode;
  try {
    ode = load(world, PhysicsBackend::kOde, true);
    for (int s = 0; s < 3; ++s) {
      timed(c_ode, [&] {
        for (int i = 0; i < steps; ++i) ode->step();
      });
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }

  const double seconds = static_cast<double>(state.iterations());
  const double per_step = 1e9 / (seconds * steps);  // ns per step from seconds
  state.counters["rtf"] = seconds / c_with.cpu;
  state.counters["rtf_wall"] = seconds / c_with.wall;
  state.counters["rtf_ode"] = 3.0 / c_ode.cpu;
  state.counters["speedup"] = (c_ode.cpu / 3.0) / (c_with.cpu / seconds);
  state.counters["ns_step"] = c_with.cpu * per_step;
  state.counters["ns_plugin"] = (c_with.cpu - c_without.cpu) * per_step;
  state.counters["ns_host"] = (c_without.cpu - c_model.cpu) * per_step;
  state.counters["ns_model"] = c_model.cpu * per_step;
  const double driving_model = c_driving.cpu - c_inputs.cpu;
  state.counters["ns_inputs"] = c_inputs.cpu * per_step;
  state.counters["ns_model_driving"] = driving_model * per_step;
  state.counters["rtf_driving"] = seconds / (c_with.cpu - c_model.cpu + driving_model);
  state.counters["vehicles"] = static_cast<double>(without->vehicles().size());
}

void BM_FastDemo(benchmark::State& state, const char* world) {
  std::unique_ptr<Simulation> sim;
  try {
    sim = load(world, PhysicsBackend::kFast, true);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  std::vector<dbwsim::io::RunIoVehicle> io_vehicles;
  for (const auto& v : sim->vehicles())
    io_vehicles.push_back({v.ns, dbwsim::io::platformForPlugin(v.plugin_filename)});
  dbwsim::io::RunIoOptions io_options;
  io_options.scenario.push_back(std::string(DBWSIM_SOURCE_DIR) + "/examples/demo_" + world +
                                ".yaml");
  std::unique_ptr<dbwsim::io::RunIo> io;
  try {
    io = std::make_unique<dbwsim::io::RunIo>(io_options, io_vehicles);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  dbwsim::host::RunHooks hooks;
  const double step = sim->stepSize();
  hooks.before_step.push_back([&io, step](const gazebo::common::Time& t) {
    return io->beforeStep(t.Double(), t.Double() + step);
  });
  dbwsim::host::RunOptions options;
  options.duration = io->inputDuration();
  double cpu = 0.0, process = 0.0;
  for (auto _ : state) {
    const double cpu0 = threadCpu(), process0 = processCpu();
    sim->run(options, hooks);
    cpu += threadCpu() - cpu0;
    process += processCpu() - process0;
  }
  std::ostringstream err;
  if (!io->finish(true, err)) state.SkipWithError(err.str().c_str());
  const double seconds = options.duration * static_cast<double>(state.iterations());
  state.counters["rtf"] = seconds / cpu;
  state.counters["rtf_process"] = seconds / process;
  state.counters["ns_step"] = cpu * 1e9 / (seconds / step);
  state.counters["sim_s"] = seconds;
}

BENCHMARK_CAPTURE(BM_FastDemo, mkz, "mkz")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_FastDemo, fusion, "fusion")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_FastDemo, f150, "f150")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_FastDemo, pacifica, "pacifica")->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_CAPTURE(BM_Fast, mkz, "mkz")->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK_CAPTURE(BM_Fast, fusion, "fusion")->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK_CAPTURE(BM_Fast, f150, "f150")->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK_CAPTURE(BM_Fast, pacifica, "pacifica")->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK_CAPTURE(BM_Fast, fleet, "fleet")->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
