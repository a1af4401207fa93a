#ifndef DBWSIM_SIM_ROS2_BRIDGE_HH_
#define DBWSIM_SIM_ROS2_BRIDGE_HH_

// The vehicles of a run on a DDS domain, as a ROS 2 node's topics appear there: ROS 2 nodes
// (any middleware speaking DDS-RTPS) drive them and read their reports with no ROS 2 install
// on this machine.
//
//   Ros2Bridge bridge(options, bridgeVehicles(sim));          // joins the domain; throws
//   hooks.before_step.push_back(
//       [&bridge](const gazebo::common::Time& t) { return bridge.beforeStep(t); });
//   run the world;
//   bridge.stop();
//   bridge.printSummary(stdout);
//
// Per vehicle in namespace NS (topic "rt" + NS + "/" + name; type name as a ROS 2 middleware
// registers it; QoS as the plugin declares the endpoint; all volatile):
//   reader  can_bus_dbw/can_tx      can_msgs/Frame       reliable, keep last 1000 (declared;
//                                                        locally keep all, see reader())
//   reader  physical_turn_signal    std_msgs/Int32       reliable, keep last 1
//   writer  can_bus_dbw/can_rx      can_msgs/Frame       reliable, keep last 1000
//   writer  ground_truth_odom       nav_msgs/Odometry    reliable, keep last 1 (when the
//                                                        plugin publishes odometry)
// and once: writer rt/tf (tf2_msgs/TFMessage, reliable, keep last 100, as tf2's dynamic
// broadcaster), writer rt/clock (rosgraph_msgs/Clock, reliable, keep last 1, every
// `clock_period` of simulation time), writer ros_discovery_info (the node names, reliable,
// transient local, keep last 1).
//
// Samples are raw CDR (ros2/raw_type.hh) coded by ros2/cdr.hh.
//
// Threads. A reader thread of its own takes samples from DDS, decodes them and queues
// frames in a bounded queue per vehicle (oldest dropped, counted); samples that do not
// decode are dropped and counted. The simulation thread publishes them on the vehicle's
// can_tx in beforeStep(), as replayed and socketcand frames are. What the vehicles publish is
// encoded by the executor thread into a bounded queue (oldest dropped, counted) that a writer
// thread of its own hands to DDS; no lock is held while writing.
//
// Network. Unless CYCLONEDDS_URI is set, the participant uses the loopback interface only,
// with multicast off and unicast discovery of peers on 127.0.0.1 (kLoopbackConfig). With
// CYCLONEDDS_URI set, that configuration is used as it is (the way onto a real network).

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gazebo/common/Time.hh>

#include "host/simulation.hh"

namespace dbwsim {
namespace ros2 {

/// The Cyclone DDS configuration used when CYCLONEDDS_URI is not set.
extern const char* const kLoopbackConfig;

/// One vehicle's ROS side.
struct BridgeVehicle {
  std::string node_name;  ///< the plugin's node name, for the ROS 2 graph
  std::string ns;         ///< ROS namespace: "/" or "/mkz"
  bool odom = false;      ///< the plugin publishes ground_truth_odom
};

struct BridgeOptions {
  uint32_t domain = 0;           ///< DDS domain id, 0..232
  size_t intake_frames = 8192;   ///< frames waiting for the next step, per vehicle
  size_t frames_per_step = 500;  ///< frames let in per vehicle and step
  size_t out_samples = 8192;     ///< samples waiting for the writer thread
  double clock_period = 0.01;    ///< simulated seconds between /clock samples (0: each step)
};

struct BridgeStats {
  uint64_t frames_in = 0;        ///< can_tx frames published to a vehicle
  uint64_t turn_signals_in = 0;  ///< physical_turn_signal samples published to a vehicle
  uint64_t intake_dropped = 0;   ///< frames dropped from a full intake queue (oldest first)
  uint64_t malformed = 0;        ///< samples that did not decode, dropped
  uint64_t frames_out = 0;       ///< can_rx frames written
  uint64_t odom_out = 0;
  uint64_t tf_out = 0;
  uint64_t clock_out = 0;
  uint64_t out_dropped = 0;   ///< outgoing samples dropped from a full queue
  uint64_t write_errors = 0;  ///< samples DDS refused
};

class Ros2Bridge {
 public:
  /// Joins the domain, creates every endpoint and starts the threads.
  /// @throws std::invalid_argument for a domain id above 232, std::runtime_error when DDS
  /// refuses (with its reason).
  Ros2Bridge(const BridgeOptions& options, const std::vector<BridgeVehicle>& vehicles);
  /// Stops (see stop()).
  ~Ros2Bridge();
  Ros2Bridge(const Ros2Bridge&) = delete;
  Ros2Bridge& operator=(const Ros2Bridge&) = delete;

  /// On the simulation thread, before the step that starts at t: publishes the frames and
  /// turn-signal values received since the last call on the vehicles' topics, stamped t, and
  /// queues /clock when due. Returns true when it published anything to a vehicle.
  bool beforeStep(const gazebo::common::Time& t);

  /// Leaves the domain and joins the threads; samples still queued are written first when
  /// DDS takes them. Idempotent.
  void stop();

  BridgeStats stats() const;
  /// "loopback only" or "CYCLONEDDS_URI".
  std::string network() const;
  /// The bridge's lines of the run summary.
  void printSummary(std::FILE* out) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The vehicles of a loaded world as the bridge serves them.
std::vector<BridgeVehicle> bridgeVehicles(const host::Simulation& sim);

/// Parses a domain id (decimal, 0..232). @throws std::invalid_argument.
uint32_t parseDomain(const std::string& text);

/// Serves the vehicles of `sim` on DOMAIN for `dbwsim run --ros2`: adds the hook that lets
/// DDS frames in before each step and says on stderr what it serves. Keep the bridge alive
/// while the hooks run. @throws as the constructor.
std::unique_ptr<Ros2Bridge> startRos2(uint32_t domain, host::Simulation& sim,
                                      host::RunHooks& hooks);

}  // namespace ros2
}  // namespace dbwsim

#endif  // DBWSIM_SIM_ROS2_BRIDGE_HH_
