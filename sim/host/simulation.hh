#ifndef DBWSIM_SIM_HOST_SIMULATION_HH_
#define DBWSIM_SIM_HOST_SIMULATION_HH_

// The embedded host: an SDF world on ODE with its model plugins, stepped the way Gazebo
// steps a world (world-update-begin event, then one physics step).

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <functional>
#include <gazebo/common/Plugin.hh>
#include <gazebo/common/Time.hh>
#include <memory>
#include <rclcpp/rclcpp.hpp>
#include <sdf/Root.hh>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/fast_physics.hh"
#include "host/physics.hh"

namespace dbwsim {
namespace host {

/// A problem with the run's own inputs (world, model, plugin, options). The message names
/// the file, the line when known, and the problem.
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Where the host looks for things: its own build or install first, then the environment.
struct SearchPaths {
  std::vector<std::string> plugin_dirs;  // own lib dir, then GAZEBO_PLUGIN_PATH
  std::vector<std::string> model_dirs;   // own models, then GAZEBO_MODEL_PATH
  std::vector<std::string> world_dirs;   // own worlds
  /// Paths derived from the running executable (/proc/self/exe) and the environment.
  static SearchPaths fromEnvironment();
};

/// Directory of the running executable.
std::string executableDir();

/// The file a world argument names: the path itself when it is a regular file, else NAME or
/// NAME.world in the host's own worlds folder, else the path when it exists at all (to be
/// refused as not a regular file). Always absolute; empty when not found.
std::string resolveWorldPath(const std::string& arg, const SearchPaths& paths);

/// A model plugin as loaded from its library.
struct LoadedPlugin {
  std::string name;
  std::string filename;
  std::string path;  // the file dlopen() accepted
  boost::shared_ptr<gazebo::ModelPlugin> plugin;
};

/// A model that carries at least one plugin: a vehicle, with what the summary reports.
struct Vehicle {
  std::string name;     // model name
  std::string ns;       // ROS namespace of its first plugin, "/" for none
  std::string channel;  // ns without the leading slash, or "can0" for the root namespace
  gazebo::physics::ModelPtr model;  // an OdeModel, or a FastModel under the fast backend
  boost::shared_ptr<HostLink> footprint;
  std::string plugin_filename;  // filename of its first plugin element, loaded or not
  std::vector<LoadedPlugin> plugins;
  std::vector<std::string> plugin_errors;
  // Measured while running.
  double distance = 0.0;
  double top_speed = 0.0;
  ignition::math::Vector3d last_pos;
  /// Final gear for the summary, as the vehicle's own gear report states it; filled by
  /// whoever decodes the reports (empty: not known).
  std::string final_gear;
};

struct LoadOptions {
  bool load_plugins = true;  // false: the same world with its plugins left out
  /// Remapping rules ("from", "to", names relative to the plugin's namespace) added to every
  /// plugin's <ros> element before it loads, after the world's own rules.
  std::vector<std::pair<std::string, std::string>> plugin_remaps;
  /// What simulates the bodies (docs/physics.md).
  PhysicsBackend physics = PhysicsBackend::kOde;
};

struct RunOptions {
  double duration = 10.0;  // simulated seconds
  bool realtime = false;   // pace to the wall clock
  /// Set from another thread (a signal handler) to end the run early.
  const std::atomic<bool>* stop = nullptr;
  /// Run until `stop` is set, ignoring `duration`; that stop is then the run's normal end
  /// (RunResult::interrupted stays false). For live runs driven from outside.
  bool until_stopped = false;
  /// Called every ~0.1 s of wall time with the simulated time reached.
  std::function<void(double sim_time, double rtf)> progress;
};

/// What the I/O side plugs into a run.
struct RunHooks {
  /// Before the step that starts at simulation time t: publish what is due at t. Returns
  /// true when it published something; the host then lets the executor deliver it all
  /// before the step runs, so that every run with the same inputs is the same.
  std::vector<std::function<bool(const gazebo::common::Time& t)>> before_step;
};

struct RunResult {
  double sim_time = 0.0;
  double wall_time = 0.0;
  uint64_t steps = 0;
  bool interrupted = false;
  double rtf() const { return wall_time > 0.0 ? sim_time / wall_time : 0.0; }
};

class Simulation {
 public:
  /// Loads a world file. Throws HostError for a missing or unreadable file, SDF errors, a
  /// model that cannot be simulated, or a vehicle model without the joints and link the
  /// vehicle plugins drive. Plugins that fail to load are recorded in Vehicle::plugin_errors
  /// and reported on stderr; the world runs without them.
  static std::unique_ptr<Simulation> load(const std::string& world_path, const SearchPaths& paths,
                                          const LoadOptions& options = LoadOptions());
  ~Simulation();
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  const std::string& worldName() const { return world_name_; }
  const std::string& worldPath() const { return world_path_; }
  double stepSize() const { return step_size_; }
  gazebo::common::Time simTime() const;
  uint64_t steps() const { return steps_; }
  std::vector<Vehicle>& vehicles() { return vehicles_; }
  const std::vector<Vehicle>& vehicles() const { return vehicles_; }
  /// The ODE world; only for a world loaded with the ODE backend.
  PhysicsWorld& physics() { return *physics_; }
  /// The fast backend's world, or null under ODE.
  FastWorld* fastPhysics() { return fast_.get(); }
  PhysicsBackend backend() const { return fast_ ? PhysicsBackend::kFast : PhysicsBackend::kOde; }
  /// Messages of every plugin that failed, in load order.
  std::vector<std::string> pluginErrors() const;

