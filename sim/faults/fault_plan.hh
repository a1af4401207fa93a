#ifndef DBWSIM_SIM_FAULTS_FAULT_PLAN_HH_
#define DBWSIM_SIM_FAULTS_FAULT_PLAN_HH_

// Fault plans: timed windows in which a driver takes over a pedal or the wheel, or the bus
// between the clients and a vehicle loses, delays or corrupts frames. Written in YAML, either
// as a file of their own (--faults FILE.yaml) or inside a scenario:
//
//   seed: 7
//   faults:
//     - {from: 5.0, to: 7.0, override: brake, pedal: 0.3}
//     - {from: 10.0, to: 11.0, override: steering, angle_deg: 10, vehicle: mkz}
//     - {from: 13.0, to: 14.0, drop: commands, ids: [0x060], probability: 0.5}
//     - {from: 14.0, to: 15.0, delay: commands, by: 0.05}
//     - {from: 15.0, to: 16.0, corrupt: commands, probability: 0.1}
//     - {from: 16.0, to: 17.0, drop: reports}
//     - {from: 18.0, to: 18.5, bus_off: true}
//
// A window covers the simulation times from <= t < to. A fault without `vehicle` acts on every
// vehicle. docs/cli.md lists every kind and its keys.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "dbwsim/driver_input.hh"

namespace dbwsim {
namespace faults {

struct Fault {
  enum class Kind : uint8_t {
    kOverride,         ///< the driver acts: `input` holds which control and how
    kDropCommands,     ///< command frames are lost
    kDelayCommands,    ///< command frames arrive `delay` seconds late
    kCorruptCommands,  ///< command frames arrive with bits flipped
    kDropReports,      ///< report frames are lost
    kBusOff,           ///< nothing passes either way
  };
  Kind kind = Kind::kOverride;
  double from = 0.0;          ///< s
  double to = 0.0;            ///< s, exclusive
  std::string vehicle;        ///< channel name of the vehicle ("mkz", "can0"); "" = every vehicle
  std::string file;           ///< the file it was read from
  int line = 0;               ///< 1-based line of the entry in that file
  std::vector<uint32_t> ids;  ///< frame ids it applies to; empty = every id
  double probability = 1.0;   ///< chance that one frame is hit
  double delay = 0.0;         ///< s, kDelayCommands
  /// kCorruptCommands: the bits flipped in a hit frame (bit b is bit b % 8 of byte b / 8);
  /// empty = one bit chosen at random among the frame's DLC × 8.
  std::vector<uint8_t> bits;
  dbwsim::DriverInput input;  ///< kOverride: exactly one control is set

  bool activeAt(double t) const { return t >= from && t < to; }
  /// "override brake", "drop commands", ...
  std::string name() const;
};

struct FaultPlan {
  std::string file;
  std::optional<uint64_t> seed;
  std::vector<Fault> faults;

  /// The end of the last window; 0 without faults.
  double end() const;
  /// Appends another plan's faults (the files may differ; each fault keeps its line) and takes
  /// its seed when this one has none.
  void merge(const FaultPlan& other);
};

/// Parses a `faults:` list. `file` names the file in error messages.
/// @throws io::InputError with the entry's line for unknown kinds or keys, missing or wrong
/// values, probabilities outside [0, 1], negative delays, windows that end before they start,
/// and two overrides of one control whose windows overlap on one vehicle.
std::vector<Fault> parseFaults(const YAML::Node& list, const std::string& file);

/// Refuses two overrides of one control whose windows overlap on one vehicle (from one file or
/// several). @throws io::InputError at the later one's line.
void checkOverlaps(const std::vector<Fault>& faults);

/// Parses a fault file's document: a mapping with `faults:` and an optional `seed:` (other
/// keys are refused unless `scenario_keys` allows the keys of a scenario file).
/// @throws io::InputError as parseFaults.
FaultPlan parseFaultPlan(const YAML::Node& root, const std::string& file,
                         bool scenario_keys = false);

/// Reads a fault file. @throws io::InputError as parseFaultPlan or when it cannot be read.
FaultPlan loadFaultFile(const std::string& path);

/// The `seed:` and `faults:` of a scenario file (an empty plan when it has neither). Only a file
/// that names either at the top level is read as a whole.
/// @throws io::InputError as parseFaultPlan.
FaultPlan loadScenarioFaults(const std::string& path);

/// A vehicle as the plan is checked against it.
struct VehicleIds {
  std::string channel;                ///< "mkz", or "can0" for the root namespace
  std::vector<uint32_t> command_ids;  ///< ids its platform reads; empty = not known
  std::vector<uint32_t> report_ids;   ///< ids its platform sends; empty = not known
};

/// Refuses a fault that names a vehicle not in the world, or an id that the vehicle's platform
/// neither reads (command faults) nor sends (report faults).
/// @throws io::InputError with the fault's file and line.
void checkPlan(const FaultPlan& plan, const std::vector<VehicleIds>& vehicles);

}  // namespace faults
}  // namespace dbwsim

#endif  // DBWSIM_SIM_FAULTS_FAULT_PLAN_HH_
