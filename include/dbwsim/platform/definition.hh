#ifndef DBWSIM_PLATFORM_DEFINITION_HH_
#define DBWSIM_PLATFORM_DEFINITION_HH_

// A DBW platform as one plain record: everything that sets one platform apart from another.
// Each platform states its record once, in include/dbwsim/platforms/<name>.hh; the platform
// plugin's behaviour (src/platform/shared_platform.hh), the frame describer, the host's
// registry and command encoders, the DBC writer and `dbwsim test`'s field names are derived
// from it (docs/design.md lists what derives from what).

#include <cstdint>

#include "dbwsim/can/frame_table.hh"
#include "dbwsim/kiv/kiv_params.hh"
#include "dbwsim/platform/brake.hh"
#include "dbwsim/platform/pedal_tables.hh"

namespace dbwsim {

/// The CAN dialects. The FCA dialect is the Ford one with its own pedal tables and a few layout
/// differences, all stated in the platform definitions.
enum class Dialect { kFord, kFca };

/// Which reports a platform sends besides the ones every platform sends (gear 20 Hz; Kiv,
/// throttle, brake, steering, brake information and Misc1 50 Hz; wheel speeds 100 Hz; versions
/// 10 Hz), and the layout choices of the shared ones.
struct Reports {
  /// The 1 Hz GpsPositionReport, GpsAuxReport and GpsHeadingReport.
  bool position_frames;
  /// The 100 Hz AccelReport and GyroReport.
  bool inertial_frames;
  /// After a Kiv command time-out the Kiv report goes out on one call in ten (else on every).
  bool kiv_report_decimated;
  /// SteeringReport speed is a signed 16-bit field saturated at 32767 counts (FCA), else an
  /// unsigned one keeping the low 16 bits of its count (Ford).
  bool signed_steering_speed;
  /// DLC of Misc1Report.
  uint8_t misc1_dlc;
};

/// The base's vehicle data that the Kiv parameter record does not hold.
struct BaseVehicleData {
  double track_width;  ///< m
  double brake_pedal_min, brake_pedal_max;
  double throttle_pedal_min, throttle_pedal_max;
};

struct PlatformDefinition {
  const char* name;  ///< as on the command line and in file names: "ford_cd4"
  Dialect dialect;
  /// Platform number in VersionReport byte 1 (orvane_dbw_common::Platform); -1 announces none.
  int32_t version_platform;
  const PedalTables* pedals;
  BrakeMeaning brake;
  /// SteeringCmd bit 17 is a clear request (else not read).
  bool steering_clear_bit;
  Reports reports;
  /// The Kiv controller's parameters, with the vehicle data the platform gives its base.
  const kiv_params::PlatformParams* kiv;
  BaseVehicleData base;
  /// Every command and report frame the platform speaks, in identifier order, the Kiv frames
  /// included: the DBC file, the describer and the recorder's field names come from these.
  can::Span<can::FrameSpec> frames;
  /// Frames of the dialect this platform does not send; described with a note.
  can::Span<can::FrameSpec> frames_not_sent;

  /// What full braking is measured in, kTorque or kDecel: the base of a kFraction brake command
  /// and the form of the Kiv controller's brake output.
  constexpr BrakeForm fullBrake() const { return kiv->brake_form; }
};

}  // namespace dbwsim

#endif  // DBWSIM_PLATFORM_DEFINITION_HH_
