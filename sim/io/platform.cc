#include "platform.hh"

#include <cmath>

#include "dbwsim/fca/Describe.hh"
#include "dbwsim/fca/PedalTables.hh"
#include "dbwsim/ford/Describe.hh"
#include "dbwsim/ford/Frames.hh"

namespace dbwsim {
namespace io {

namespace {

can_msgs::msg::Frame dataFrame(uint32_t id) {
  can_msgs::msg::Frame f;
  f.id = id;
  f.dlc = 8;
  return f;
}

long roundClamp(double v, long lo, long hi) {
  if (!(v == v)) return 0;
  const double r = std::round(v);
  if (r <= static_cast<double>(lo)) return lo;
  if (r >= static_cast<double>(hi)) return hi;
  return static_cast<long>(r);
}

// ------------------------------------------------------------------------------------------
// Ford dialect (CD4 and P5)

can_msgs::msg::Frame fordBrake(BrakeForm form, double value, bool enable) {
  namespace f = dbwsim::ford;
  f::BrakeCmd m;
  switch (form) {
    case BrakeForm::kPedal:
      m.cmd_type = f::kBrakeCmdTypePedal;
      m.cmd_value = f::cmdValueFromFraction(value);
      break;
    case BrakeForm::kFraction:
      m.cmd_type = f::kBrakeCmdTypeFraction;
      m.cmd_value = f::cmdValueFromFraction(value);
      break;
    case BrakeForm::kTorque:
      m.cmd_type = f::kBrakeCmdTypeTorque;
      m.cmd_value = static_cast<uint16_t>(roundClamp(value, 0, 65535));
      break;
    case BrakeForm::kDecel:
      m.cmd_type = f::kBrakeCmdTypeDecel;
      m.cmd_value = static_cast<uint16_t>(roundClamp(value * 1000.0, 0, 65535));
      break;
  }
  m.enable = enable;
  can_msgs::msg::Frame fr = dataFrame(f::kIdBrakeCmd);
  f::encodeBrakeCmd(m, fr.data.data());
  return fr;
}

can_msgs::msg::Frame fordThrottle(bool pedal_form, double value, bool enable) {
  namespace f = dbwsim::ford;
  f::ThrottleCmd m;
  m.cmd_type = pedal_form ? f::kThrottleCmdTypePedal : f::kThrottleCmdTypeFraction;
  m.cmd_value = f::cmdValueFromFraction(value);
  m.enable = enable;
  can_msgs::msg::Frame fr = dataFrame(f::kIdThrottleCmd);
  f::encodeThrottleCmd(m, fr.data.data());
  return fr;
}

can_msgs::msg::Frame fordSteering(double angle_rad, double rate_radps, bool enable) {
  namespace f = dbwsim::ford;
  f::SteeringCmd m;
  m.angle_cmd = f::steeringCmdAngleCounts(angle_rad);
  m.angle_velocity = f::steeringCmdRateCounts(rate_radps);
  m.enable = enable;
  can_msgs::msg::Frame fr = dataFrame(f::kIdSteeringCmd);
  f::encodeSteeringCmd(m, fr.data.data());
  return fr;
}

can_msgs::msg::Frame fordGear(int gear_code) {
  namespace f = dbwsim::ford;
  f::GearCmd m;
  m.gear_cmd = static_cast<uint8_t>(gear_code & 7);
  can_msgs::msg::Frame fr = dataFrame(f::kIdGearCmd);
  f::encodeGearCmd(m, fr.data.data());
  return fr;
}

can_msgs::msg::Frame fordTurnSignal(int code) {
  namespace f = dbwsim::ford;
  f::MiscCmd m;
  m.turn_signal_cmd = static_cast<uint8_t>(code & 3);
  can_msgs::msg::Frame fr = dataFrame(f::kIdMiscCmd);
  f::encodeMiscCmd(m, fr.data.data());
  return fr;
}

template <Platform P>
DecodedFrame fordDescribe(uint32_t id, const uint8_t data[8]) {
  return dbwsim::ford::describeFrame(P, id, data);
}

bool plainData(const can_msgs::msg::Frame& f) {
  return !f.is_rtr && !f.is_extended && !f.is_error;
}

std::optional<int> fordGearState(const can_msgs::msg::Frame& f) {
  if (!plainData(f) || f.id != dbwsim::ford::kIdGearReport) return std::nullopt;
  return dbwsim::ford::decodeGearReport(f.data.data()).state;
}

std::optional<double> fordSteeringAngle(const can_msgs::msg::Frame& f) {
  if (!plainData(f) || f.id != dbwsim::ford::kIdSteeringReport) return std::nullopt;
  return dbwsim::ford::steeringAngleFromCounts(
      dbwsim::ford::decodeSteeringReport(f.data.data()).angle);
}

const PlatformCodecs kFordCd4 = {
    Platform::kFordCd4,
    {true, true, true, false},
    fordBrake,
    fordThrottle,
    fordSteering,
    fordGear,
    fordTurnSignal,
    fordDescribe<Platform::kFordCd4>,
    fordGearState,
    fordSteeringAngle,
    dbwsim::ford::framesOf(Platform::kFordCd4),
};

const PlatformCodecs kFordP5 = {
    Platform::kFordP5,
    {false, true, false, true},
    fordBrake,
    fordThrottle,
    fordSteering,
    fordGear,
    fordTurnSignal,
    fordDescribe<Platform::kFordP5>,
    fordGearState,
    fordSteeringAngle,
    dbwsim::ford::framesOf(Platform::kFordP5),
};

// ------------------------------------------------------------------------------------------
// FCA dialect (WK2 and RU): the Ford command layouts; only the brake command is read
// differently.

// RU reads a pedal position; a fraction of its full braking torque is sent as the pedal
// position that gives that torque through the RU brake table.
can_msgs::msg::Frame ruBrake(BrakeForm form, double value, bool enable) {
  namespace f = dbwsim::ford;
  double pedal = value;
  if (form == BrakeForm::kFraction) {
    pedal = dbwsim::fca::torqueToPedal(static_cast<float>(value) * dbwsim::fca::kBrakeTorqueMax);
  }
  f::BrakeCmd m;
  m.cmd_type = f::kBrakeCmdTypePedal;
  m.cmd_value = f::cmdValueFromFraction(pedal);
  m.enable = enable;
  can_msgs::msg::Frame fr = dataFrame(f::kIdBrakeCmd);
  f::encodeBrakeCmd(m, fr.data.data());
  return fr;
}

template <Platform P>
DecodedFrame fcaDescribe(uint32_t id, const uint8_t data[8]) {
  return dbwsim::fca::describeFrame(P, id, data);
}

// WK2 reads the deceleration forms as the Ford P5 platform does.
const PlatformCodecs kFcaWk2 = {
    Platform::kFcaWk2,
    {false, true, false, true},
    fordBrake,
    fordThrottle,
    fordSteering,
    fordGear,
    fordTurnSignal,
    fcaDescribe<Platform::kFcaWk2>,
    fordGearState,
    fordSteeringAngle,
    dbwsim::fca::framesOf(Platform::kFcaWk2),
};

const PlatformCodecs kFcaRu = {
    Platform::kFcaRu,
    {true, true, false, false},
    ruBrake,
    fordThrottle,
    fordSteering,
    fordGear,
    fordTurnSignal,
    fcaDescribe<Platform::kFcaRu>,
    fordGearState,
    fordSteeringAngle,
    dbwsim::fca::framesOf(Platform::kFcaRu),
};

}  // namespace

const std::vector<Vehicle> kVehicles = {
    {"mkz", Platform::kFordCd4, "dbwsim_mkz", &dbwsim::kiv_params::kFordCD4},
    {"fusion", Platform::kFordCd4, "dbwsim_fusion", &dbwsim::kiv_params::kFordCD4},
    {"f150", Platform::kFordP5, "dbwsim_f150", &dbwsim::kiv_params::kFordP5},
    {"pacifica", Platform::kFcaRu, "dbwsim_pacifica", &dbwsim::kiv_params::kFcaRU},
};

const Vehicle* vehicleForPlugin(const std::string& filename) {
  std::string base = filename.substr(filename.find_last_of('/') + 1);
  if (base.compare(0, 3, "lib") == 0) base = base.substr(3);
  const size_t dot = base.find('.');
  if (dot != std::string::npos) base = base.substr(0, dot);
  for (const Vehicle& v : kVehicles) {
    if (base == v.plugin) return &v;
  }
  return nullptr;
}

std::optional<Platform> platformForPlugin(const std::string& filename) {
  const Vehicle* v = vehicleForPlugin(filename);
  if (!v) return std::nullopt;
  return v->platform;
}

const char* brakeFormName(BrakeForm form) {
  switch (form) {
    case BrakeForm::kPedal:
      return "pedal";
    case BrakeForm::kFraction:
      return "fraction";
    case BrakeForm::kTorque:
      return "torque";
    case BrakeForm::kDecel:
      return "decel";
  }
  return "?";
}

const PlatformCodecs* codecsFor(Platform platform) {
  switch (platform) {
    case Platform::kFordCd4:
      return &kFordCd4;
    case Platform::kFordP5:
      return &kFordP5;
    case Platform::kFcaWk2:
      return &kFcaWk2;
    case Platform::kFcaRu:
      return &kFcaRu;
  }
  return nullptr;
}

const PlatformCodecs* codecsForCommand(const std::string& command, const std::string& name,
                                       std::ostream& err) {
  const std::optional<Platform> p = platformFromName(name);
  if (!p) {
    err << "dbwsim " << command << ": unknown platform \"" << name << "\" (expected "
        << dbwsim::platformNameList() << ")\n";
    return nullptr;
  }
  const PlatformCodecs* codecs = codecsFor(*p);
  if (!codecs) {
    err << "dbwsim " << command << ": platform " << name
        << " is not supported yet: its CAN frame codecs do not exist yet\n";
  }
  return codecs;
}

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

std::string gearName(int code) {
  static const char* const kNames[] = {"none", "PARK", "REVERSE", "NEUTRAL", "DRIVE", "LOW"};
  if (code >= 0 && code <= 5) return kNames[code];
  return std::to_string(code);
}

}  // namespace io
}  // namespace dbwsim
