#include "platform.hh"

#include <cmath>
#include <cstdio>

#include "dbwsim/can/FrameTable.hh"
#include "dbwsim/fca/FrameTables.hh"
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

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string flag(bool b) {
  return b ? "1" : "0";
}

// ------------------------------------------------------------------------------------------
// Ford dialect (CD4 and P5)

can_msgs::msg::Frame fordBrake(BrakeForm form, double value, bool enable) {
  namespace f = gazebo::ford;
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
  namespace f = gazebo::ford;
  f::ThrottleCmd m;
  m.cmd_type = pedal_form ? f::kThrottleCmdTypePedal : f::kThrottleCmdTypeFraction;
  m.cmd_value = f::cmdValueFromFraction(value);
  m.enable = enable;
  can_msgs::msg::Frame fr = dataFrame(f::kIdThrottleCmd);
  f::encodeThrottleCmd(m, fr.data.data());
  return fr;
}

can_msgs::msg::Frame fordSteering(double angle_rad, double rate_radps, bool enable) {
  namespace f = gazebo::ford;
  f::SteeringCmd m;
  m.angle_cmd = f::steeringCmdAngleCounts(angle_rad);
  m.angle_velocity = f::steeringCmdRateCounts(rate_radps);
  m.enable = enable;
  can_msgs::msg::Frame fr = dataFrame(f::kIdSteeringCmd);
  f::encodeSteeringCmd(m, fr.data.data());
  return fr;
}

can_msgs::msg::Frame fordGear(int gear_code) {
  namespace f = gazebo::ford;
  f::GearCmd m;
  m.gear_cmd = static_cast<uint8_t>(gear_code & 7);
  can_msgs::msg::Frame fr = dataFrame(f::kIdGearCmd);
  f::encodeGearCmd(m, fr.data.data());
  return fr;
}

can_msgs::msg::Frame fordTurnSignal(int code) {
  namespace f = gazebo::ford;
  f::MiscCmd m;
  m.turn_signal_cmd = static_cast<uint8_t>(code & 3);
  can_msgs::msg::Frame fr = dataFrame(f::kIdMiscCmd);
  f::encodeMiscCmd(m, fr.data.data());
  return fr;
}

DecodedFrame fromFord(const gazebo::ford::FrameDescription& d) {
  DecodedFrame out;
  out.name = d.name;
  out.known = d.known;
  out.note = d.note;
  for (const auto& f : d.fields) out.fields.push_back({f.name, f.value, f.unit});
  return out;
}

template <gazebo::ford::Platform P>
DecodedFrame fordDescribe(uint32_t id, const uint8_t data[8]) {
  if (id == gazebo::kKivCmdId || id == gazebo::kKivCfgId || id == gazebo::kKivReportId) {
    return describeKivFrame(id, data);
  }
  return fromFord(gazebo::ford::describeFrame(P, id, data));
}

bool plainData(const can_msgs::msg::Frame& f) {
  return !f.is_rtr && !f.is_extended && !f.is_error;
}

std::optional<int> fordGearState(const can_msgs::msg::Frame& f) {
  if (!plainData(f) || f.id != gazebo::ford::kIdGearReport) return std::nullopt;
  return gazebo::ford::decodeGearReport(f.data.data()).state;
}

std::optional<double> fordSteeringAngle(const can_msgs::msg::Frame& f) {
  if (!plainData(f) || f.id != gazebo::ford::kIdSteeringReport) return std::nullopt;
  return gazebo::ford::steeringAngleFromCounts(
      gazebo::ford::decodeSteeringReport(f.data.data()).angle);
}

const PlatformCodecs kFordCd4 = {
    Platform::kFordCd4, {true, true, true, false},
    fordBrake,          fordThrottle,
    fordSteering,       fordGear,
    fordTurnSignal,     fordDescribe<gazebo::ford::Platform::kFordCd4>,
    fordGearState,      fordSteeringAngle,
};

const PlatformCodecs kFordP5 = {
    Platform::kFordP5, {false, true, false, true},
    fordBrake,         fordThrottle,
    fordSteering,      fordGear,
    fordTurnSignal,    fordDescribe<gazebo::ford::Platform::kFordP5>,
    fordGearState,     fordSteeringAngle,
};

