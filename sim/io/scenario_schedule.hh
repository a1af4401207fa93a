#ifndef DBWSIM_SIM_IO_SCENARIO_SCHEDULE_HH_
#define DBWSIM_SIM_IO_SCENARIO_SCHEDULE_HH_

// When a scenario's commands are sent: the compact list of the changes its setpoints make,
// and the 50 Hz schedule that says, at each tick, which channel sends which value, which one
// is held and which one was just released. No frames here: scenario_encode.hh turns a tick's
// commands into one platform's frames.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbwsim/kiv/kiv_frames.hh"
#include "scenario_parse.hh"

namespace dbwsim {
namespace io {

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

/// The compact form of a parsed scenario.
CompiledScenario compileScenario(const Scenario& scenario);
/// Reads a scenario file one setpoint at a time straight into its compact form, so that
/// memory follows the compact form, not the file's YAML tree.
/// @throws InputError as loadScenario.
/// @throws ScenarioInterrupted when `stop` is set while it reads.
CompiledScenario compileScenarioFile(const std::string& path,
                                     const std::atomic<bool>* stop = nullptr);

/// What one channel does at one tick.
enum class ChannelSend : uint8_t {
  kNothing,  ///< not commanded: no frame
  kValue,    ///< commanded (newly or held): `value`, enabled
  kRelease,  ///< released at this tick; `value` is the last one it was commanded
};

/// One channel's command at one tick.
template <typename T>
struct ChannelCommand {
  ChannelSend send = ChannelSend::kNothing;
  T value{};
};

/// Every channel's command at one tick, in the order their frames are sent.
struct TickCommands {
  ChannelCommand<BrakeSetpoint> brake;
  ChannelCommand<ThrottleSetpoint> throttle;
  ChannelCommand<SteeringSetpoint> steering;
  ChannelCommand<int> gear;
  ChannelCommand<int> turn_signal;
  ChannelCommand<gazebo::MsgKivCfg> kiv_limits;
  ChannelCommand<gazebo::MsgKivCmd> kiv;
};

/// The 50 Hz schedule of a compiled scenario.
///
/// Ticks fall at k × 20 ms. At each tick every commanded channel is sent again: the vehicle
/// drops a command 0.1 s after its last frame, so a held command must be repeated. Changes
/// take effect at the first tick at or after their time. A channel released while commanded
/// reports kRelease at that one tick and kNothing after; releasing a channel that is not
/// commanded does nothing. Changes of the same tick apply in file order, so the last one
/// wins.
class CommandSchedule {
 public:
  static constexpr double kPeriod = 0.02;

  explicit CommandSchedule(std::shared_ptr<const CompiledScenario> scenario);

  /// The commands of the tick due at simulation time t (s), if one is: false when the next
  /// tick is still ahead of t. Call with non-decreasing t; when several ticks have passed
  /// since the last call only one is due.
  bool due(double t, TickCommands& out);

  const CompiledScenario& scenario() const { return *scenario_; }
  /// The first change not applied yet, or nullptr once all have been.
  const ScenarioChange* pendingChange() const {
    return next_change_ < scenario_->changes.size() ? &scenario_->changes[next_change_] : nullptr;
  }

 private:
  std::shared_ptr<const CompiledScenario> scenario_;
  size_t next_change_ = 0;
  int64_t next_tick_ = 0;
  TickCommands now_;  // commands of the last tick
};

}  // namespace io
}  // namespace dbwsim

#endif  // DBWSIM_SIM_IO_SCENARIO_SCHEDULE_HH_
