#ifndef DBWSIM_SIM_IO_PLATFORM_HH_
#define DBWSIM_SIM_IO_PLATFORM_HH_

// The host's registry of vehicles, and the command encoders, frame describer and report readers
// of every platform, derived from the platform's definition (dbwsim/platform_registry.hh). Adding a
// vehicle means adding its line to kVehicles; a platform needs nothing here.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <can_msgs/msg/frame.hpp>

#include "dbwsim/can/frame_text.hh"
#include "dbwsim/kiv/kiv_frames.hh"
#include "dbwsim/kiv/kiv_params.hh"
#include "dbwsim/platform/brake.hh"
#include "dbwsim/platform_registry.hh"

namespace dbwsim {
namespace io {

/// A kind of vehicle the host can simulate (a loaded one is a host::Vehicle).
struct VehicleEntry {
  const char* name;  ///< model folder under models/ and short name ("mkz")
  Platform platform;
  const char* plugin;  ///< plugin library without "lib" and ".so" ("dbwsim_mkz")
  /// The vehicle data its platform's Kiv controller works with (the model's mass, wheel
  /// radius and wheelbase must agree with it): its platform definition's.
  const kiv_params::PlatformParams& params() const { return *definitionOf(platform).kiv; }
};

/// Every vehicle, in the order of the signals CSV.
extern const std::vector<VehicleEntry> kVehicles;

/// The vehicle of a plugin library from its file name ("libdbwsim_mkz.so", "dbwsim_f150", a
/// full path ...); nullptr for any other plugin.
const VehicleEntry* vehicleForPlugin(const std::string& filename);

/// The platform of a vehicle plugin library (see vehicleForPlugin); nullopt for any other.
std::optional<Platform> platformForPlugin(const std::string& filename);

/// One decoded field for the decode tool.
using DecodedField = dbwsim::can::Field;
using DecodedFrame = dbwsim::can::FrameDescription;

/// A platform's codecs for the host, all derived from its definition.
struct PlatformCodecs {
  Platform platform;
  const PlatformDefinition* def;
  /// Every command and report frame the platform speaks (its definition's), for its DBC file.
  dbwsim::can::Span<dbwsim::can::FrameSpec> frames;

  // Command frames as a DBW driver sends them: standard id, DLC 8, header left default.

  /// A brake command of the given form, with the command type the platform reads it under. On
  /// a platform that reads pedal positions but no fraction, a fraction of its full brake
  /// torque is sent as the pedal position that gives that torque through its brake table.
  can_msgs::msg::Frame brake(BrakeForm form, double value, bool enable) const;
  /// Whether brake() can send this form: one the platform reads, or a fraction it is sent as a
  /// pedal position (see brake()).
  bool sends_brake(BrakeForm form) const;
  can_msgs::msg::Frame throttle(bool pedal_form, double value, bool enable) const;
  can_msgs::msg::Frame steering(double angle_rad, double rate_radps, bool enable) const;
  can_msgs::msg::Frame gear(int gear_code) const;
  can_msgs::msg::Frame turn_signal(int code) const;

  /// Describes one data frame of the platform (the Kiv frames included).
  DecodedFrame describe(uint32_t id, const uint8_t data[8]) const;

  /// Gear state of a gear report frame, steering wheel angle (rad) of a steering report;
  /// nullopt for any other frame.
  std::optional<int> gear_state(const can_msgs::msg::Frame& frame) const;
  std::optional<double> steering_angle(const can_msgs::msg::Frame& frame) const;
};

/// The platform's codecs.
const PlatformCodecs* codecsFor(Platform platform);

/// The codecs of a platform named on the command line of `dbwsim COMMAND`; nullptr with one
/// message on `err` for an unknown platform.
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
