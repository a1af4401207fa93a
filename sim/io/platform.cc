/*
 * Builds the host's codec table once at start-up from the platform registry, maps plugin library
 * names to vehicles, and turns brake, throttle, steering, gear and turn-signal requests into
 * eight-byte standard CAN data frames through the dialect encoders. The report readers accept only
 * plain data frames of the right id and decode a gear state or a steering angle from them. Brake
 * requests first pass a form-selection step: a fraction may be rewritten as a pedal position, and
 * the command type comes from the forms the platform definition says it reads. The lookups return
 * pointers into namespace-scope const tables, so those pointers stay valid for the life of the
 * program.
 */
#include "platform.hh"

#include <cmath>

#include "dbwsim/ford/frames.hh"
#include "dbwsim/platform/describe.hh"

namespace dbwsim {
namespace io {

namespace {

// Only id and DLC are set here and the header keeps its defaults; each caller's encoder then fills
// the data bytes.
can_msgs::msg::Frame dataFrame(uint32_t id) {
  can_msgs::msg::Frame f;
  f.id = id;
  f.dlc = 8;
  return f;
}

// Rounds to the nearest integer and saturates to [lo, hi]. NaN fails v == v and yields 0, and an
// infinity lands on a bound. The comparisons are made as double before the cast, so an
// out-of-range value is never converted to long. Example: 2.5 rounds away from zero to 3, and -7
// with lo 0 gives 0.
long roundClamp(double v, long lo, long hi) {
  if (!(v == v)) return 0;
  const double r = std::round(v);
  if (r <= static_cast<double>(lo)) return lo;
  if (r >= static_cast<double>(hi)) return hi;
  return static_cast<long>(r);
}

// Remote, extended-id and error frames are refused, so a frame that only shares a report's id
// number is never decoded.
bool plainData(const can_msgs::msg::Frame& f) {
  return !f.is_rtr && !f.is_extended && !f.is_error;
}

// The dialect's usual command type of each brake form; a platform that reads a form under
// another type is sent its first type of that form.
uint8_t brakeCmdType(const PlatformDefinition& def, BrakeForm form) {
  namespace f = dbwsim::ford;
  // Starts from the dialect's default type for the form; a form the switch does not list keeps the
  // pedal type.
  uint8_t usual = f::kBrakeCmdTypePedal;
  switch (form) {
    case BrakeForm::kPedal:
      usual = f::kBrakeCmdTypePedal;
      break;
    case BrakeForm::kFraction:
      usual = f::kBrakeCmdTypeFraction;
      break;
    case BrakeForm::kTorque:
      usual = f::kBrakeCmdTypeTorque;
      break;
    case BrakeForm::kDecel:
      usual = f::kBrakeCmdTypeDecel;
      break;
  }
  // The usual type is kept only when the platform defines it and reads it under the same form.
  // Otherwise the first cmd_types entry of that form wins, and if there is none the usual type is
  // returned anyway.
  const BrakeCmdType* t = def.brake.find(usual);
  if (t && t->form == form) return usual;
  for (const BrakeCmdType& c : def.brake.cmd_types) {
    if (c.form == form) return c.type;
  }
  return usual;
}

// A fraction of full braking sent as the pedal position that gives it: on a platform that
// reads pedal positions and no fraction, with its full braking a torque.
bool fractionAsPedal(const PlatformDefinition& def) {
  return !def.brake.reads(BrakeForm::kFraction) && def.brake.reads(BrakeForm::kPedal) &&
         def.fullBrake() == BrakeForm::kTorque;
}

// The codecs hold the entry's platform, its definition pointer and its frame list, so they
// describe exactly what the registry entry describes.
PlatformCodecs codecsOf(const PlatformEntry& entry) {
  return PlatformCodecs{entry.platform, entry.def, entry.def->frames};
}

// Filled once during static initialisation, with one element per kPlatforms entry in the same
// order; codecsFor hands out pointers into it.
const std::vector<PlatformCodecs> kCodecs = [] {
  std::vector<PlatformCodecs> all;
  for (const PlatformEntry& e : kPlatforms) all.push_back(codecsOf(e));
  return all;
}();

}  // namespace

// Each plugin name must be unique for vehicleForPlugin to give one answer, but two vehicles may
// share a platform, as mkz and fusion do.
const std::vector<VehicleEntry> kVehicles = {
    {"mkz", Platform::kFordCd4, "dbwsim_mkz"},
    {"fusion", Platform::kFordCd4, "dbwsim_fusion"},
    {"f150", Platform::kFordP5, "dbwsim_f150"},
    {"pacifica", Platform::kFcaRu, "dbwsim_pacifica"},
};

// Strips any directory, one leading "lib" and everything from the first dot, then compares
// exactly. Example: "/opt/x/libdbwsim_f150.so" becomes "dbwsim_f150" and returns the f150 entry.
// With no slash, npos + 1 wraps to 0 and the whole name is kept.
const VehicleEntry* vehicleForPlugin(const std::string& filename) {
  std::string base = filename.substr(filename.find_last_of('/') + 1);
  if (base.compare(0, 3, "lib") == 0) base = base.substr(3);
  const size_t dot = base.find('.');
  if (dot != std::string::npos) base = base.substr(0, dot);
  for (const VehicleEntry& v : kVehicles) {
    if (base == v.plugin) return &v;
  }
  return nullptr;
}

std::optional<Platform> platformForPlugin(const std::string& filename) {
  const VehicleEntry* v = vehicleForPlugin(filename);
  if (!v) return std::nullopt;
  return v->platform;
}

// Linear search; nullptr when no entry has this platform.
const PlatformCodecs* codecsFor(Platform platform) {
  for (const PlatformCodecs& c : kCodecs) {
    if (c.platform == platform) return &c;
  }
  return nullptr;
}

can_msgs::msg::Frame PlatformCodecs::brake(BrakeForm form, double value, bool enable) const {
  namespace f = dbwsim::ford;
  f::BrakeCmd m;
  // The fraction is scaled by the platform's maximum brake torque and then mapped through the
  // pedal table to the pedal position giving that torque. From here on it is handled as a pedal
  // command. Example: 0.5 with brake_torque_max 3000 asks torque_to_pedal for 1500.
  if (form == BrakeForm::kFraction && fractionAsPedal(*def)) {
    const PedalTables& t = *def->pedals;
    value = t.torque_to_pedal(static_cast<float>(value) * t.brake_torque_max);
    form = BrakeForm::kPedal;
  }
  // The type is chosen after the rewrite above, so a converted fraction is sent under a pedal
  // type.
  m.cmd_type = brakeCmdType(*def, form);
  switch (form) {
    case BrakeForm::kPedal:
    case BrakeForm::kFraction:
      // Pedal and fraction values share the dialect's fraction scaling.
      m.cmd_value = f::cmdValueFromFraction(value);
      break;
    case BrakeForm::kTorque:
      // Torque is sent as whole counts saturated to the 16-bit field; NaN becomes 0.
      m.cmd_value = static_cast<uint16_t>(roundClamp(value, 0, 65535));
      break;
    case BrakeForm::kDecel:
      // Deceleration is scaled by 1000 before rounding, so 2.5 becomes 2500 counts; negative
      // values clamp to 0.
      m.cmd_value = static_cast<uint16_t>(roundClamp(value * 1000.0, 0, 65535));
      break;
  }
  m.enable = enable;
  can_msgs::msg::Frame fr = dataFrame(f::kIdBrakeCmd);
  f::encodeBrakeCmd(m, fr.data.data());
  return fr;
}

// Mirrors the rewrite branch in brake(): a fraction also counts as sendable when brake() would
// convert it to a pedal position.
bool PlatformCodecs::sends_brake(BrakeForm form) const {
  return def->brake.reads(form) || (form == BrakeForm::kFraction && fractionAsPedal(*def));
}

can_msgs::msg::Frame PlatformCodecs::throttle(bool pedal_form, double value, bool enable) const {
  namespace f = dbwsim::ford;
  f::ThrottleCmd m;
  // The value is scaled the same way for both throttle types; only the type field differs.
  m.cmd_type = pedal_form ? f::kThrottleCmdTypePedal : f::kThrottleCmdTypeFraction;
  m.cmd_value = f::cmdValueFromFraction(value);
  m.enable = enable;
  can_msgs::msg::Frame fr = dataFrame(f::kIdThrottleCmd);
  f::encodeThrottleCmd(m, fr.data.data());
  return fr;
}

can_msgs::msg::Frame PlatformCodecs::steering(double angle_rad, double rate_radps,
                                              bool enable) const {
  namespace f = dbwsim::ford;
  f::SteeringCmd m;
  m.angle_cmd = f::steeringCmdAngleCounts(angle_rad);
  m.angle_velocity = f::steeringCmdRateCounts(rate_radps);
  m.enable = enable;
  can_msgs::msg::Frame fr = dataFrame(f::kIdSteeringCmd);
  f::encodeSteeringCmd(m, fr.data.data());
  return fr;
}

can_msgs::msg::Frame PlatformCodecs::gear(int gear_code) const {
  namespace f = dbwsim::ford;
  f::GearCmd m;
  // Masked to three bits, so codes above 7 wrap (8 becomes 0) instead of spilling into
  // neighbouring bits.
  m.gear_cmd = static_cast<uint8_t>(gear_code & 7);
  can_msgs::msg::Frame fr = dataFrame(f::kIdGearCmd);
  f::encodeGearCmd(m, fr.data.data());
  return fr;
}

can_msgs::msg::Frame PlatformCodecs::turn_signal(int code) const {
  namespace f = dbwsim::ford;
  f::MiscCmd m;
  // Masked to two bits, so 4 becomes 0.
  m.turn_signal_cmd = static_cast<uint8_t>(code & 3);
  can_msgs::msg::Frame fr = dataFrame(f::kIdMiscCmd);
  f::encodeMiscCmd(m, fr.data.data());
  return fr;
}

DecodedFrame PlatformCodecs::describe(uint32_t id, const uint8_t data[8]) const {
  return describeFrame(*def, id, data);
}

std::optional<int> PlatformCodecs::gear_state(const can_msgs::msg::Frame& f) const {
  // The id is compared against the dialect's gear report id, whichever platform these codecs
  // belong to.
  if (!plainData(f) || f.id != dbwsim::ford::kIdGearReport) return std::nullopt;
  return dbwsim::ford::decodeGearReport(f.data.data()).state;
}

std::optional<double> PlatformCodecs::steering_angle(const can_msgs::msg::Frame& f) const {
  if (!plainData(f) || f.id != dbwsim::ford::kIdSteeringReport) return std::nullopt;
  // The dialect helper converts the decoded counts to radians.
  return dbwsim::ford::steeringAngleFromCounts(
      dbwsim::ford::decodeSteeringReport(f.data.data()).angle);
}

const PlatformCodecs* codecsForCommand(const std::string& command, const std::string& name,
                                       std::ostream& err) {
  // Only an unknown name writes a message to err. A known name whose platform has no codecs still
  // gets nullptr from codecsFor, with nothing written.
  const std::optional<Platform> p = platformFromName(name);
  if (!p) {
    err << "dbwsim " << command << ": unknown platform \"" << name << "\" (expected "
        << platformNameList() << ")\n";
    return nullptr;
  }
  return codecsFor(*p);
}

// Id and payload come from the gazebo Kiv helpers; dataFrame sets the DLC and the data array is
// replaced whole.
can_msgs::msg::Frame kivCmdFrame(const gazebo::MsgKivCmd& cmd) {
  can_msgs::msg::Frame fr = dataFrame(gazebo::kKivCmdId);
  fr.data = gazebo::encodeKivCmd(cmd);
  return fr;
}

can_msgs::msg::Frame kivCfgFrame(const gazebo::MsgKivCfg& cfg) {
  can_msgs::msg::Frame fr = dataFrame(gazebo::kKivCfgId);
  fr.data = gazebo::encodeKivCfg(cfg);
  return fr;
}

// Codes 0 to 5 index the table; anything else, negative values included, is printed as its number,
// so 9 gives "9".
std::string gearName(int code) {
  static const char* const kNames[] = {"none", "PARK", "REVERSE", "NEUTRAL", "DRIVE", "LOW"};
  if (code >= 0 && code <= 5) return kNames[code];
  return std::to_string(code);
}

}  // namespace io
}  // namespace dbwsim