  /// A node of the host in the vehicle's namespace, to publish its commands and listen to
  /// its reports. Created on first use.
  rclcpp::Node::SharedPtr hostNode(const Vehicle& vehicle);

  /// For a process about to exit: the SDF tree is not torn down with the simulation but left
  /// to the end of the process (the destructor then costs much less; nothing needs the tree
  /// freed).
  void keepSdfUntilExit();

  /// One world update: the world-update-begin event at the current time, one physics step.
  void step();
  /// Steps until the duration is reached (or a stop is requested), calling the hooks.
  RunResult run(const RunOptions& options, RunHooks& hooks);

 private:
  Simulation() = default;
  /// The solver of the chosen backend, and the step it runs.
  void createPhysics(const PhysicsParams& params, PhysicsBackend backend);
  /// Builds a model of the world in the physics, after checking its values.
  gazebo::physics::ModelPtr addModel(const sdf::Model& model);
  /// Records a model that carries plugins as a vehicle, after checking that it has what the
  /// vehicle plugins drive, a usable start gear and a ROS namespace of its own.
  void addVehicle(const sdf::Model& model, const gazebo::physics::ModelPtr& built,
                  const std::vector<sdf::ElementPtr>& plugins);
  /// The fast backend's last step of loading, once every model is in: it needs a ground.
  void finishFastLoading();
  void loadPlugins(Vehicle& vehicle, const std::vector<sdf::ElementPtr>& elements,
                   const SearchPaths& paths, const LoadOptions& options);

  std::unique_ptr<sdf::Root> root_;
  std::unique_ptr<PhysicsWorld> physics_;
  std::unique_ptr<FastWorld> fast_;
  double step_size_ = 0.001;
  std::string world_name_;
  std::string world_path_;
  std::vector<Vehicle> vehicles_;
  std::vector<std::pair<std::string, rclcpp::Node::SharedPtr>> host_nodes_;
  int64_t step_ns_ = 1000000;
  uint64_t steps_ = 0;
  bool fire_events_ = false;
  std::chrono::steady_clock::time_point wall_start_;
};

}  // namespace host
}  // namespace dbwsim

#endif  // DBWSIM_SIM_HOST_SIMULATION_HH_
