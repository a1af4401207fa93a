/*
 * Turns a raw 8-byte CAN frame into a readable description for one platform. It looks the id up
 * first among the frames the platform sends, then among those it does not send. It hands the
 * layout to can::describe with a callback that adds the meaning of brake, throttle and Kiv command
 * values. A note on zeroed fields or on the frame not being sent is attached last.
 */
#include "dbwsim/platform/describe.hh"

#include <string>
#include <vector>

#include "dbwsim/ford/frames.hh"
#include "dbwsim/kiv/kiv_frames.hh"
#include "dbwsim/kiv/kiv_text.hh"

namespace dbwsim {

namespace {

using can::Field;
using can::fixedText;

// What the command value of a brake command means on the platform.
void addBrakeMeaning(const PlatformDefinition& def, const ford::BrakeCmd& m,
                     std::vector<Field>& f) {
  // Used only by the kFraction case, e.g. cmd_value 32768 gives about 0.5, so half of
  // brake_torque_max.
  const double fraction = m.cmd_value / 65535.0;
  const BrakeCmdType* type = def.brake.find(m.cmd_type);
  // Like readBrakeCmd, a type missing from the platform's brake table means no command rather than
  // a pedal position.
  if (!type) {
    f.push_back({"command", "none", ""});
    return;
  }
  switch (type->form) {
    case BrakeForm::kPedal: {
      const float pedal = ford::cmdValueFraction(m.cmd_value);
      f.push_back({"pedal", fixedText(pedal, 5), ""});
      // Where the platform takes no torque, the pedal's torque is shown with it.
      if (!def.brake.reads(BrakeForm::kTorque)) {
        // fixedText(…, 1) shows the torque to one decimal place.
        f.push_back({"torque", fixedText(def.pedals->pedal_to_torque(pedal), 1), "Nm"});
      }
      return;
    }
    case BrakeForm::kFraction:
      // On a platform whose full braking is a deceleration, the fraction is shown as a share of
      // the maximum deceleration, since no torque is derived from it.
      if (def.fullBrake() == BrakeForm::kDecel) {
        f.push_back({"decel", fixedText(fraction, 5), "of max decel"});
      } else {
        f.push_back({"torque", fixedText(fraction * def.pedals->brake_torque_max, 1), "Nm"});
      }
      return;
    case BrakeForm::kTorque:
      // A torque command's value is already in N·m and is shown unscaled.
      f.push_back({"torque", std::to_string(m.cmd_value), "Nm"});
      return;
    case BrakeForm::kDecel:
      // The value is in thousandths of m/s², so 2500 shows as 2.500.
      f.push_back({"decel", fixedText(m.cmd_value * 0.001, 3), "m/s^2"});
      return;
  }
}

void addThrottleMeaning(const PlatformDefinition& def, const ford::ThrottleCmd& m,
                        std::vector<Field>& f) {
  const float c = ford::cmdValueFraction(m.cmd_value);
  switch (m.cmd_type) {
    case ford::kThrottleCmdTypePedal:
      f.push_back({"pedal", fixedText(c, 5), ""});
      f.push_back({"throttle", fixedText(def.pedals->pedal_to_throttle(c), 5), ""});
      return;
    case ford::kThrottleCmdTypeFraction:
      f.push_back({"throttle", fixedText(c, 5), ""});
      return;
  }
  // Only a throttle type outside the two known ones reaches here.
  f.push_back({"command", "none", ""});
}

bool hasField(const can::FrameSpec& frame, const char* name) {
  for (const can::Signal& s : frame.signals) {
    // Names are compared as strings, not as pointers.
    if (std::string(s.name) == name) return true;
  }
  return false;
}

// Fields of a frame the platform sends that it always leaves 0.
std::string zeroFieldsNote(const PlatformDefinition& def, const can::FrameSpec& frame) {
  const std::string on = std::string(" on ") + def.name;
  // SharedPlatform fills boo_output only with hysteresis, so the note is needed only when
  // hysteresis is off and the layout has that field.
  if (frame.id == ford::kIdBrakeReport && def.brake.boo != BrakeOnOff::kHysteresis &&
      hasField(frame, "boo_output")) {
    return "boo_output is always 0" + on;
  }
  // SharedPlatform fills wheel_torque and longitudinal_accel only for kFordDrive, so kFord leaves
  // them 0.
  if (frame.id == ford::kIdBrakeInfoReport && def.brake.info == BrakeInfoForm::kFord) {
    return "wheel_torque and longitudinal_accel are always 0" + on;
  }
  return "";
}

}  // namespace

can::FrameDescription describeFrame(const PlatformDefinition& def, uint32_t id,
                                    const uint8_t data[8]) {
  const can::FrameSpec* layout = can::findFrame(def.frames, id);
  // The zero-field note applies only to sent frames. A layout found in frames_not_sent replaces it
  // below.
  std::string note = layout ? zeroFieldsNote(def, *layout) : "";
  if (!layout) {
    layout = can::findFrame(def.frames_not_sent, id);
    note = std::string("not sent on ") + def.name;
  }
  // An id in neither list gets no fields at all.
  if (!layout) return {"unknown id", false, "", {}};
  // The meaning of a command's value follows its type field (index 1 of the layout); that of
  // a Kiv command's values follows the mode bits at the end of its layout.
  can::FrameDescription d = can::describe(*layout, data, [&](std::size_t i, std::vector<Field>& f) {
    if (id == ford::kIdBrakeCmd && i == 1) addBrakeMeaning(def, ford::decodeBrakeCmd(data), f);
    if (id == ford::kIdThrottleCmd && i == 1)
      addThrottleMeaning(def, ford::decodeThrottleCmd(data), f);
    if (id == gazebo::kKivCmdId && i + 1 == layout->signals.size()) kiv::addCommandValues(data, f);
  });
  // Set after describe, so this note replaces whatever describe put there.
  d.note = note;
  return d;
}

}  // namespace dbwsim
