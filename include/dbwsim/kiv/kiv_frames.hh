#ifndef DBWSIM_KIV_KIV_FRAMES_HH_
#define DBWSIM_KIV_KIV_FRAMES_HH_

// The three Kiv CAN frames: command (0x76) and configuration (0x77), received, and the status
// report (0x78), sent. The layout is the same on every platform, so the tables and codecs are
// inline and shared by all of them. The tables in dbwsim::kiv describe each frame's fields as
// raw counts; the functions below them add the precision rules (mode-dependent scales,
// truncation, rounding) between those counts and the SI values the controller works with.

#include <array>
#include <cstdint>

#include "dbwsim/can/frame_table.hh"

namespace gazebo {

inline constexpr std::uint32_t kKivCmdId = 0x76;
inline constexpr std::uint32_t kKivCfgId = 0x77;
inline constexpr std::uint32_t kKivReportId = 0x78;

/// Decoded command frame (0x76), in SI units.
struct MsgKivCmd {
  bool enable_pedals = false;      ///< byte 4 bit 4
  bool enable_steering = false;    ///< byte 4 bit 3
  bool enable_shifting = false;    ///< byte 4 bit 2
  bool coast_decel = false;        ///< byte 4 bit 7
  bool shift_from_park = false;    ///< byte 4 bit 1
  std::int32_t pedals_mode = 0;    ///< byte 4 bit 6: 0 speed, 1 acceleration
  std::int32_t steering_mode = 0;  ///< byte 4 bit 0: 0 yaw rate, 1 curvature
  double linear_cmd = 0.0;         ///< m/s (speed mode) or m/s² (acceleration mode)
  double yaw_cmd = 0.0;            ///< rad/s (yaw-rate mode) or 1/m (curvature mode)
};

/// Decoded configuration frame (0x77); 0 in a field stands for the controller's default.
struct MsgKivCfg {
  double linear_accel = 0.0;         ///< m/s²
  double linear_decel = 0.0;         ///< m/s²
  double lateral_accel = 0.0;        ///< m/s²
  double angular_accel = 0.0;        ///< rad/s²
  double jerk_limit_throttle = 0.0;  ///< m/s³
  double jerk_limit_brake = 0.0;     ///< m/s³
};

/// Contents of the status report (0x78). The frame header (stamp = simulation time) is set
/// by the platform when it publishes the encoded bytes.
struct KivReport {
  bool pedals_enabled = false;
  bool steering_enabled = false;
  bool reserved = false;  ///< not sent
  bool pedals_preempted = false;
  bool steering_preempted = false;
  bool override = false;
  bool timeout = false;
  std::uint8_t steering_mode = 0;
  std::uint8_t pedals_mode = 0;
  float speed_ref = 0.0f;   ///< m/s
  float speed_meas = 0.0f;  ///< m/s
  float accel_ref = 0.0f;   ///< m/s²
  float accel_meas = 0.0f;  ///< m/s²
  float spare1 = 0.0f;      ///< byte 6, 5.0 per count; always 0 here
  float spare2 = 0.0f;      ///< byte 7 bits 0-5, 8.0 per count; always 0 here
};

}  // namespace gazebo

