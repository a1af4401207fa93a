#ifndef DBWSIM_SIM_IO_SCENARIO_ENCODE_HH_
#define DBWSIM_SIM_IO_SCENARIO_ENCODE_HH_

// A scenario's commands as one platform's CAN frames. This is the only part of the scenario
// code that calls into the platform registry (platform.hh): which brake forms a platform
// reads, and its command encoders.

#include <vector>

#include <can_msgs/msg/frame.hpp>

#include "platform.hh"
#include "scenario_schedule.hh"

namespace dbwsim {
namespace io {

/// Encodes the commands of a tick with one platform's codecs.
///
/// Each commanded channel gives its frame, enabled. A released brake, throttle, steering or
/// Kiv command gives its frame once more with its enable bits cleared (the brake in the form
/// and the throttle in the mode last commanded); a released gear, turn signal or Kiv limits
/// channel gives nothing (the Kiv limits then fall back to the controller's defaults 1 s
/// later). Frame order: brake, throttle, steering, gear, turn signal, Kiv limits, Kiv command.
class CommandEncoder {
 public:
  /// @throws InputError if the platform has no codecs in the host's registry or if one of
  /// the scenario's changes asks for something the platform cannot express (e.g. a brake
  /// torque on a platform that is commanded by deceleration), naming the scenario's file and
  /// line.
  CommandEncoder(Platform platform, const CompiledScenario& scenario);

  /// Appends the frames of one tick to `out`, header stamps left default.
  void encode(const TickCommands& tick, std::vector<can_msgs::msg::Frame>& out) const;

 private:
  const PlatformCodecs* codecs_;
};

}  // namespace io
}  // namespace dbwsim

#endif  // DBWSIM_SIM_IO_SCENARIO_ENCODE_HH_
