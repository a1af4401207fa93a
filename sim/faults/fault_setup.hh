#ifndef DBWSIM_SIM_FAULTS_FAULT_SETUP_HH_
#define DBWSIM_SIM_FAULTS_FAULT_SETUP_HH_

// How `dbwsim run` gathers its fault plan and checks it against the world.

#include <optional>
#include <string>
#include <vector>

#include "fault_plan.hh"
#include "platform.hh"

namespace dbwsim {
namespace faults {

/// The run's plan: the --faults file (may be empty) and the `seed:`/`faults:` of every
/// --scenario argument (FILE or NS=FILE; a scenario addressed to NS gives its faults without a
/// vehicle to that vehicle). The --faults file's seed comes first.
/// @throws io::InputError naming the file and line of a bad entry.
FaultPlan loadRunFaults(const std::string& faults_file, const std::vector<std::string>& scenarios);

/// The ids a vehicle of that platform reads and sends (unknown platform: none, so any id goes).
VehicleIds vehicleIds(const std::string& channel, const std::optional<dbwsim::Platform>& platform);

}  // namespace faults
}  // namespace dbwsim

#endif  // DBWSIM_SIM_FAULTS_FAULT_SETUP_HH_