namespace dbwsim {
namespace kiv {

/// Command frame 0x76 as raw counts.
struct CmdFrame {
  int16_t linear_cmd = 0;
  int16_t yaw_cmd = 0;
  bool enable_pedals = false;
  bool enable_steering = false;
  bool enable_shifting = false;
  bool shift_from_park = false;
  bool coast_decel = false;
  uint8_t pedals_mode = 0;
  uint8_t steering_mode = 0;
};

/// Configuration frame 0x77 as raw counts.
struct CfgFrame {
  uint8_t linear_accel = 0;
  uint8_t linear_decel = 0;
  uint8_t lateral_accel = 0;
  uint8_t angular_accel = 0;
  uint8_t jerk_limit_throttle = 0;
  uint8_t jerk_limit_brake = 0;
};

/// Status report 0x78 as raw counts (numeric fields as truncated, before their bit masks).
struct ReportFrame {
  int32_t speed_ref = 0;
  int32_t speed_meas = 0;
  int32_t accel_ref = 0;
  int32_t accel_meas = 0;
  bool pedals_enabled = false;
  bool steering_enabled = false;
  uint8_t pedals_mode = 0;
  uint8_t steering_mode = 0;
  bool override = false;
  bool timeout = false;
  bool pedals_preempted = false;
  bool steering_preempted = false;
  int32_t spare1 = 0;
  int32_t spare2 = 0;
};

inline constexpr can::ValueName kPedalsModeNames[] = {{0, "SPEED"}, {1, "ACCEL"}};
inline constexpr can::ValueName kSteeringModeNames[] = {{0, "YAW_RATE"}, {1, "CURVATURE"}};

inline constexpr double kSpeedCmdScale = 0.0025;         ///< m/s, pedals_mode 0
inline constexpr double kAccelCmdScale = 0.0005;         ///< m/s^2, pedals_mode 1
inline constexpr double kYawRateCmdScale = 0.00025;      ///< rad/s, steering_mode 0
inline constexpr double kCurvatureCmdScale = 0.0000061;  ///< 1/m, steering_mode 1

inline constexpr auto kCmd = can::layout(
    can::bind(&CmdFrame::linear_cmd,
              can::signedField("linear_cmd", 0, 16)
                  .note("raw counts; pedals_mode 0: speed = value x 0.0025 m/s; "
                        "1: acceleration = value x 0.0005 m/s^2")),
    can::bind(&CmdFrame::yaw_cmd,
              can::signedField("yaw_cmd", 16, 16)
                  .note("raw counts; steering_mode 0: yaw rate = value x 0.00025 rad/s; "
                        "1: curvature = value x 0.0000061 1/m")),
    can::bind(&CmdFrame::enable_pedals, can::flagField("enable_pedals", 36)),
    can::bind(&CmdFrame::enable_steering, can::flagField("enable_steering", 35)),
    can::bind(&CmdFrame::enable_shifting, can::flagField("enable_shifting", 34)),
    can::bind(&CmdFrame::shift_from_park, can::flagField("shift_from_park", 33)),
    can::bind(&CmdFrame::coast_decel, can::flagField("coast_decel", 39)),
    can::bind(&CmdFrame::pedals_mode,
              can::unsignedField("pedals_mode", 38, 1).named(kPedalsModeNames)),
    can::bind(&CmdFrame::steering_mode,
              can::unsignedField("steering_mode", 32, 1).named(kSteeringModeNames)));

inline constexpr auto kCfg =
    can::layout(can::bind(&CfgFrame::linear_accel,
                          can::unsignedField("linear_accel", 0, 8).scaled(0.025, "m/s^2", 3)),
                can::bind(&CfgFrame::linear_decel,
                          can::unsignedField("linear_decel", 8, 8).scaled(0.025, "m/s^2", 3)),
                can::bind(&CfgFrame::lateral_accel,
                          can::unsignedField("lateral_accel", 16, 8).scaled(0.05, "m/s^2", 2)),
                can::bind(&CfgFrame::angular_accel,
                          can::unsignedField("angular_accel", 24, 8).scaled(0.02, "rad/s^2", 2)),
                can::bind(&CfgFrame::jerk_limit_throttle,
                          can::unsignedField("jerk_limit_throttle", 32, 8).scaled(0.1, "m/s^3", 1)),
                can::bind(&CfgFrame::jerk_limit_brake,
                          can::unsignedField("jerk_limit_brake", 40, 8).scaled(0.1, "m/s^3", 1)));

inline constexpr auto kReport = can::layout(
    can::bind(&ReportFrame::speed_ref, can::signedField("speed_ref", 0, 13).scaled(0.02, "m/s", 2)),
    can::bind(&ReportFrame::speed_meas,
              can::signedField("speed_meas", 16, 13).scaled(0.02, "m/s", 2)),
    can::bind(&ReportFrame::accel_ref,
              can::signedField("accel_ref", 32, 8).scaled(0.05, "m/s^2", 2)),
    can::bind(&ReportFrame::accel_meas,
              can::signedField("accel_meas", 40, 8).scaled(0.05, "m/s^2", 2)),
    can::bind(&ReportFrame::pedals_enabled, can::flagField("pedals_enabled", 14)),
    can::bind(&ReportFrame::steering_enabled, can::flagField("steering_enabled", 30)),
    can::bind(&ReportFrame::pedals_mode,
              can::unsignedField("pedals_mode", 15, 1).named(kPedalsModeNames)),
    can::bind(&ReportFrame::steering_mode,
              can::unsignedField("steering_mode", 31, 1).named(kSteeringModeNames)),
    can::bind(&ReportFrame::override, can::flagField("override", 29)),
    can::bind(&ReportFrame::timeout, can::flagField("timeout", 13)),
    can::bind(&ReportFrame::pedals_preempted, can::flagField("pedals_preempted", 63)),
    can::bind(&ReportFrame::steering_preempted, can::flagField("steering_preempted", 62)),
    can::bind(&ReportFrame::spare1,
              can::unsignedField("spare1", 48, 7).scaled(5.0, "", 0).note("always 0")),
    can::bind(&ReportFrame::spare2,
              can::unsignedField("spare2", 56, 6).scaled(8.0, "", 0).note("always 0")));

inline constexpr can::FrameSpec kCmdFrame = can::frame(
    "KivCmd", gazebo::kKivCmdId, 8, can::Direction::kCommand, kCmd, "speed and steering command");
inline constexpr can::FrameSpec kCfgFrame =
    can::frame("KivCfg", gazebo::kKivCfgId, 8, can::Direction::kCommand, kCfg,
               "controller limits; 0 in a field selects the default");
inline constexpr can::FrameSpec kReportFrame = can::frame(
    "KivReport", gazebo::kKivReportId, 8, can::Direction::kReport, kReport, "controller status");

}  // namespace kiv
}  // namespace dbwsim

