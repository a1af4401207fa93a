#ifndef DBWSIM_KIV_KIVFRAMES_HH_
#define DBWSIM_KIV_KIVFRAMES_HH_

// The three Kiv CAN frames: command (0x76) and configuration (0x77), received, and the status
// report (0x78), sent. The layout is the same on every platform, so these are plain inline
// functions shared by all of them: bytes in, values out, and back.

#include <array>
#include <cstdint>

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

/// Conversion toward zero as the report encoder needs it, without undefined behaviour: values
/// outside the int32 range and NaN give INT32_MIN (what the hardware conversion yields).
inline std::int32_t kivTruncate(double x) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) {
    return INT32_MIN;
  }
  return static_cast<std::int32_t>(x);
}

/// Decodes the first five bytes of a command frame's data.
inline MsgKivCmd decodeKivCmd(const std::uint8_t* data) {
  MsgKivCmd m;
  const std::uint8_t flags = data[4];
  m.enable_pedals = (flags & 0x10) != 0;
  m.enable_steering = (flags & 0x08) != 0;
  m.enable_shifting = (flags & 0x04) != 0;
  m.coast_decel = (flags & 0x80) != 0;
  m.shift_from_park = (flags & 0x02) != 0;
  m.pedals_mode = (flags >> 6) & 1;
  m.steering_mode = flags & 1;
  const auto linear =
      static_cast<std::int16_t>(static_cast<std::uint16_t>(data[0] | (data[1] << 8)));
  const auto yaw = static_cast<std::int16_t>(static_cast<std::uint16_t>(data[2] | (data[3] << 8)));
  m.linear_cmd = static_cast<double>(linear) * (m.pedals_mode == 1 ? 0.0005 : 0.0025);
  m.yaw_cmd = static_cast<double>(yaw) * (m.steering_mode == 1 ? 0.0000061 : 0.00025);
  return m;
}

/// Decodes the first six bytes of a configuration frame's data.
inline MsgKivCfg decodeKivCfg(const std::uint8_t* data) {
  MsgKivCfg c;
  c.linear_accel = static_cast<double>(data[0]) * 0.025;
  c.linear_decel = static_cast<double>(data[1]) * 0.025;
  c.lateral_accel = static_cast<double>(data[2]) * 0.05;
  c.angular_accel = static_cast<double>(data[3]) * 0.02;
  c.jerk_limit_throttle = static_cast<double>(data[4]) * 0.1;
  c.jerk_limit_brake = static_cast<double>(data[5]) * 0.1;
  return c;
}

