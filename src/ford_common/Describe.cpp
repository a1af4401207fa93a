#include "dbwsim/ford/Describe.hh"

#include <cstdio>

#include "dbwsim/ford/Frames.hh"
#include "dbwsim/ford/PedalTables.hh"

namespace gazebo {
namespace ford {

namespace {

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string integer(long long v) {
  return std::to_string(v);
}

std::string flag(bool b) {
  return b ? "1" : "0";
}

std::string gearText(unsigned gear) {
  static const char* const kNames[8] = {"none",  "PARK", "REVERSE", "NEUTRAL",
                                        "DRIVE", "LOW",  "?",       "?"};
  return std::to_string(gear) + " (" + kNames[gear & 7u] + ")";
}

void addFlags(std::vector<Field>& f, bool enabled, bool override, bool timeout) {
  f.push_back({"enabled", flag(enabled), ""});
  f.push_back({"override", flag(override), ""});
  f.push_back({"timeout", flag(timeout), ""});
}

void addPedals(std::vector<Field>& f, uint16_t input, uint16_t cmd, uint16_t output) {
  f.push_back({"pedal_input", fixed(pedalFromCounts(input), 5), ""});
  f.push_back({"pedal_cmd", fixed(pedalFromCounts(cmd), 5), ""});
  f.push_back({"pedal_output", fixed(pedalFromCounts(output), 5), ""});
}

void describeBrakeCmd(Platform platform, const uint8_t data[8], FrameDescription& d) {
  const BrakeCmd m = decodeBrakeCmd(data);
  d.fields.push_back({"cmd_value", integer(m.cmd_value), ""});
  d.fields.push_back({"cmd_type", integer(m.cmd_type), ""});
  const double fraction = m.cmd_value / 65535.0;
  if (platform == Platform::kFordCd4) {
    switch (m.cmd_type) {
      case kBrakeCmdTypePedal:
        d.fields.push_back({"pedal", fixed(fraction, 5), ""});
        break;
      case kBrakeCmdTypeFraction:
        d.fields.push_back({"torque", fixed(fraction * kBrakeTorqueMax, 1), "Nm"});
        break;
      case kBrakeCmdTypeTorque:
      case kBrakeCmdTypeTorqueAlt:
        d.fields.push_back({"torque", integer(m.cmd_value), "Nm"});
        break;
      default:
        d.fields.push_back({"command", "none", ""});
    }
  } else {
    switch (m.cmd_type) {
      case kBrakeCmdTypeFraction:
        d.fields.push_back({"decel", fixed(fraction, 5), "of max decel"});
        break;
      case kBrakeCmdTypeDecel:
        d.fields.push_back({"decel", fixed(m.cmd_value * 0.001, 3), "m/s^2"});
        break;
      default:
        d.fields.push_back({"command", "none", ""});
    }
  }
  d.fields.push_back({"enable", flag(m.enable), ""});
  d.fields.push_back({"clear", flag(m.clear), ""});
  d.fields.push_back({"ignore", flag(m.ignore), ""});
}

void describeThrottleCmd(const uint8_t data[8], FrameDescription& d) {
  const ThrottleCmd m = decodeThrottleCmd(data);
  d.fields.push_back({"cmd_value", integer(m.cmd_value), ""});
  d.fields.push_back({"cmd_type", integer(m.cmd_type), ""});
  const float c = cmdValueFraction(m.cmd_value);
  switch (m.cmd_type) {
    case kThrottleCmdTypePedal:
      d.fields.push_back({"pedal", fixed(c, 5), ""});
      d.fields.push_back({"throttle", fixed(pedalToThrottle(c), 5), ""});
      break;
    case kThrottleCmdTypeFraction:
      d.fields.push_back({"throttle", fixed(c, 5), ""});
      break;
    default:
      d.fields.push_back({"command", "none", ""});
  }
  d.fields.push_back({"enable", flag(m.enable), ""});
  d.fields.push_back({"clear", flag(m.clear), ""});
  d.fields.push_back({"ignore", flag(m.ignore), ""});
}

}  // namespace

std::optional<Platform> platformFromName(const std::string& name) {
  if (name == "ford_cd4") return Platform::kFordCd4;
  if (name == "ford_p5") return Platform::kFordP5;
  return std::nullopt;
}

const char* platformName(Platform platform) {
  return platform == Platform::kFordCd4 ? "ford_cd4" : "ford_p5";
}

FrameDescription describeFrame(Platform platform, uint32_t id, const uint8_t data[8]) {
  FrameDescription d;
  d.known = true;
  std::vector<Field>& f = d.fields;
  const bool p5 = platform == Platform::kFordP5;
  switch (id) {
    case kIdBrakeCmd:
      d.name = "BrakeCmd";
      describeBrakeCmd(platform, data, d);
      break;
    case kIdThrottleCmd:
      d.name = "ThrottleCmd";
      describeThrottleCmd(data, d);
      break;
    case kIdSteeringCmd: {
      d.name = "SteeringCmd";
      const SteeringCmd m = decodeSteeringCmd(data);
      f.push_back({"angle_cmd", fixed(m.angle_cmd * 0.1, 1), "deg"});
      f.push_back({"enable", flag(m.enable), ""});
      f.push_back({"clear", flag(m.clear), ""});
      f.push_back({"ignore", flag(m.ignore), ""});
      f.push_back({"angle_velocity", integer(m.angle_velocity * 2), "deg/s"});
      break;
    }
    case kIdGearCmd:
      d.name = "GearCmd";
      f.push_back({"gear_cmd", gearText(decodeGearCmd(data).gear_cmd), ""});
      break;
    case kIdMiscCmd:
      d.name = "MiscCmd";
      f.push_back({"turn_signal_cmd", integer(decodeMiscCmd(data).turn_signal_cmd), ""});
      break;
    case kIdBrakeReport: {
      d.name = "BrakeReport";
      const BrakeReport m = decodeBrakeReport(data);
      addPedals(f, m.pedal_input, m.pedal_cmd, m.pedal_output);
      f.push_back({"boo_output", flag(m.boo_output), ""});
      addFlags(f, m.enabled, m.override, m.timeout);
      if (p5) d.note = "boo_output is always 0 on ford_p5";
      break;
    }
    case kIdThrottleReport: {
      d.name = "ThrottleReport";
      const ThrottleReport m = decodeThrottleReport(data);
      addPedals(f, m.pedal_input, m.pedal_cmd, m.pedal_output);
      addFlags(f, m.enabled, m.override, m.timeout);
      break;
    }
    case kIdSteeringReport: {
      d.name = "SteeringReport";
      const SteeringReport m = decodeSteeringReport(data);
      f.push_back({"angle", fixed(m.angle * 0.1, 1), "deg"});
      f.push_back({"angle_cmd", fixed(m.angle_cmd * 0.1, 1), "deg"});
      f.push_back({"speed", fixed(m.speed * 0.01, 2), "km/h"});
      addFlags(f, m.enabled, m.override, m.timeout);
      break;
    }
    case kIdGearReport: {
      d.name = "GearReport";
      const GearReport m = decodeGearReport(data);
      f.push_back({"state", gearText(m.state), ""});
      f.push_back({"reject", flag(m.reject), ""});
      f.push_back({"cmd", gearText(m.cmd), ""});
      break;
    }
    case kIdMisc1Report:
      d.name = "Misc1Report";
      f.push_back({"turn_signal", integer(decodeMisc1Report(data).turn_signal), ""});
      break;
    case kIdWheelSpeedReport: {
      d.name = "WheelSpeedReport";
      const WheelSpeedReport m = decodeWheelSpeedReport(data);
      f.push_back({"front_left", fixed(wheelSpeedFromCounts(m.front_left), 2), "rad/s"});
      f.push_back({"front_right", fixed(wheelSpeedFromCounts(m.front_right), 2), "rad/s"});
      f.push_back({"rear_left", fixed(wheelSpeedFromCounts(m.rear_left), 2), "rad/s"});
      f.push_back({"rear_right", fixed(wheelSpeedFromCounts(m.rear_right), 2), "rad/s"});
      break;
    }
    case kIdAccelReport: {
      d.name = "AccelReport";
      const AccelReport m = decodeAccelReport(data);
      f.push_back({"lateral", fixed(accelLateralFromCounts(m.lateral), 2), "m/s^2"});
      f.push_back({"longitudinal", fixed(accelLongitudinalFromCounts(m.longitudinal), 2), "m/s^2"});
      f.push_back({"vertical", fixed(accelVerticalFromCounts(m.vertical), 2), "m/s^2"});
      break;
    }
    case kIdGyroReport: {
      d.name = "GyroReport";
      const GyroReport m = decodeGyroReport(data);
      f.push_back({"roll_rate", fixed(gyroRateFromCounts(m.roll_rate), 4), "rad/s"});
      f.push_back({"yaw_rate", fixed(gyroRateFromCounts(m.yaw_rate), 4), "rad/s"});
      break;
    }
    case kIdGpsPositionReport: {
      d.name = "GpsPositionReport";
      const GpsPositionReport m = decodeGpsPositionReport(data);
      f.push_back({"latitude", fixed(gpsCoordinateFromCounts(m.latitude), 7), "deg"});
      f.push_back({"latitude_flag", flag(m.latitude_flag), ""});
      f.push_back({"longitude", fixed(gpsCoordinateFromCounts(m.longitude), 7), "deg"});
      f.push_back({"longitude_flag", flag(m.longitude_flag), ""});
      if (p5) d.note = "not sent on ford_p5";
      break;
    }
    case kIdGpsAuxReport:
      d.name = "GpsAuxReport";
      if (p5) d.note = "not sent on ford_p5";
      break;
    case kIdGpsHeadingReport: {
      d.name = "GpsHeadingReport";
      const GpsHeadingReport m = decodeGpsHeadingReport(data);
      f.push_back({"heading", fixed(m.heading * 0.01, 2), "deg"});
      f.push_back({"speed", fixed(gpsSpeedFromCounts(m.speed), 3), "m/s"});
      if (p5) d.note = "not sent on ford_p5";
      break;
    }
    case kIdBrakeInfoReport: {
      d.name = "BrakeInfoReport";
      const BrakeInfoReport m = decodeBrakeInfoReport(data);
      f.push_back({"brake_torque", integer(m.brake_torque * 4), "Nm"});
      f.push_back({"stationary", flag(m.stationary), ""});
      f.push_back({"brake_torque_copy", integer(m.brake_torque_copy * 4), "Nm"});
      f.push_back({"wheel_torque", integer(m.wheel_torque * 4), "Nm"});
      f.push_back({"longitudinal_accel", fixed(brakeInfoAccelFromCounts(m.longitudinal_accel), 3),
                   "m/s^2"});
      if (p5) d.note = "wheel_torque and longitudinal_accel are always 0 on ford_p5";
      break;
    }
    case kIdVersionReport: {
      d.name = "VersionReport";
      const VersionReport m = decodeVersionReport(data);
      f.push_back({"module", integer(m.module), ""});
      f.push_back({"platform", integer(m.platform), ""});
      f.push_back({"major", integer(m.major), ""});
      f.push_back({"minor", integer(m.minor), ""});
      f.push_back({"build", integer(m.build), ""});
      break;
    }
    default:
      d.name = "unknown id";
      d.known = false;
  }
  return d;
}

}  // namespace ford
}  // namespace gazebo
