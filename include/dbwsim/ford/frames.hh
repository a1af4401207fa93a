#ifndef DBWSIM_FORD_FRAMES_HH_
#define DBWSIM_FORD_FRAMES_HH_

// Ford DBW CAN frames (CD4 and P5 share one layout).
//
// Records hold the values as they travel on the wire: raw counts for scaled fields, with the
// field's signedness, and plain bools for single bits. Encoders write all eight data bytes
// (every bit that is not a field of the frame is zero) and keep the low bits of each field's
// width, so a signed value out of the field's range wraps into it as its two's complement;
// the exceptions are SteeringReport's angle_cmd and BrakeInfoReport's brake_torque,
// brake_torque_copy and wheel_torque, which saturate at the ends of their range.
// Decoders read the fixed eight bytes whatever the DLC, ignore bits that are not fields, and
// sign-extend signed fields from their width. Neither allocates nor throws.
//
// The *Counts helpers turn a physical value into the counts a report field carries, with the
// exact precision, truncation toward zero and saturation the platform uses when it publishes;
// the *FromCounts helpers go the other way for tools and tests.

#include <cstdint>

namespace dbwsim {
namespace ford {

// ---------------------------------------------------------------------------------------------
// Identifiers. The Kiv controller frames 0x076..0x078 share this id space but have their own
// codecs.

constexpr uint32_t kIdBrakeCmd = 0x060;
constexpr uint32_t kIdBrakeReport = 0x061;
constexpr uint32_t kIdThrottleCmd = 0x062;
constexpr uint32_t kIdThrottleReport = 0x063;
constexpr uint32_t kIdSteeringCmd = 0x064;
constexpr uint32_t kIdSteeringReport = 0x065;
constexpr uint32_t kIdGearCmd = 0x066;
constexpr uint32_t kIdGearReport = 0x067;
constexpr uint32_t kIdMiscCmd = 0x068;
constexpr uint32_t kIdMisc1Report = 0x069;
constexpr uint32_t kIdWheelSpeedReport = 0x06A;
constexpr uint32_t kIdAccelReport = 0x06B;
constexpr uint32_t kIdGyroReport = 0x06C;
constexpr uint32_t kIdGpsPositionReport = 0x06D;
constexpr uint32_t kIdGpsAuxReport = 0x06E;
constexpr uint32_t kIdGpsHeadingReport = 0x06F;
constexpr uint32_t kIdBrakeInfoReport = 0x074;
constexpr uint32_t kIdVersionReport = 0x07F;

// `cmd_type` values of BrakeCmd. Which of them command anything depends on the platform:
// CD4 reads 1 (pedal), 2 (fraction of full torque), 3 and 4 (torque); P5 reads 2 (fraction of
// the vehicle's maximum deceleration) and 6 (deceleration).
constexpr uint8_t kBrakeCmdTypePedal = 1;
constexpr uint8_t kBrakeCmdTypeFraction = 2;
constexpr uint8_t kBrakeCmdTypeTorque = 3;
constexpr uint8_t kBrakeCmdTypeTorqueAlt = 4;
constexpr uint8_t kBrakeCmdTypeDecel = 6;

// `cmd_type` values of ThrottleCmd.
constexpr uint8_t kThrottleCmdTypePedal = 1;
constexpr uint8_t kThrottleCmdTypeFraction = 2;

// ---------------------------------------------------------------------------------------------
// Command frames (received by the platforms; encoded by drivers and tests). kDlc is the length
// our encoders send; receivers never check it.

/// 0x060. Bits 0-15 cmd_value, 20-23 cmd_type, 24 enable, 25 clear, 26 ignore.
struct BrakeCmd {
  static constexpr uint32_t kId = kIdBrakeCmd;
  static constexpr uint8_t kDlc = 8;
  uint16_t cmd_value = 0;
  uint8_t cmd_type = 0;  ///< 4 bits
  bool enable = false;
  bool clear = false;
  bool ignore = false;
};

/// 0x062. Same layout as BrakeCmd; type 1 = pedal position, 2 = throttle fraction.
struct ThrottleCmd {
  static constexpr uint32_t kId = kIdThrottleCmd;
  static constexpr uint8_t kDlc = 8;
  uint16_t cmd_value = 0;
  uint8_t cmd_type = 0;  ///< 4 bits
  bool enable = false;
  bool clear = false;
  bool ignore = false;
};

/// 0x064. Bits 0-15 angle_cmd (0.1 deg), 16 enable, 17 clear, 18 ignore, 24-31 angle_velocity
/// (2 deg/s).
struct SteeringCmd {
  static constexpr uint32_t kId = kIdSteeringCmd;
  static constexpr uint8_t kDlc = 8;
  int16_t angle_cmd = 0;
  bool enable = false;
  bool clear = false;
  bool ignore = false;
  uint8_t angle_velocity = 0;
};

/// 0x066. Bits 0-2 gear_cmd.
struct GearCmd {
  static constexpr uint32_t kId = kIdGearCmd;
  static constexpr uint8_t kDlc = 8;
  uint8_t gear_cmd =
      0;  ///< 3 bits, gear codes 0 none, 1 PARK, 2 REVERSE, 3 NEUTRAL, 4 DRIVE, 5 LOW
};

/// 0x068. Bits 0-1 turn_signal_cmd.
struct MiscCmd {
  static constexpr uint32_t kId = kIdMiscCmd;
  static constexpr uint8_t kDlc = 8;
  uint8_t turn_signal_cmd = 0;  ///< 2 bits
};

BrakeCmd decodeBrakeCmd(const uint8_t data[8]);
void encodeBrakeCmd(const BrakeCmd& msg, uint8_t data[8]);
ThrottleCmd decodeThrottleCmd(const uint8_t data[8]);
void encodeThrottleCmd(const ThrottleCmd& msg, uint8_t data[8]);
SteeringCmd decodeSteeringCmd(const uint8_t data[8]);
void encodeSteeringCmd(const SteeringCmd& msg, uint8_t data[8]);
GearCmd decodeGearCmd(const uint8_t data[8]);
void encodeGearCmd(const GearCmd& msg, uint8_t data[8]);
MiscCmd decodeMiscCmd(const uint8_t data[8]);
void encodeMiscCmd(const MiscCmd& msg, uint8_t data[8]);

// ---------------------------------------------------------------------------------------------
// Report frames (published by the platforms).

/// 0x061. Pedal fields in saturate16(pedal x 65535) counts; boo_output at bit 50 (CD4 only);
/// enabled 56, override 57, timeout 63.
struct BrakeReport {
  static constexpr uint32_t kId = kIdBrakeReport;
  static constexpr uint8_t kDlc = 8;
  uint16_t pedal_input = 0;
  uint16_t pedal_cmd = 0;
  uint16_t pedal_output = 0;
  bool boo_output = false;
  bool enabled = false;
  bool override = false;
  bool timeout = false;
};

/// 0x063. As BrakeReport without the brake-on-off bit.
struct ThrottleReport {
  static constexpr uint32_t kId = kIdThrottleReport;
  static constexpr uint8_t kDlc = 8;
  uint16_t pedal_input = 0;
  uint16_t pedal_cmd = 0;
  uint16_t pedal_output = 0;
  bool enabled = false;
  bool override = false;
  bool timeout = false;
};

/// 0x065. angle s16 and angle_cmd s15 (bits 16-30) in 0.1 deg; speed u16 in 0.01 km/h at
/// bits 32-47; enabled 56, override 57, timeout 63.
struct SteeringReport {
  static constexpr uint32_t kId = kIdSteeringReport;
  static constexpr uint8_t kDlc = 8;
  int16_t angle = 0;
  int16_t angle_cmd = 0;  ///< 15 bits on the wire, saturated to -16384..16383
  uint16_t speed = 0;
  bool enabled = false;
  bool override = false;
  bool timeout = false;
};

/// 0x067, DLC 2. Bits 0-2 state, 3 reject, 4-6 cmd.
struct GearReport {
  static constexpr uint32_t kId = kIdGearReport;
  static constexpr uint8_t kDlc = 2;
  uint8_t state = 0;  ///< 3 bits
  bool reject = false;
  uint8_t cmd = 0;  ///< 3 bits
};

/// 0x069. Bits 0-1 turn_signal.
struct Misc1Report {
  static constexpr uint32_t kId = kIdMisc1Report;
  static constexpr uint8_t kDlc = 8;
  uint8_t turn_signal = 0;  ///< 2 bits
};

/// 0x06A. Four s16 wheel speeds in 0.01 rad/s.
struct WheelSpeedReport {
  static constexpr uint32_t kId = kIdWheelSpeedReport;
  static constexpr uint8_t kDlc = 8;
  int16_t front_left = 0;
  int16_t front_right = 0;
  int16_t rear_left = 0;
  int16_t rear_right = 0;
};

/// 0x06B, DLC 6. Three s16 accelerations in 0.01 m/s^2: lateral positive to the left,
/// longitudinal positive forward, vertical positive downward (+981 standing level). The vehicle
/// sends its inertial y and z with the sign inverted (see the *Counts helpers).
struct AccelReport {
  static constexpr uint32_t kId = kIdAccelReport;
  static constexpr uint8_t kDlc = 6;
  int16_t lateral = 0;
  int16_t longitudinal = 0;
  int16_t vertical = 0;
};

/// 0x06C, DLC 4. Two s16 rates in 0.0002 rad/s.
struct GyroReport {
  static constexpr uint32_t kId = kIdGyroReport;
  static constexpr uint8_t kDlc = 4;
  int16_t roll_rate = 0;
  int16_t yaw_rate = 0;
};

/// 0x06D (CD4 only). latitude s31 at bits 0-30 with its flag at 31; longitude s31 at 32-62
/// with its flag at 63. 1/3,000,000 degree per count. The platform always sets both flags.
struct GpsPositionReport {
  static constexpr uint32_t kId = kIdGpsPositionReport;
  static constexpr uint8_t kDlc = 8;
  int32_t latitude = 0;  ///< 31 bits on the wire
  bool latitude_flag = true;
  int32_t longitude = 0;  ///< 31 bits on the wire
  bool longitude_flag = true;
};

/// 0x06E (CD4 only). All eight bytes zero.
struct GpsAuxReport {
  static constexpr uint32_t kId = kIdGpsAuxReport;
  static constexpr uint8_t kDlc = 8;
};

/// 0x06F (CD4 only). heading u16 at bits 16-31 in 0.01 deg; speed s8 at bits 32-39 in
/// 0.447 m/s (about 1 mph).
struct GpsHeadingReport {
  static constexpr uint32_t kId = kIdGpsHeadingReport;
  static constexpr uint8_t kDlc = 8;
  uint16_t heading = 0;
  int8_t speed = 0;
};

/// 0x074. brake_torque u12 (bits 0-11) and its copy (16-27) in 4 N·m; stationary at 15;
/// wheel_torque s14 (32-45) in 4 N·m; longitudinal_accel s10 (48-57) in 0.035 m/s^2. The last
/// two are CD4 only (0 on P5).
struct BrakeInfoReport {
  static constexpr uint32_t kId = kIdBrakeInfoReport;
  static constexpr uint8_t kDlc = 8;
  uint16_t brake_torque = 0;  ///< 12 bits, saturated to 0..4095
  bool stationary = false;
  uint16_t brake_torque_copy = 0;  ///< 12 bits, saturated; the platform sends brake_torque again
  int16_t wheel_torque = 0;        ///< 14 bits, saturated to -8192..8191
  int16_t longitudinal_accel = 0;  ///< 10 bits, -512..511 after decoding
};

/// 0x07F. Firmware version of one module of one platform.
struct VersionReport {
  static constexpr uint32_t kId = kIdVersionReport;
  static constexpr uint8_t kDlc = 8;
  uint8_t module = 0;
  uint8_t platform = 0;
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t build = 0;
};

BrakeReport decodeBrakeReport(const uint8_t data[8]);
void encodeBrakeReport(const BrakeReport& msg, uint8_t data[8]);
ThrottleReport decodeThrottleReport(const uint8_t data[8]);
void encodeThrottleReport(const ThrottleReport& msg, uint8_t data[8]);
SteeringReport decodeSteeringReport(const uint8_t data[8]);
void encodeSteeringReport(const SteeringReport& msg, uint8_t data[8]);
GearReport decodeGearReport(const uint8_t data[8]);
void encodeGearReport(const GearReport& msg, uint8_t data[8]);
Misc1Report decodeMisc1Report(const uint8_t data[8]);
void encodeMisc1Report(const Misc1Report& msg, uint8_t data[8]);
WheelSpeedReport decodeWheelSpeedReport(const uint8_t data[8]);
void encodeWheelSpeedReport(const WheelSpeedReport& msg, uint8_t data[8]);
AccelReport decodeAccelReport(const uint8_t data[8]);
void encodeAccelReport(const AccelReport& msg, uint8_t data[8]);
GyroReport decodeGyroReport(const uint8_t data[8]);
void encodeGyroReport(const GyroReport& msg, uint8_t data[8]);
GpsPositionReport decodeGpsPositionReport(const uint8_t data[8]);
void encodeGpsPositionReport(const GpsPositionReport& msg, uint8_t data[8]);
GpsAuxReport decodeGpsAuxReport(const uint8_t data[8]);
void encodeGpsAuxReport(const GpsAuxReport& msg, uint8_t data[8]);
GpsHeadingReport decodeGpsHeadingReport(const uint8_t data[8]);
void encodeGpsHeadingReport(const GpsHeadingReport& msg, uint8_t data[8]);
BrakeInfoReport decodeBrakeInfoReport(const uint8_t data[8]);
void encodeBrakeInfoReport(const BrakeInfoReport& msg, uint8_t data[8]);
VersionReport decodeVersionReport(const uint8_t data[8]);
void encodeVersionReport(const VersionReport& msg, uint8_t data[8]);

// ---------------------------------------------------------------------------------------------
// Physical value -> report counts, exactly as published. "float" means the product or quotient
// is formed in single precision from the value narrowed to float; "double" in double
// precision. Truncation is toward zero; the result keeps the low bits of its type (a value
// that is not finite or beyond +-2^63 counts gives 0). Narrower fields keep the low bits of
// these results when encoded.

/// Pedal fields of BrakeReport and ThrottleReport: p x 65535 (float); >= 65535 gives 65535,
/// <= 0 (or NaN) gives 0.
uint16_t pedalCounts(float pedal);
/// SteeringReport angle and angle_cmd: rad / 0.0017453292 (float).
int16_t steeringAngleCounts(double angle_rad);
/// SteeringReport speed: m/s / 0.0027777778 (float).
uint16_t steeringSpeedCounts(double speed_mps);
/// WheelSpeedReport: rad/s x 100 (float).
int16_t wheelSpeedCounts(double speed_radps);
/// AccelReport: -100 x lateral, 100 x longitudinal, -100 x vertical acceleration (double).
int16_t accelLateralCounts(double accel_mps2);
int16_t accelLongitudinalCounts(double accel_mps2);
int16_t accelVerticalCounts(double accel_mps2);
/// GyroReport: 5000 x rate (double).
int16_t gyroRateCounts(double rate_radps);
/// GpsPositionReport latitude and longitude: deg / 3.3333333249174757e-7 (double).
int32_t gpsCoordinateCounts(double deg);
/// GpsHeadingReport heading: rad x 5729.578125 (double).
uint16_t gpsHeadingCounts(double heading_rad);
/// GpsHeadingReport speed: m/s / 0.44699999690055847 (double).
int8_t gpsSpeedCounts(double speed_mps);
/// BrakeInfoReport brake_torque, brake_torque_copy and wheel_torque: N·m x 0.25 (float).
int16_t brakeInfoTorqueCounts(double torque_nm);
/// BrakeInfoReport longitudinal_accel: m/s^2 / 0.035 (float).
int16_t brakeInfoAccelCounts(double accel_mps2);

// Report counts -> physical value (double precision).
double pedalFromCounts(uint16_t counts);
double steeringAngleFromCounts(int32_t counts);   ///< rad
double steeringSpeedFromCounts(uint16_t counts);  ///< m/s
double wheelSpeedFromCounts(int16_t counts);      ///< rad/s
/// AccelReport fields as a receiver reads them, 0.01 m/s^2 per count (no sign restored).
double accelLateralFromCounts(int16_t counts);  ///< m/s^2
double accelLongitudinalFromCounts(int16_t counts);
double accelVerticalFromCounts(int16_t counts);
double gyroRateFromCounts(int16_t counts);         ///< rad/s
double gpsCoordinateFromCounts(int32_t counts);    ///< deg
double gpsHeadingFromCounts(uint16_t counts);      ///< rad
double gpsSpeedFromCounts(int8_t counts);          ///< m/s
double brakeInfoTorqueFromCounts(int32_t counts);  ///< N·m
double brakeInfoAccelFromCounts(int32_t counts);   ///< m/s^2

// ---------------------------------------------------------------------------------------------
// Command fields <-> physical values. The receiving direction is single precision, as the
// platforms decode; the sending direction (for drivers) rounds to the nearest count and clamps
// to the field's range.

/// cmd_value / 65535 (float): pedal position or throttle/brake fraction.
float cmdValueFraction(uint16_t cmd_value);
/// angle_cmd / 572.9578 (float), steering wheel angle in rad.
float steeringCmdAngle(int16_t angle_cmd);
/// angle_velocity / 28.64789 (float), steering wheel rate limit in rad/s.
float steeringCmdRate(uint8_t angle_velocity);

uint16_t cmdValueFromFraction(double fraction);
int16_t steeringCmdAngleCounts(double angle_rad);
uint8_t steeringCmdRateCounts(double rate_radps);

}  // namespace ford
}  // namespace dbwsim

#endif  // DBWSIM_FORD_FRAMES_HH_