/// Packs a report into the 8 data bytes of frame 0x78. Numeric fields are truncated toward
/// zero and wrap through their bit masks; nothing saturates.
inline std::array<std::uint8_t, 8> encodeKivReport(const KivReport& r) {
  auto field = [](float value, double scale, std::uint32_t mask) {
    return static_cast<std::uint32_t>(kivTruncate(static_cast<double>(value) / scale)) & mask;
  };
  const std::uint32_t word =
      field(r.speed_ref, 0.02, 0x1FFF) | (static_cast<std::uint32_t>(r.timeout) << 13) |
      (static_cast<std::uint32_t>(r.pedals_enabled) << 14) |
      (static_cast<std::uint32_t>(r.pedals_mode & 1) << 15) |
      (field(r.speed_meas, 0.02, 0x1FFF) << 16) | (static_cast<std::uint32_t>(r.override) << 29) |
      (static_cast<std::uint32_t>(r.steering_enabled) << 30) |
      (static_cast<std::uint32_t>(r.steering_mode & 1) << 31);
  const std::uint32_t spare2 =
      static_cast<std::uint32_t>(kivTruncate(static_cast<double>(r.spare2) * 0.125)) & 0x3F;
  const std::uint16_t tail =
      static_cast<std::uint16_t>(field(r.spare1, 5.0, 0x7F) | (spare2 << 8) |
                                 (static_cast<std::uint32_t>(r.steering_preempted) << 14) |
                                 (static_cast<std::uint32_t>(r.pedals_preempted) << 15));
  return {static_cast<std::uint8_t>(word),
          static_cast<std::uint8_t>(word >> 8),
          static_cast<std::uint8_t>(word >> 16),
          static_cast<std::uint8_t>(word >> 24),
          static_cast<std::uint8_t>(field(r.accel_ref, 0.05, 0xFF)),
          static_cast<std::uint8_t>(field(r.accel_meas, 0.05, 0xFF)),
          static_cast<std::uint8_t>(tail),
          static_cast<std::uint8_t>(tail >> 8)};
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
  const double linear_scale = cmd.pedals_mode == 1 ? 0.0005 : 0.0025;
  const double yaw_scale = cmd.steering_mode == 1 ? 0.0000061 : 0.00025;
  const auto linear =
      static_cast<std::uint16_t>(kivCount(cmd.linear_cmd, linear_scale, -32768, 32767));
  const auto yaw = static_cast<std::uint16_t>(kivCount(cmd.yaw_cmd, yaw_scale, -32768, 32767));
  return {
      static_cast<std::uint8_t>(linear),
      static_cast<std::uint8_t>(linear >> 8),
      static_cast<std::uint8_t>(yaw),
      static_cast<std::uint8_t>(yaw >> 8),
      static_cast<std::uint8_t>((cmd.steering_mode & 1) | (cmd.shift_from_park ? 0x02 : 0) |
                                (cmd.enable_shifting ? 0x04 : 0) |
                                (cmd.enable_steering ? 0x08 : 0) | (cmd.enable_pedals ? 0x10 : 0) |
                                ((cmd.pedals_mode & 1) << 6) | (cmd.coast_decel ? 0x80 : 0)),
      0,
      0,
      0};
}

/// Packs a configuration frame (0x77); each limit to its nearest count in 0..255.
inline std::array<std::uint8_t, 8> encodeKivCfg(const MsgKivCfg& cfg) {
  const double values[6] = {cfg.linear_accel,  cfg.linear_decel,        cfg.lateral_accel,
                            cfg.angular_accel, cfg.jerk_limit_throttle, cfg.jerk_limit_brake};
  const double scales[6] = {0.025, 0.025, 0.05, 0.02, 0.1, 0.1};
  std::array<std::uint8_t, 8> data{};
  for (int i = 0; i < 6; ++i)
    data[i] = static_cast<std::uint8_t>(kivCount(values[i], scales[i], 0, 255));
  return data;
}

/// Reads a status report (0x78) back: the 13-bit speeds and 8-bit accelerations as signed
/// counts times their scales, and the flag bits.
inline KivReport decodeKivReport(const std::uint8_t* data) {
  const std::uint32_t w =
      static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
      (static_cast<std::uint32_t>(data[2]) << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
  const std::uint32_t tail =
      static_cast<std::uint32_t>(data[6]) | (static_cast<std::uint32_t>(data[7]) << 8);
  auto signed13 = [](std::uint32_t v) {
    return static_cast<std::int32_t>((v ^ 0x1000u) - 0x1000u);
  };
  KivReport r;
  r.speed_ref = static_cast<float>(signed13(w & 0x1FFF) * 0.02);
  r.timeout = (w >> 13) & 1;
  r.pedals_enabled = (w >> 14) & 1;
  r.pedals_mode = (w >> 15) & 1;
  r.speed_meas = static_cast<float>(signed13((w >> 16) & 0x1FFF) * 0.02);
  r.override = (w >> 29) & 1;
  r.steering_enabled = (w >> 30) & 1;
  r.steering_mode = (w >> 31) & 1;
  r.accel_ref = static_cast<float>(static_cast<std::int8_t>(data[4]) * 0.05);
  r.accel_meas = static_cast<float>(static_cast<std::int8_t>(data[5]) * 0.05);
  r.spare1 = static_cast<float>((tail & 0x7F) * 5.0);
  r.spare2 = static_cast<float>(((tail >> 8) & 0x3F) * 8.0);
  r.steering_preempted = (tail >> 14) & 1;
  r.pedals_preempted = (tail >> 15) & 1;
  return r;
}

}  // namespace gazebo

#endif  // DBWSIM_KIV_KIVFRAMES_HH_
