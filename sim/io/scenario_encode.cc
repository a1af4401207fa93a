/*
 * Turns a compiled scenario's tick commands into CAN frames using one platform's codecs from the
 * registry. The constructor looks up the codecs and checks every brake change against the forms
 * the platform can send, so problems surface as InputError before a run starts. encode then reads
 * each channel's send state in TickCommands and appends frames in a fixed order. The codecs
 * pointer is kept and used for every later tick.
 */
#include "scenario_encode.hh"

#include <string>

namespace dbwsim {
namespace io {

namespace {

// The platform's codecs; the scenario's file names it in the error when there are none.
const PlatformCodecs* codecsForScenario(Platform platform, const CompiledScenario& scenario) {
  const PlatformCodecs* codecs = codecsFor(platform);
  if (!codecs) {
    throw InputError(scenario.file, 0,
                     std::string("platform ") + platformName(platform) +
                         " has no CAN frame codecs to send a scenario with");
  }
  return codecs;
}

}  // namespace

CommandEncoder::CommandEncoder(Platform platform, const CompiledScenario& scenario)
    : codecs_(codecsForScenario(platform, scenario)) {
  for (const ScenarioChange& c : scenario.changes) {
    // Only brake changes that set a value are checked here; releases and all other channels pass
    // through.
    if (c.channel != ScenarioChange::Channel::kBrake || c.release) continue;
    // c.value is an index into scenario.brakes, not the brake value itself.
    const BrakeForm form = scenario.brakes[c.value].form;
    if (!codecs_->sends_brake(form)) {
      // Builds the list of forms the platform does read, comma-separated, for the error message.
      std::string forms;
      for (BrakeForm f : kBrakeForms) {
        if (!codecs_->sends_brake(f)) continue;
        forms += std::string(forms.empty() ? "" : ", ") + brakeFormName(f);
      }
      throw InputError(scenario.file, c.line,
                       std::string("platform ") + platformName(platform) +
                           " cannot be sent a brake " + brakeFormName(form) +
                           " command (it reads: " + forms + ")");
    }
  }
}

void CommandEncoder::encode(const TickCommands& tick,
                            std::vector<can_msgs::msg::Frame>& out) const {
  using Send = ChannelSend;
  const auto& brake = tick.brake;
  // A release resends the brake in the form held in the tick, with value 0 and enable cleared.
  if (brake.send == Send::kValue) {
    out.push_back(codecs_->brake(brake.value.form, brake.value.value, true));
  } else if (brake.send == Send::kRelease) {
    out.push_back(codecs_->brake(brake.value.form, 0.0, false));
  }
  const auto& throttle = tick.throttle;
  if (throttle.send == Send::kValue) {
    out.push_back(codecs_->throttle(throttle.value.pedal, throttle.value.value, true));
  } else if (throttle.send == Send::kRelease) {
    out.push_back(codecs_->throttle(throttle.value.pedal, 0.0, false));
  }
  const auto& steering = tick.steering;
  if (steering.send == Send::kValue) {
    out.push_back(codecs_->steering(steering.value.angle, steering.value.rate, true));
  } else if (steering.send == Send::kRelease) {
    out.push_back(codecs_->steering(0.0, 0.0, false));
  }
  // Gear and turn signal have no release frame, so kRelease on them appends nothing.
  if (tick.gear.send == Send::kValue) out.push_back(codecs_->gear(tick.gear.value));
  if (tick.turn_signal.send == Send::kValue) {
    out.push_back(codecs_->turn_signal(tick.turn_signal.value));
  }
  if (tick.kiv_limits.send == Send::kValue) out.push_back(kivCfgFrame(tick.kiv_limits.value));
  if (tick.kiv.send == Send::kValue) {
    out.push_back(kivCmdFrame(tick.kiv.value));
  } else if (tick.kiv.send == Send::kRelease) {
    // A Kiv release sends a default-constructed command.
    out.push_back(kivCmdFrame(gazebo::MsgKivCmd{}));
  }
}

}  // namespace io
}  // namespace dbwsim
