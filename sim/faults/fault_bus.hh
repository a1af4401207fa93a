#ifndef DBWSIM_SIM_FAULTS_FAULT_BUS_HH_
#define DBWSIM_SIM_FAULTS_FAULT_BUS_HH_

// The bus between the clients and the vehicles, with faults. When a run has a fault plan, every
// vehicle plugin is loaded with its CAN topics moved behind this layer (vehicleTopicRemaps):
// clients (scenarios, replays, socketcand, DDS) keep publishing on "NS/can_bus_dbw/can_tx" and
// listening on "NS/can_bus_dbw/can_rx", and the fault bus carries each frame across, or loses,
// delays or corrupts it, as the plan says. It also plays the driver: while an override window
// is open it hands the vehicle's plugin the driver's input (dbwsim::DriverControls).
//
// Threads: the subscription callbacks (executor thread) only queue; everything else runs on
// the simulation thread from the two before-step hooks. Every random choice comes from one
// generator per vehicle seeded from the run's seed, and frames are handled in the order they
// were published, so the same inputs and seed give the same run.
//
//   FaultBus bus(plan, seed, vehicles, "faults.csv");
//   hooks.before_step.insert(begin, [&](t) { return bus.forwardReports(t.Double()); });
//   ... the clients' hooks ...
//   hooks.before_step.push_back([&](t) { return bus.forwardCommands(t.Double()); });
//   run; bus.finish(ok, std::cerr);

#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "dbwsim/driver_input.hh"
#include "fault_plan.hh"

namespace dbwsim {
namespace faults {

/// The topics of a vehicle behind the fault bus, relative to its namespace.
constexpr const char* kVehicleTxTopic = "can_bus_dbw/vehicle/can_tx";
constexpr const char* kVehicleRxTopic = "can_bus_dbw/vehicle/can_rx";

/// The remapping rules (relative from, relative to) that put a vehicle plugin's CAN topics
/// behind the fault bus.
std::vector<std::pair<std::string, std::string>> vehicleTopicRemaps();

/// The seed of a run: the command line's, else the plan's, else 1.
uint64_t chooseSeed(const std::optional<uint64_t>& command_line, const FaultPlan& plan);

struct FaultBusVehicle {
  std::string ns;       ///< ROS namespace of the vehicle's plugin ("/mkz", "/")
  std::string channel;  ///< its channel name ("mkz", "can0")
  /// Its plugin, when that takes driver input; overrides are skipped (with a warning at start)
  /// for a vehicle without one.
  dbwsim::DriverControls* driver = nullptr;
};

struct FaultBusCounts {
  uint64_t commands_in = 0;     ///< command frames taken from the clients
  uint64_t commands_out = 0;    ///< command frames handed to the vehicle
  uint64_t reports_in = 0;      ///< report frames taken from the vehicle
  uint64_t reports_out = 0;     ///< report frames handed to the clients
  uint64_t events = 0;          ///< injected events (as in the events file)
  uint64_t queue_overflow = 0;  ///< frames lost because a bounded queue was full
};

class FaultBus {
 public:
  /// Capacity of each queue (per vehicle and direction, and of the delayed frames).
  static constexpr size_t kQueueCapacity = 4096;

  /// Creates the client-side and vehicle-side topics of every vehicle. `events_csv` (may be
  /// empty) receives every injected event; it is written as FILE.partial and put in place by
  /// finish(true).
  /// @throws io::InputError when the events file cannot be created.
  FaultBus(FaultPlan plan, uint64_t seed, std::vector<FaultBusVehicle> vehicles,
           const std::string& events_csv);
  ~FaultBus();
  FaultBus(const FaultBus&) = delete;
  FaultBus& operator=(const FaultBus&) = delete;

  /// First hook before the step from time t: hands the reports of the last step to the
  /// clients, less the lost ones. Returns true when it published something.
  bool forwardReports(double t);
  /// Last hook before the step from time t: applies the driver's input due at t and hands the
  /// clients' commands (and the delayed ones now due) to the vehicles. Returns true when it
  /// published something.
  bool forwardCommands(double t);

  /// Ends the run: with ok, puts the events file in place; else leaves it as FILE.partial.
  /// Returns false (with a message on `err`) when the file could not be completed.
  bool finish(bool ok, std::ostream& err);

  uint64_t seed() const { return seed_; }
  FaultBusCounts counts() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint64_t seed_;
};

}  // namespace faults
}  // namespace dbwsim

#endif  // DBWSIM_SIM_FAULTS_FAULT_BUS_HH_
