#ifndef DBWSIM_SIM_IO_PLATFORM_HH_
#define DBWSIM_SIM_IO_PLATFORM_HH_

// The host's view of the four CAN dialects: one small table per platform with the command
// encoders a DBW driver needs, the frame describer of the decode tool and the two report
// fields the recorder follows (gear state and steering wheel angle). The entries call the
// platforms' own codecs; a platform whose codecs do not exist yet has no table.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <can_msgs/msg/frame.hpp>

#include "dbwsim/kiv/KivFrames.hh"

namespace dbwsim {
namespace io {

enum class Platform { kFordCd4, kFordP5, kFcaWk2, kFcaRu };

/// "ford_cd4", "ford_p5", "fca_wk2", "fca_ru"; nullopt for anything else.
std::optional<Platform> platformFromName(const std::string& name);
const char* platformName(Platform platform);

/// The platform of a vehicle plugin library, from its file name ("libdbwsim_mkz.so",
/// "dbwsim_f150", a full path ...): mkz and fusion are ford_cd4, f150 is ford_p5, pacifica is
/// fca_ru, the test-only test_wk2 is fca_wk2. nullopt for any other plugin.
std::optional<Platform> platformForPlugin(const std::string& filename);

/// How a brake setpoint is expressed. Which forms a platform reads is in PlatformCodecs.
enum class BrakeForm {
  kPedal,     ///< pedal position, fraction of travel 0..1
  kFraction,  ///< fraction 0..1 of the platform's full braking (torque or deceleration)
  kTorque,    ///< N·m
  kDecel,     ///< m/s^2
};
const char* brakeFormName(BrakeForm form);

/// One decoded field for the decode tool.
struct DecodedField {
  std::string name;
  std::string value;
  std::string unit;  ///< "" for flags, codes and fractions
};
struct DecodedFrame {
  std::string name;  ///< message name, "unknown id" when the platform has no such frame
  bool known = false;
  std::string note;  ///< remark about the frame on this platform, usually empty
  std::vector<DecodedField> fields;
};

struct PlatformCodecs {
  Platform platform;
  /// brake_forms[int(BrakeForm)]: the platform reads this form of brake command.
  bool brake_forms[4];

  // Command frames as a DBW driver sends them: standard id, DLC 8, header left default.
  can_msgs::msg::Frame (*brake)(BrakeForm form, double value, bool enable);
  can_msgs::msg::Frame (*throttle)(bool pedal_form, double value, bool enable);
  can_msgs::msg::Frame (*steering)(double angle_rad, double rate_radps, bool enable);
  can_msgs::msg::Frame (*gear)(int gear_code);
  can_msgs::msg::Frame (*turn_signal)(int code);

  /// Describes one data frame of the dialect (the Kiv frames included).
  DecodedFrame (*describe)(uint32_t id, const uint8_t data[8]);

  /// Gear state of a gear report frame, steering wheel angle (rad) of a steering report;
  /// nullopt for any other frame.
  std::optional<int> (*gear_state)(const can_msgs::msg::Frame& frame);
  std::optional<double> (*steering_angle)(const can_msgs::msg::Frame& frame);
};

/// The platform's table, or nullptr while its codecs do not exist.
const PlatformCodecs* codecsFor(Platform platform);

// Kiv frames are the same on every platform.

/// Command frame 0x76: linear and yaw values in the units their mode bits select, rounded to
/// the nearest count and clamped to int16.
can_msgs::msg::Frame kivCmdFrame(const gazebo::MsgKivCmd& cmd);
/// Configuration frame 0x77: each limit rounded to the nearest count and clamped to 0..255.
can_msgs::msg::Frame kivCfgFrame(const gazebo::MsgKivCfg& cfg);
/// Fields of the Kiv frames 0x76, 0x77 and 0x78 (for every platform).
DecodedFrame describeKivFrame(uint32_t id, const uint8_t data[8]);

/// Gear code as a word: "none", "PARK", "REVERSE", "NEUTRAL", "DRIVE", "LOW", else the number.
std::string gearName(int code);

}  // namespace io
}  // namespace dbwsim

#endif  // DBWSIM_SIM_IO_PLATFORM_HH_
