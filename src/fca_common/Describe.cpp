#include "dbwsim/fca/Describe.hh"

#include "dbwsim/fca/FrameTables.hh"
#include "dbwsim/fca/PedalTables.hh"
#include "dbwsim/kiv/KivText.hh"

namespace dbwsim {
namespace fca {

namespace {

using can::Field;
using can::fixedText;

// What the command value of a brake command means on each FCA platform.
void addBrakeMeaning(Platform platform, const ford::BrakeCmd& m, std::vector<Field>& f) {
  const double fraction = m.cmd_value / 65535.0;
  if (platform == Platform::kFcaRu) {
    if (m.cmd_type <= ford::kBrakeCmdTypeFraction) {
      const float pedal = ford::cmdValueFraction(m.cmd_value);
      f.push_back({"pedal", fixedText(pedal, 5), ""});
      f.push_back({"torque", fixedText(pedalToTorque(pedal), 1), "Nm"});
      return;
    }
  } else {
    switch (m.cmd_type) {
      case ford::kBrakeCmdTypeFraction:
        f.push_back({"decel", fixedText(fraction, 5), "of max decel"});
        return;
      case ford::kBrakeCmdTypeDecel:
        f.push_back({"decel", fixedText(m.cmd_value * 0.001, 3), "m/s^2"});
        return;
    }
  }
  f.push_back({"command", "none", ""});
}

void addThrottleMeaning(const ford::ThrottleCmd& m, std::vector<Field>& f) {
  const float c = ford::cmdValueFraction(m.cmd_value);
  switch (m.cmd_type) {
    case ford::kThrottleCmdTypePedal:
      f.push_back({"pedal", fixedText(c, 5), ""});
      f.push_back({"throttle", fixedText(pedalToThrottle(c), 5), ""});
      return;
    case ford::kThrottleCmdTypeFraction:
      f.push_back({"throttle", fixedText(c, 5), ""});
      return;
  }
  f.push_back({"command", "none", ""});
}

}  // namespace

can::Span<can::FrameSpec> framesOf(Platform platform) {
  switch (platform) {
    case Platform::kFcaWk2:
      return tables::kWK2Frames;
    case Platform::kFcaRu:
      return tables::kRUFrames;
    default:
      return {};
  }
}

can::FrameDescription describeFrame(Platform platform, uint32_t id, const uint8_t data[8]) {
  const can::FrameSpec* layout = can::findFrame(framesOf(platform), id);
  if (!layout) return {"unknown id", false, "", {}};
  // The meaning of a command's value follows its type field (index 1 of the layout); that of
  // a Kiv command's values follows the mode bits at the end of its layout.
  return can::describe(*layout, data, [&](std::size_t i, std::vector<Field>& f) {
    if (id == ford::kIdBrakeCmd && i == 1) {
      addBrakeMeaning(platform, ford::decodeBrakeCmd(data), f);
    }
    if (id == ford::kIdThrottleCmd && i == 1) {
      addThrottleMeaning(ford::decodeThrottleCmd(data), f);
    }
    if (id == gazebo::kKivCmdId && i + 1 == layout->signals.size()) kiv::addCommandValues(data, f);
  });
}

}  // namespace fca
}  // namespace dbwsim