namespace gazebo {

/// Conversion toward zero as the report encoder needs it, without undefined behaviour: values
/// outside the int32 range and NaN give INT32_MIN (what the hardware conversion yields).
inline std::int32_t kivTruncate(double x) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) {
    return INT32_MIN;
  }
  return static_cast<std::int32_t>(x);
}

/// Decodes the first five bytes of a command frame's data; the scale of each value is chosen
/// by the frame's own mode bits, and the count is widened to double before it is scaled.
inline MsgKivCmd decodeKivCmd(const std::uint8_t* data) {
  const dbwsim::kiv::CmdFrame f = dbwsim::can::decode<dbwsim::kiv::kCmd>(data);
  MsgKivCmd m;
  m.enable_pedals = f.enable_pedals;
  m.enable_steering = f.enable_steering;
  m.enable_shifting = f.enable_shifting;
  m.coast_decel = f.coast_decel;
  m.shift_from_park = f.shift_from_park;
  m.pedals_mode = f.pedals_mode;
  m.steering_mode = f.steering_mode;
  m.linear_cmd = static_cast<double>(f.linear_cmd) *
                 (m.pedals_mode == 1 ? dbwsim::kiv::kAccelCmdScale : dbwsim::kiv::kSpeedCmdScale);
  m.yaw_cmd =
      static_cast<double>(f.yaw_cmd) *
      (m.steering_mode == 1 ? dbwsim::kiv::kCurvatureCmdScale : dbwsim::kiv::kYawRateCmdScale);
  return m;
}

/// Decodes the first six bytes of a configuration frame's data: each count times its scale.
inline MsgKivCfg decodeKivCfg(const std::uint8_t* data) {
  const dbwsim::kiv::CfgFrame f = dbwsim::can::decode<dbwsim::kiv::kCfg>(data);
  const auto& s = dbwsim::kiv::kCfg.signals;
  MsgKivCfg c;
  c.linear_accel = static_cast<double>(f.linear_accel) * s[0].scale;
  c.linear_decel = static_cast<double>(f.linear_decel) * s[1].scale;
  c.lateral_accel = static_cast<double>(f.lateral_accel) * s[2].scale;
  c.angular_accel = static_cast<double>(f.angular_accel) * s[3].scale;
  c.jerk_limit_throttle = static_cast<double>(f.jerk_limit_throttle) * s[4].scale;
  c.jerk_limit_brake = static_cast<double>(f.jerk_limit_brake) * s[5].scale;
  return c;
}

/// Packs a report into the 8 data bytes of frame 0x78. Each numeric field is the float value
/// widened to double, divided by the field's scale and truncated toward zero; it wraps through
/// its bit mask, nothing saturates.
inline std::array<std::uint8_t, 8> encodeKivReport(const KivReport& r) {
  const auto& s = dbwsim::kiv::kReport.signals;
  auto counts = [](float value, const dbwsim::can::Signal& sig) {
    return kivTruncate(static_cast<double>(value) / sig.scale);
  };
  dbwsim::kiv::ReportFrame f;
  f.speed_ref = counts(r.speed_ref, s[0]);
  f.speed_meas = counts(r.speed_meas, s[1]);
  f.accel_ref = counts(r.accel_ref, s[2]);
  f.accel_meas = counts(r.accel_meas, s[3]);
  f.pedals_enabled = r.pedals_enabled;
  f.steering_enabled = r.steering_enabled;
  f.pedals_mode = r.pedals_mode & 1;
  f.steering_mode = r.steering_mode & 1;
  f.override = r.override;
  f.timeout = r.timeout;
  f.pedals_preempted = r.pedals_preempted;
  f.steering_preempted = r.steering_preempted;
  f.spare1 = counts(r.spare1, s[12]);
  f.spare2 = kivTruncate(static_cast<double>(r.spare2) * 0.125);
  std::array<std::uint8_t, 8> data{};
  dbwsim::can::encode<dbwsim::kiv::kReport>(f, data.data());
  return data;
}

