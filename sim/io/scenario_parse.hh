#ifndef DBWSIM_SIM_IO_SCENARIO_PARSE_HH_
#define DBWSIM_SIM_IO_SCENARIO_PARSE_HH_

// Reading a scenario file: YAML in, plain setpoints out, every value checked against what the
// command frames can carry. Nothing here knows about ticks or frames; see scenario.hh for the
// file format and for the driver that sends a scenario.

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "candump.hh"
#include "dbwsim/kiv/kiv_frames.hh"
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

/// Thrown by readScenarioFile (and compileScenarioFile) when asked to stop.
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

/// Reads a scenario file one setpoint at a time: each setpoint goes to `each` as soon as it
/// has been read and checked (in file order, so in time order), and is not kept. Memory stays
/// that of one setpoint's YAML, whatever the file's length. Returns the scenario without its
/// setpoints (`last_at` set).
/// @throws InputError as loadScenario.
/// @throws ScenarioInterrupted when `stop` is set while it reads.
Scenario readScenarioFile(const std::string& path, const std::function<void(Setpoint&&)>& each,
                          const std::atomic<bool>* stop = nullptr);

}  // namespace io
}  // namespace dbwsim

#endif  // DBWSIM_SIM_IO_SCENARIO_PARSE_HH_