// ------------------------------------------------------------------------------------------
// FCA dialect (WK2 and RU): the Ford layouts for everything but the brake command's reading
// and the FCA frames of its tables.

// RU reads a pedal position; a fraction of its full braking torque is sent as the pedal
// position that gives that torque through the RU brake table.
can_msgs::msg::Frame ruBrake(BrakeForm form, double value, bool enable) {
  namespace f = gazebo::ford;
  double pedal = value;
  if (form == BrakeForm::kFraction) {
    pedal = gazebo::fca::torqueToPedal(static_cast<float>(value) * gazebo::fca::kBrakeTorqueMax);
  }
  f::BrakeCmd m;
  m.cmd_type = f::kBrakeCmdTypePedal;
  m.cmd_value = f::cmdValueFromFraction(pedal);
  m.enable = enable;
  can_msgs::msg::Frame fr = dataFrame(f::kIdBrakeCmd);
  f::encodeBrakeCmd(m, fr.data.data());
  return fr;
}

// One field of a frame table as text: flags 0/1, enumerations "N (NAME)", scaled fields as
// the physical value in the field's unit.
DecodedField describeSignal(const gazebo::can::Signal& s, uint64_t word) {
  const int64_t raw = gazebo::can::rawValue(s, word);
  if (s.isFlag()) return {s.name, flag(raw != 0), ""};
  if (!s.values.empty()) {
    const char* name = gazebo::can::valueName(s, raw);
    return {s.name, std::to_string(raw) + (name ? std::string(" (") + name + ")" : ""), ""};
  }
  return {s.name, fixed(gazebo::can::physical(s, raw), s.decimals), s.unit};
}

template <const auto& Frames>
DecodedFrame fcaDescribe(uint32_t id, const uint8_t data[8]) {
  if (id == gazebo::kKivCmdId || id == gazebo::kKivCfgId || id == gazebo::kKivReportId) {
    return describeKivFrame(id, data);
  }
  DecodedFrame d;
  d.name = "unknown id";
  for (const gazebo::can::FrameSpec& spec : Frames) {
    if (spec.id != id) continue;
    d.name = spec.name;
    d.known = true;
    const uint64_t word = gazebo::can::loadWord(data);
    for (const gazebo::can::Signal& s : spec.signals) d.fields.push_back(describeSignal(s, word));
  }
  return d;
}

// WK2 reads the deceleration forms as the Ford P5 platform does.
const PlatformCodecs kFcaWk2 = {
    Platform::kFcaWk2, {false, true, false, true},
    fordBrake,         fordThrottle,
    fordSteering,      fordGear,
    fordTurnSignal,    fcaDescribe<gazebo::fca::tables::kWK2Frames>,
    fordGearState,     fordSteeringAngle,
};

const PlatformCodecs kFcaRu = {
    Platform::kFcaRu, {true, true, false, false},
    ruBrake,          fordThrottle,
    fordSteering,     fordGear,
    fordTurnSignal,   fcaDescribe<gazebo::fca::tables::kRUFrames>,
    fordGearState,    fordSteeringAngle,
};

}  // namespace

std::optional<Platform> platformFromName(const std::string& name) {
  if (name == "ford_cd4") return Platform::kFordCd4;
  if (name == "ford_p5") return Platform::kFordP5;
  if (name == "fca_wk2") return Platform::kFcaWk2;
  if (name == "fca_ru") return Platform::kFcaRu;
  return std::nullopt;
}

const char* platformName(Platform platform) {
  switch (platform) {
    case Platform::kFordCd4:
      return "ford_cd4";
    case Platform::kFordP5:
      return "ford_p5";
    case Platform::kFcaWk2:
      return "fca_wk2";
    case Platform::kFcaRu:
      return "fca_ru";
  }
  return "?";
}