// The other directions, for clients of the controller (a DBW driver, tests, log decoding).

/// Count nearest to value / scale, clamped to [lo, hi]; NaN gives 0.
inline std::int32_t kivCount(double value, double scale, std::int32_t lo, std::int32_t hi) {
  const double c = value / scale;
  if (!(c == c)) return 0;
  if (c <= lo) return lo;
  if (c >= hi) return hi;
  return static_cast<std::int32_t>(c < 0.0 ? c - 0.5 : c + 0.5);
}

/// Packs a command frame (0x76); the values take the scales of the frame's own mode bits.
inline std::array<std::uint8_t, 8> encodeKivCmd(const MsgKivCmd& cmd) {
  dbwsim::kiv::CmdFrame f;
  f.linear_cmd = static_cast<int16_t>(
      kivCount(cmd.linear_cmd,
               cmd.pedals_mode == 1 ? dbwsim::kiv::kAccelCmdScale : dbwsim::kiv::kSpeedCmdScale,
               -32768, 32767));
  f.yaw_cmd = static_cast<int16_t>(kivCount(
      cmd.yaw_cmd,
      cmd.steering_mode == 1 ? dbwsim::kiv::kCurvatureCmdScale : dbwsim::kiv::kYawRateCmdScale,
      -32768, 32767));
  f.enable_pedals = cmd.enable_pedals;
  f.enable_steering = cmd.enable_steering;
  f.enable_shifting = cmd.enable_shifting;
  f.shift_from_park = cmd.shift_from_park;
  f.coast_decel = cmd.coast_decel;
  f.pedals_mode = static_cast<uint8_t>(cmd.pedals_mode & 1);
  f.steering_mode = static_cast<uint8_t>(cmd.steering_mode & 1);
  std::array<std::uint8_t, 8> data{};
  dbwsim::can::encode<dbwsim::kiv::kCmd>(f, data.data());
  return data;
}

/// Packs a configuration frame (0x77); each limit to its nearest count in 0..255.
inline std::array<std::uint8_t, 8> encodeKivCfg(const MsgKivCfg& cfg) {
  const auto& s = dbwsim::kiv::kCfg.signals;
  auto count = [](double value, const dbwsim::can::Signal& sig) {
    return static_cast<uint8_t>(kivCount(value, sig.scale, 0, 255));
  };
  dbwsim::kiv::CfgFrame f;
  f.linear_accel = count(cfg.linear_accel, s[0]);
  f.linear_decel = count(cfg.linear_decel, s[1]);
  f.lateral_accel = count(cfg.lateral_accel, s[2]);
  f.angular_accel = count(cfg.angular_accel, s[3]);
  f.jerk_limit_throttle = count(cfg.jerk_limit_throttle, s[4]);
  f.jerk_limit_brake = count(cfg.jerk_limit_brake, s[5]);
  std::array<std::uint8_t, 8> data{};
  dbwsim::can::encode<dbwsim::kiv::kCfg>(f, data.data());
  return data;
}

/// Reads a status report (0x78) back: the signed counts times their scales, and the flags.
inline KivReport decodeKivReport(const std::uint8_t* data) {
  const dbwsim::kiv::ReportFrame f = dbwsim::can::decode<dbwsim::kiv::kReport>(data);
  const auto& s = dbwsim::kiv::kReport.signals;
  auto value = [](int32_t raw, const dbwsim::can::Signal& sig) {
    return static_cast<float>(raw * sig.scale);
  };
  KivReport r;
  r.speed_ref = value(f.speed_ref, s[0]);
  r.speed_meas = value(f.speed_meas, s[1]);
  r.accel_ref = value(f.accel_ref, s[2]);
  r.accel_meas = value(f.accel_meas, s[3]);
  r.pedals_enabled = f.pedals_enabled;
  r.steering_enabled = f.steering_enabled;
  r.pedals_mode = f.pedals_mode;
  r.steering_mode = f.steering_mode;
  r.override = f.override;
  r.timeout = f.timeout;
  r.pedals_preempted = f.pedals_preempted;
  r.steering_preempted = f.steering_preempted;
  r.spare1 = value(f.spare1, s[12]);
  r.spare2 = value(f.spare2, s[13]);
  return r;
}

}  // namespace gazebo

#endif  // DBWSIM_KIV_KIV_FRAMES_HH_
