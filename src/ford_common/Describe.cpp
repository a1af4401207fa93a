/*
 * Describes a decoded frame as named fields for display, for either of two ford platforms. The
 * frame layout is looked up in the platform's frame table, and can::describe lists its signals. A
 * callback adds derived values after chosen signals: what a brake or throttle command value means
 * given its type, and the values of a Kiv command. Frames that one platform omits or partly fills
 * get a note.
 */
#include "dbwsim/ford/Describe.hh"

#include "dbwsim/ford/FrameTables.hh"
#include "dbwsim/ford/PedalTables.hh"
#include "dbwsim/kiv/KivText.hh"

namespace dbwsim {
namespace ford {

namespace {

using can::fixedText;

// What the command value of a brake command means on each platform.
void addBrakeMeaning(Platform platform, const BrakeCmd& m, std::vector<Field>& f) {
  // The raw value over 65535 gives a 0..1 fraction, and its meaning depends on the platform and
  // the type.
  const double fraction = m.cmd_value / 65535.0;
  if (platform == Platform::kFordCd4) {
    switch (m.cmd_type) {
      case kBrakeCmdTypePedal:
        f.push_back({"pedal", fixedText(fraction, 5), ""});
        return;
      case kBrakeCmdTypeFraction:
        f.push_back({"torque", fixedText(fraction * kBrakeTorqueMax, 1), "Nm"});
        return;
      case kBrakeCmdTypeTorque:
      case kBrakeCmdTypeTorqueAlt:
        // Torque types carry newton-metres directly, so the raw value is shown without scaling.
        f.push_back({"torque", std::to_string(m.cmd_value), "Nm"});
        return;
    }
  } else {
    switch (m.cmd_type) {
      case kBrakeCmdTypeFraction:
        f.push_back({"decel", fixedText(fraction, 5), "of max decel"});
        return;
      case kBrakeCmdTypeDecel:
        // One count is 0.001 m/s^2, so 2500 shows as 2.500 m/s^2.
        f.push_back({"decel", fixedText(m.cmd_value * 0.001, 3), "m/s^2"});
        return;
    }
  }
  // This is reached by any type that the platform's switch does not return from, so unknown types
  // show as no command.
  f.push_back({"command", "none", ""});
}

void addThrottleMeaning(const ThrottleCmd& m, std::vector<Field>& f) {
  const float c = cmdValueFraction(m.cmd_value);
  switch (m.cmd_type) {
    case kThrottleCmdTypePedal:
      f.push_back({"pedal", fixedText(c, 5), ""});
      // The pedal type also shows the throttle fraction the pedal table gives for it.
      f.push_back({"throttle", fixedText(pedalToThrottle(c), 5), ""});
      return;
    case kThrottleCmdTypeFraction:
      f.push_back({"throttle", fixedText(c, 5), ""});
      return;
  }
  f.push_back({"command", "none", ""});
}

// What P5 leaves out of a frame both platforms share.
const char* p5Note(uint32_t id) {
  switch (id) {
    case kIdBrakeReport:
      return "boo_output is always 0 on ford_p5";
    case kIdBrakeInfoReport:
      return "wheel_torque and longitudinal_accel are always 0 on ford_p5";
  }
  // Frames not listed get an empty note.
  return "";
}

}  // namespace

can::Span<can::FrameSpec> framesOf(Platform platform) {
  switch (platform) {
    case Platform::kFordCd4:
      return tables::kCd4Frames;
    case Platform::kFordP5:
      return tables::kP5Frames;
    default:
      // An unknown platform gets an empty table, so its lookups find no layout.
      return {};
  }
}

FrameDescription describeFrame(Platform platform, uint32_t id, const uint8_t data[8]) {
  const bool p5 = platform == Platform::kFordP5;
  const can::FrameSpec* layout = can::findFrame(framesOf(platform), id);
  const char* note = p5 ? p5Note(id) : "";
  // On ford_p5, ids missing from its own table are tried in the position frames, and these are
  // labelled as not sent.
  if (!layout && p5) {
    layout = can::findFrame(tables::kPositionFrames, id);
    note = "not sent on ford_p5";
  }
  if (!layout) return {"unknown id", false, "", {}};
  // The meaning of a command's value follows its type field (index 1 of the layout); that of
  // a Kiv command's values follows the mode bits at the end of its layout.
  FrameDescription d = can::describe(*layout, data, [&](std::size_t i, std::vector<Field>& f) {
    // The meaning lines go right after signal index 1, and the Kiv values go after the last
    // signal.
    if (id == kIdBrakeCmd && i == 1) addBrakeMeaning(platform, decodeBrakeCmd(data), f);
    if (id == kIdThrottleCmd && i == 1) addThrottleMeaning(decodeThrottleCmd(data), f);
    if (id == gazebo::kKivCmdId && i + 1 == layout->signals.size()) kiv::addCommandValues(data, f);
  });
  // The note replaces whatever can::describe set.
  d.note = note;
  return d;
}

}  // namespace ford
}  // namespace dbwsim
