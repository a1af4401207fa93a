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

#include <cstdint>
#include <string>
#include <vector>

#include <can_msgs/msg/frame.hpp>

#include "candump.hh"
#include "dbwsim/kiv/KivFrames.hh"
#include "platform.hh"

namespace dbwsim {
namespace io {

/// What one setpoint does to one command channel.
template <typename T>
struct Setting {
  enum class Action { kKeep, kSet, kRelease };
  Action action = Action::kKeep;
  T value{};
  int line = 0;  ///< 1-based line of the key in the file (0 when not named)
};

struct BrakeSetpoint {
  BrakeForm form = BrakeForm::kFraction;
  double value = 0.0;  ///< in the form's unit
};

struct ThrottleSetpoint {
  bool pedal = false;  ///< value is a pedal position, else a throttle fraction
  double value = 0.0;
};

struct SteeringSetpoint {
  double angle = 0.0;  ///< steering wheel angle, rad, positive to the left
  double rate = 0.0;   ///< steering wheel rate limit, rad/s; 0 = the vehicle's own limit
};

struct Setpoint {
  double at = 0.0;  ///< s
  int line = 0;     ///< 1-based line where the setpoint starts
  Setting<BrakeSetpoint> brake;
  Setting<ThrottleSetpoint> throttle;
  Setting<SteeringSetpoint> steering;
  Setting<int> gear;         ///< gear code (1 PARK, 2 REVERSE, 3 NEUTRAL, 4 DRIVE, 5 LOW)
  Setting<int> turn_signal;  ///< 0 none, 1 left, 2 right, 3 both
  Setting<gazebo::MsgKivCmd> kiv;
  Setting<gazebo::MsgKivCfg> kiv_limits;
};

struct Scenario {
  std::string file;
  std::string name;
  double duration = 0.0;  ///< 0 when the file gives none
  std::vector<Setpoint> setpoints;

  /// The run length the scenario asks for: `duration`, or the time of the last setpoint
  /// plus one second.
  double suggestedDuration() const;
};

/// Parses a scenario from text; `file` names it in error messages. Throws InputError with the
/// line of the offending entry for YAML syntax errors, unknown keys, wrong types, values out
/// of range and times going backwards.
Scenario parseScenario(const std::string& text, const std::string& file);
/// Reads and parses a scenario file.
Scenario loadScenario(const std::string& path);

/// Turns a scenario into one vehicle's command frames, at 50 Hz as a DBW driver sends them.
///
/// Ticks fall at k × 20 ms. At each tick every active channel sends its frame again: the
/// vehicle drops a command 0.1 s after its last frame, so a held command must be repeated.
/// Setpoints take effect at the first tick at or after their time. A released brake,
/// throttle, steering or Kiv command is sent once more with its enable bits cleared and then
/// no more; a released gear, turn signal or Kiv limits channel simply stops (the Kiv limits
/// then fall back to the controller's defaults 1 s later). Frame order within one tick:
/// brake, throttle, steering, gear, turn signal, Kiv limits, Kiv command.
class CommandDriver {
 public:
  static constexpr double kPeriod = 0.02;

  /// Throws InputError if the platform has no codecs yet ("not yet supported") or if a
  /// setpoint asks for something the platform cannot express (e.g. a brake torque on a
  /// platform that is commanded by deceleration), naming the scenario's file and line.
  CommandDriver(Platform platform, Scenario scenario);

  /// Frames due at simulation time t (s), in sending order, with header stamps t. Call with
  /// non-decreasing t; when several ticks have passed since the last call only one batch is
  /// sent.
  std::vector<can_msgs::msg::Frame> framesDue(double t);

  const Scenario& scenario() const { return scenario_; }
  /// The first setpoint not applied yet, or nullptr once all have been.
  const Setpoint* pendingSetpoint() const {
    return next_setpoint_ < scenario_.setpoints.size() ? &scenario_.setpoints[next_setpoint_]
                                                       : nullptr;
  }

 private:
  template <typename T>
  struct Channel {
    bool active = false;
    bool release_pending = false;
    T value{};
  };
  template <typename T>
  static void apply(Channel<T>& ch, const Setting<T>& s);

  const PlatformCodecs* codecs_;
  Scenario scenario_;
  size_t next_setpoint_ = 0;
  int64_t next_tick_ = 0;
  Channel<BrakeSetpoint> brake_;
  Channel<ThrottleSetpoint> throttle_;
  Channel<SteeringSetpoint> steering_;
  Channel<int> gear_;
  Channel<int> turn_signal_;
  Channel<gazebo::MsgKivCmd> kiv_;
  Channel<gazebo::MsgKivCfg> kiv_limits_;
};

}  // namespace io
}  // namespace dbwsim

#endif  // DBWSIM_SIM_IO_SCENARIO_HH_
