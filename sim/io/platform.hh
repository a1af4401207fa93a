#ifndef DBWSIM_SIM_IO_PLATFORM_HH_
#define DBWSIM_SIM_IO_PLATFORM_HH_

// The host's registry of platforms and vehicles. Each platform has one table with the
// command encoders a DBW driver needs, the frame describer of the decode tool, the two report
// fields the recorder follows (gear state and steering wheel angle) and the frame tables its
// DBC file is written from; each vehicle names its platform, plugin library and model. The
// entries call the platforms' own codecs; a platform whose codecs do not exist yet has no
// table. Adding a platform or a vehicle means adding its entry here.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <can_msgs/msg/frame.hpp>

#include "dbwsim/Platforms.hh"
#include "dbwsim/can/FrameText.hh"
#include "dbwsim/kiv/KivFrames.hh"
#include "dbwsim/kiv/KivParams.hh"

namespace dbwsim {
namespace io {

using dbwsim::Platform;
using dbwsim::platformFromName;
using dbwsim::platformName;

/// A vehicle the host can simulate.
struct Vehicle {
  const char* name;  ///< model folder under models/ and short name ("mkz")
  Platform platform;
  const char* plugin;  ///< plugin library without "lib" and ".so" ("dbwsim_mkz")
  /// The vehicle data its platform's Kiv controller works with (the model's mass, wheel
  /// radius and wheelbase must agree with it).
  const dbwsim::kiv_params::PlatformParams* params;
};

/// Every vehicle, in the order of the signals CSV.
extern const std::vector<Vehicle> kVehicles;

/// The vehicle of a plugin library from its file name ("libdbwsim_mkz.so", "dbwsim_f150", a
/// full path ...); nullptr for any other plugin.
const Vehicle* vehicleForPlugin(const std::string& filename);

/// The platform of a vehicle plugin library (see vehicleForPlugin); nullopt for any other.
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
using DecodedField = dbwsim::can::Field;
using DecodedFrame = dbwsim::can::FrameDescription;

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

  /// Every command and report frame the platform speaks, for its DBC file.
  dbwsim::can::Span<dbwsim::can::FrameSpec> frames;
};

/// The platform's table, or nullptr while its codecs do not exist.
const PlatformCodecs* codecsFor(Platform platform);

/// The table of a platform named on the command line of `dbwsim COMMAND`; nullptr with one
/// message on `err` for an unknown platform or one whose codecs do not exist yet.
const PlatformCodecs* codecsForCommand(const std::string& command, const std::string& name,
                                       std::ostream& err);

// Kiv frames are the same on every platform.

/// Command frame 0x76: linear and yaw values in the units their mode bits select, rounded to
/// the nearest count and clamped to int16.
can_msgs::msg::Frame kivCmdFrame(const gazebo::MsgKivCmd& cmd);
/// Configuration frame 0x77: each limit rounded to the nearest count and clamped to 0..255.
can_msgs::msg::Frame kivCfgFrame(const gazebo::MsgKivCfg& cfg);

/// Gear code as a word: "none", "PARK", "REVERSE", "NEUTRAL", "DRIVE", "LOW", else the number.
std::string gearName(int code);

}  // namespace io
}  // namespace dbwsim

#endif  // DBWSIM_SIM_IO_PLATFORM_HH_
