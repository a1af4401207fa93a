#ifndef DBWSIM_SIM_IO_SCENARIO_HH_
#define DBWSIM_SIM_IO_SCENARIO_HH_

// Scenario files: a YAML list of timed setpoints that the host turns into the vehicle's own
// command frames, sent as a DBW driver sends them. The format is described with an example
// in docs/cli.md; in short:
//
//   duration: 30            # optional, seconds
//   setpoints:
//     - at: 0.0             # seconds, never earlier than the setpoint before
//       brake: {pedal: 0.3}
//       gear: drive
//     - at: 2.0
//       brake: release
//       throttle: 0.2
//
// A channel set by a setpoint keeps its value until a later setpoint names it again; the
// value `release` stops the command.
//
// A scenario goes through three stages, each in its own file, with plain data between them:
//   scenario_parse.hh     YAML -> Setpoint / Scenario, every value checked
//   scenario_schedule.hh  setpoints -> CompiledScenario (the changes, in time order) ->
//                         TickCommands (what each channel sends at one 50 Hz tick)
//   scenario_encode.hh    TickCommands -> one platform's frames (the platform registry)
// CommandDriver below runs the last two for a run.

#include <memory>
#include <vector>

#include <can_msgs/msg/frame.hpp>

#include "scenario_encode.hh"
#include "scenario_parse.hh"
#include "scenario_schedule.hh"

namespace dbwsim {
namespace io {

/// Turns a scenario into one vehicle's command frames, at 50 Hz as a DBW driver sends them:
/// the ticks, holds and releases of CommandSchedule, encoded by CommandEncoder.
class CommandDriver {
 public:
  static constexpr double kPeriod = CommandSchedule::kPeriod;

  /// @throws InputError as CommandEncoder: the platform has no codecs, or a setpoint
  /// asks for something the platform cannot express.
  CommandDriver(Platform platform, std::shared_ptr<const CompiledScenario> scenario);
  /// The same for a parsed scenario. @throws InputError as above.
  CommandDriver(Platform platform, Scenario scenario);

  /// Frames due at simulation time t (s), in sending order, with header stamps t. Call with
  /// non-decreasing t; when several ticks have passed since the last call only one batch is
  /// sent.
  std::vector<can_msgs::msg::Frame> framesDue(double t);

  const CompiledScenario& scenario() const { return schedule_.scenario(); }
  /// The first change not applied yet, or nullptr once all have been.
  const ScenarioChange* pendingChange() const { return schedule_.pendingChange(); }

 private:
  CommandEncoder encoder_;
  CommandSchedule schedule_;
  TickCommands tick_;
};

}  // namespace io
}  // namespace dbwsim

#endif  // DBWSIM_SIM_IO_SCENARIO_HH_
