/*
 * Compiles a scenario's setpoints into a time-ordered list of per-channel changes and replays it
 * tick by tick. add turns each setpoint into ScenarioChange entries: set values go into
 * per-channel pools, and the change keeps the pool index, or the gear or turn-signal code itself.
 * CommandSchedule::due walks that list with a cursor. It applies each change whose time has come
 * to the running TickCommands and copies them out. The cursor, the next tick number and the last
 * tick's commands carry over between calls, so time passed to due must not decrease.
 */
#include "scenario_schedule.hh"

#include <cmath>
#include <type_traits>
#include <utility>

namespace dbwsim {
namespace io {

namespace {

// A set stores the value and marks it sent. A release only turns a commanded channel into
// kRelease. Releasing an idle or already released channel does nothing, and the value passed with
// a release is ignored.
template <typename T>
void apply(ChannelCommand<T>& ch, bool release, const T& value) {
  if (!release) {
    ch.send = ChannelSend::kValue;
    ch.value = value;
  } else if (ch.send == ChannelSend::kValue) {
    ch.send = ChannelSend::kRelease;  // value stays the last one commanded
  }
}

// A release is reported at one tick only.
template <typename T>
void endRelease(ChannelCommand<T>& ch) {
  if (ch.send == ChannelSend::kRelease) ch.send = ChannelSend::kNothing;
}

}  // namespace

void CompiledScenario::add(const Setpoint& s) {
  using Channel = ScenarioChange::Channel;
  const auto change = [&](Channel channel, const auto& setting, uint32_t value) {
    using Action = typename std::decay_t<decltype(setting)>::Action;
    if (setting.action == Action::kKeep) return;
    changes.push_back(
        {s.at, setting.line, s.line, channel, setting.action == Action::kRelease, value});
  };
  // Pools a value only for kSet and returns its index. For a release it returns 0, which due never
  // uses as an index.
  const auto pooled = [](auto& pool, const auto& setting) {
    using Action = typename std::decay_t<decltype(setting)>::Action;
    if (setting.action != Action::kSet) return uint32_t{0};
    pool.push_back(setting.value);
    return static_cast<uint32_t>(pool.size() - 1);
  };
  change(Channel::kBrake, s.brake, pooled(brakes, s.brake));
  change(Channel::kThrottle, s.throttle, pooled(throttles, s.throttle));
  change(Channel::kSteering, s.steering, pooled(steerings, s.steering));
  change(Channel::kGear, s.gear, static_cast<uint32_t>(s.gear.value));
  change(Channel::kTurnSignal, s.turn_signal, static_cast<uint32_t>(s.turn_signal.value));
  change(Channel::kKiv, s.kiv, pooled(kivs, s.kiv));
  change(Channel::kKivLimits, s.kiv_limits, pooled(kiv_limits, s.kiv_limits));
  last_at = s.at;
}

double CompiledScenario::suggestedDuration() const {
  if (duration > 0) return duration;
  // E.g. with no duration and a last setpoint at 12.5 s this gives 13.5 s.
  return last_at + 1.0;
}

CompiledScenario compileScenario(const Scenario& scenario) {
  CompiledScenario c;
  c.file = scenario.file;
  c.name = scenario.name;
  c.duration = scenario.duration;
  for (const Setpoint& s : scenario.setpoints) c.add(s);
  // add has already tracked the last time. An empty scenario keeps the parsed last_at instead of
  // 0.
  c.last_at = scenario.setpoints.empty() ? scenario.last_at : scenario.setpoints.back().at;
  return c;
}

CompiledScenario compileScenarioFile(const std::string& path, const std::atomic<bool>* stop) {
  CompiledScenario c;
  const Scenario head = readScenarioFile(
      path, [&](Setpoint&& s) { c.add(s); }, stop);
  c.file = head.file;
  c.name = head.name;
  c.duration = head.duration;
  // Only the change list is trimmed; the pools keep their spare capacity.
  c.changes.shrink_to_fit();
  return c;
}

CommandSchedule::CommandSchedule(std::shared_ptr<const CompiledScenario> scenario)
    : scenario_(std::move(scenario)) {}

bool CommandSchedule::due(double t, TickCommands& out) {
  constexpr double kEps = 1e-6;
  // The 1 µs tolerance lets a time that lands just under a tick in floating point still count as
  // that tick.
  if (t + kEps < static_cast<double>(next_tick_) * kPeriod) return false;
  // E.g. t = 0.05 with next_tick_ 0 is due, and next_tick_ becomes floor(2.50005) + 1 = 3, so the
  // next tick is at 0.06 s and the skipped ticks are dropped.
  next_tick_ = static_cast<int64_t>(std::floor((t + kEps) / kPeriod)) + 1;

  // Last tick's releases become kNothing before new changes apply, so a release shows for one tick
  // and a change in this tick may command the channel again.
  endRelease(now_.brake);
  endRelease(now_.throttle);
  endRelease(now_.steering);
  endRelease(now_.gear);
  endRelease(now_.turn_signal);
  endRelease(now_.kiv_limits);
  endRelease(now_.kiv);

  using Ch = ScenarioChange::Channel;
  const CompiledScenario& sc = *scenario_;
  // Changes are in time order, so the cursor stops at the first one still ahead of this tick.
  while (next_change_ < sc.changes.size() && sc.changes[next_change_].at <= t + kEps) {
    const ScenarioChange& c = sc.changes[next_change_++];
    switch (c.channel) {
      case Ch::kBrake:
        apply(now_.brake, c.release, c.release ? BrakeSetpoint() : sc.brakes[c.value]);
        break;
      case Ch::kThrottle:
        apply(now_.throttle, c.release, c.release ? ThrottleSetpoint() : sc.throttles[c.value]);
        break;
      case Ch::kSteering:
        apply(now_.steering, c.release, c.release ? SteeringSetpoint() : sc.steerings[c.value]);
        break;
      case Ch::kGear:
        apply(now_.gear, c.release, static_cast<int>(c.value));
        break;
      case Ch::kTurnSignal:
        apply(now_.turn_signal, c.release, static_cast<int>(c.value));
        break;
      case Ch::kKiv:
        apply(now_.kiv, c.release, c.release ? gazebo::MsgKivCmd() : sc.kivs[c.value]);
        break;
      case Ch::kKivLimits:
        apply(now_.kiv_limits, c.release, c.release ? gazebo::MsgKivCfg() : sc.kiv_limits[c.value]);
        break;
    }
  }
  out = now_;
  return true;
}

}  // namespace io
}  // namespace dbwsim
