#include "scenario.hh"

#include <utility>

namespace dbwsim {
namespace io {

CommandDriver::CommandDriver(Platform platform, Scenario scenario)
    : CommandDriver(platform, std::make_shared<const CompiledScenario>(compileScenario(scenario))) {
}

CommandDriver::CommandDriver(Platform platform, std::shared_ptr<const CompiledScenario> scenario)
    : encoder_(platform, *scenario), schedule_(std::move(scenario)) {}

std::vector<can_msgs::msg::Frame> CommandDriver::framesDue(double t) {
  std::vector<can_msgs::msg::Frame> out;
  if (!schedule_.due(t, tick_)) return out;
  encoder_.encode(tick_, out);
  const builtin_interfaces::msg::Time stamp = stampFromSeconds(t);
  for (auto& f : out) f.header.stamp = stamp;
  return out;
}

}  // namespace io
}  // namespace dbwsim
