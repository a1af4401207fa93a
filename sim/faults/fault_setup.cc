/*
 * Gathers the fault plan for a run and lists the CAN ids a vehicle of a platform sends and
 * receives. The optional faults file is loaded first. The faults of each scenario argument are
 * then merged into it, taking the vehicle named by an NS=FILE prefix when they name none. Overlaps
 * are checked once, on the merged plan.
 */
#include "fault_setup.hh"

#include "dbwsim/kiv/kiv_frames.hh"
#include "files.hh"
#include "names.hh"

namespace dbwsim {
namespace faults {

FaultPlan loadRunFaults(const std::string& faults_file, const std::vector<std::string>& scenarios) {
  FaultPlan plan;
  if (!faults_file.empty()) plan = loadFaultFile(faults_file);
  for (const std::string& arg : scenarios) {
    std::string file = arg;
    std::string vehicle;
    const size_t eq = arg.find('=');
    // An argument that is itself an existing file is used whole, even if it contains '='. eq > 0
    // keeps an argument starting with '=' as a plain path.
    if (eq != std::string::npos && eq > 0 && !io::isRegularFile(arg)) {
      vehicle = io::channelForNamespace(arg.substr(0, eq));
      file = arg.substr(eq + 1);
    }
    if (!io::isRegularFile(file)) continue;  // the scenario reader names the problem
    FaultPlan own = loadScenarioFaults(file);
    // Only faults that name no vehicle of their own take the prefix's vehicle; an unprefixed
    // scenario leaves them empty.
    for (Fault& f : own.faults)
      if (f.vehicle.empty()) f.vehicle = vehicle;
    plan.merge(own);
  }
  // Checked after every merge, so overlaps between the faults file and scenarios, or between two
  // scenarios, are caught too.
  checkOverlaps(plan.faults);
  return plan;
}

VehicleIds vehicleIds(const std::string& channel, const std::optional<dbwsim::Platform>& platform) {
  VehicleIds v;
  v.channel = channel;
  // With no platform, or one without codecs, both id lists stay empty.
  const io::PlatformCodecs* codecs = platform ? io::codecsFor(*platform) : nullptr;
  if (!codecs) return v;
  for (const auto& def : codecs->frames) {
    (def.direction == dbwsim::can::Direction::kCommand ? v.command_ids : v.report_ids)
        .push_back(def.id);
  }
  // The Kiv frames travel on every platform's bus.
  v.command_ids.push_back(gazebo::kKivCmdId);
  v.command_ids.push_back(gazebo::kKivCfgId);
  v.report_ids.push_back(gazebo::kKivReportId);
  return v;
}

}  // namespace faults
}  // namespace dbwsim