std::optional<Platform> platformForPlugin(const std::string& filename) {
  std::string base = filename.substr(filename.find_last_of('/') + 1);
  if (base.compare(0, 3, "lib") == 0) base = base.substr(3);
  const size_t dot = base.find('.');
  if (dot != std::string::npos) base = base.substr(0, dot);
  if (base == "dbwsim_mkz" || base == "dbwsim_fusion") return Platform::kFordCd4;
  if (base == "dbwsim_f150") return Platform::kFordP5;
  if (base == "dbwsim_pacifica") return Platform::kFcaRu;
  if (base == "dbwsim_test_wk2") return Platform::kFcaWk2;  // the test-only WK2 vehicle
  return std::nullopt;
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

DecodedFrame describeKivFrame(uint32_t id, const uint8_t data[8]) {
  DecodedFrame d;
  d.known = true;
  auto& f = d.fields;
  if (id == gazebo::kKivCmdId) {
    d.name = "KivCmd";
    const gazebo::MsgKivCmd m = gazebo::decodeKivCmd(data);
    if (m.pedals_mode == 1) {
      f.push_back({"accel_cmd", fixed(m.linear_cmd, 4), "m/s^2"});
    } else {
      f.push_back({"speed_cmd", fixed(m.linear_cmd, 4), "m/s"});
    }
    if (m.steering_mode == 1) {
      f.push_back({"curvature_cmd", fixed(m.yaw_cmd, 7), "1/m"});
    } else {
      f.push_back({"yaw_rate_cmd", fixed(m.yaw_cmd, 5), "rad/s"});
    }
    f.push_back({"enable_pedals", flag(m.enable_pedals), ""});
    f.push_back({"enable_steering", flag(m.enable_steering), ""});
    f.push_back({"enable_shifting", flag(m.enable_shifting), ""});
    f.push_back({"shift_from_park", flag(m.shift_from_park), ""});
    f.push_back({"coast_decel", flag(m.coast_decel), ""});
  } else if (id == gazebo::kKivCfgId) {
    d.name = "KivCfg";
    const gazebo::MsgKivCfg c = gazebo::decodeKivCfg(data);
    f.push_back({"linear_accel", fixed(c.linear_accel, 3), "m/s^2"});
    f.push_back({"linear_decel", fixed(c.linear_decel, 3), "m/s^2"});
    f.push_back({"lateral_accel", fixed(c.lateral_accel, 2), "m/s^2"});
    f.push_back({"angular_accel", fixed(c.angular_accel, 2), "rad/s^2"});
    f.push_back({"jerk_limit_throttle", fixed(c.jerk_limit_throttle, 1), "m/s^3"});
    f.push_back({"jerk_limit_brake", fixed(c.jerk_limit_brake, 1), "m/s^3"});
  } else if (id == gazebo::kKivReportId) {
    d.name = "KivReport";
    const gazebo::KivReport r = gazebo::decodeKivReport(data);
    f.push_back({"speed_ref", fixed(r.speed_ref, 2), "m/s"});
    f.push_back({"speed_meas", fixed(r.speed_meas, 2), "m/s"});
    f.push_back({"accel_ref", fixed(r.accel_ref, 2), "m/s^2"});
    f.push_back({"accel_meas", fixed(r.accel_meas, 2), "m/s^2"});
    f.push_back({"pedals_enabled", flag(r.pedals_enabled), ""});
    f.push_back({"steering_enabled", flag(r.steering_enabled), ""});
    f.push_back({"pedals_mode", flag(r.pedals_mode), ""});
    f.push_back({"steering_mode", flag(r.steering_mode), ""});
    f.push_back({"override", flag(r.override), ""});
    f.push_back({"timeout", flag(r.timeout), ""});
    f.push_back({"pedals_preempted", flag(r.pedals_preempted), ""});
    f.push_back({"steering_preempted", flag(r.steering_preempted), ""});
  } else {
    d.name = "unknown id";
    d.known = false;
  }
  return d;
}

std::string gearName(int code) {
  static const char* const kNames[] = {"none", "PARK", "REVERSE", "NEUTRAL", "DRIVE", "LOW"};
  if (code >= 0 && code <= 5) return kNames[code];
  return std::to_string(code);
}

}  // namespace io
}  // namespace dbwsim
