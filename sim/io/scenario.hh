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

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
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
  double last_at = 0.0;   ///< time of the last setpoint
  std::vector<Setpoint> setpoints;

  /// The run length the scenario asks for: `duration`, or the time of the last setpoint
  /// plus one second.
  double suggestedDuration() const;
};

/// One change of one command channel, as the driver applies it: a few bytes, the value kept
/// in the channel's own list (gear and turn signal codes in `value` itself).
struct ScenarioChange {
  enum class Channel : uint8_t {
    kBrake,
    kThrottle,
    kSteering,
    kGear,
    kTurnSignal,
    kKiv,
    kKivLimits
  };
  double at = 0.0;
  int32_t line = 0;           ///< line of the channel's key
  int32_t setpoint_line = 0;  ///< line where its setpoint starts
  Channel channel = Channel::kBrake;
  bool release = false;
  uint32_t value = 0;
};

/// A scenario compiled for sending: only the changes each setpoint makes, in order, so that
/// a long scenario takes a few times its file's size.
struct CompiledScenario {
  std::string file;
  std::string name;
  double duration = 0.0;
  double last_at = 0.0;
  std::vector<ScenarioChange> changes;
  std::vector<BrakeSetpoint> brakes;
  std::vector<ThrottleSetpoint> throttles;
  std::vector<SteeringSetpoint> steerings;
  std::vector<gazebo::MsgKivCmd> kivs;
  std::vector<gazebo::MsgKivCfg> kiv_limits;

  /// Appends a setpoint's changes (setpoints in time order).
  void add(const Setpoint& s);
  /// As Scenario::suggestedDuration.
  double suggestedDuration() const;
};

/// Thrown by compileScenarioFile when asked to stop.
class ScenarioInterrupted : public std::runtime_error {
 public:
  ScenarioInterrupted() : std::runtime_error("interrupted while loading a scenario") {}
};

/// Parses a scenario from text; `file` names it in error messages.
/// @throws InputError with the line of the offending entry for YAML syntax errors, unknown
/// keys, wrong types, values out of range and times going backwards.
Scenario parseScenario(const std::string& text, const std::string& file);
/// Reads and parses a scenario file. @throws InputError as parseScenario, or when the file
/// cannot be read.
Scenario loadScenario(const std::string& path);
/// The compact form of a parsed scenario.
CompiledScenario compileScenario(const Scenario& scenario);
/// Reads a scenario file one setpoint at a time straight into its compact form, so that
/// memory follows the compact form, not the file's YAML tree.
/// @throws InputError as loadScenario.
/// @throws ScenarioInterrupted when `stop` is set while it reads.
CompiledScenario compileScenarioFile(const std::string& path,
                                     const std::atomic<bool>* stop = nullptr);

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

  /// @throws InputError if the platform has no codecs in the host's registry or if a
  /// setpoint asks for something the platform cannot express (e.g. a brake torque on a
  /// platform that is commanded by deceleration), naming the scenario's file and line.
  CommandDriver(Platform platform, std::shared_ptr<const CompiledScenario> scenario);
  /// The same for a parsed scenario. @throws InputError as above.
  CommandDriver(Platform platform, Scenario scenario);

  /// Frames due at simulation time t (s), in sending order, with header stamps t. Call with
  /// non-decreasing t; when several ticks have passed since the last call only one batch is
  /// sent.
  std::vector<can_msgs::msg::Frame> framesDue(double t);

  const CompiledScenario& scenario() const { return *scenario_; }
  /// The first change not applied yet, or nullptr once all have been.
  const ScenarioChange* pendingChange() const {
    return next_change_ < scenario_->changes.size() ? &scenario_->changes[next_change_] : nullptr;
  }

 private:
  template <typename T>
  struct Channel {
    bool active = false;
    bool release_pending = false;
    T value{};
  };
  template <typename T>
  static void apply(Channel<T>& ch, bool release, const T& value);

  const PlatformCodecs* codecs_;
  std::shared_ptr<const CompiledScenario> scenario_;
  size_t next_change_ = 0;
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
