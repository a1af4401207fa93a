/*
 * Converts between the simulator's message structs and 8-byte CAN payloads, and between physical
 * values and the integer counts those payloads carry. Each decode/encode pair passes its struct
 * and buffer to the generic can::decode/can::encode templates along with the matching tables::
 * descriptor, which supplies the field layout. The physical-to-count helpers cut toward zero
 * through truncate and then keep only the low bits through low16 or low32, so out-of-range values
 * wrap. The command-field helpers instead round and saturate through roundClamp. The *FromCounts
 * and command-field readers apply the reverse scale factors to decoded fields.
 */
#include "dbwsim/ford/frames.hh"

#include "dbwsim/ford/frame_tables.hh"

#include <cmath>
#include <cstddef>
#include <limits>

namespace dbwsim {
namespace ford {

namespace {

// Truncation toward zero into a 64-bit integer. Values that are not finite or do not fit give
// the integer whose low 63 bits are zero, so every narrower field receives 0.
int64_t truncate(double x) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // Written as a negated range test so that NaN, for which both comparisons are false, takes this
  // branch. Infinities and any magnitude of 2^63 or more take it too.
  if (!(x > -kLimit && x < kLimit)) return std::numeric_limits<int64_t>::min();
  // In range, the cast drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
  return static_cast<int64_t>(x);
}

int16_t low16(int64_t v) {
  // Keeps the low 16 bits and reads them as signed, so out-of-range counts wrap instead of
  // saturating: 40000 becomes -25536 and 70000 becomes 4464.
  return static_cast<int16_t>(static_cast<uint16_t>(v));
}
int32_t low32(int64_t v) {
  // Same wrap at 32 bits: 2^31 becomes -2^31.
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

int64_t roundClamp(double x, int64_t lo, int64_t hi) {
  // NaN maps to 0 rather than to either bound.
  if (std::isnan(x)) return 0;
  // std::round sends halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
  const double r = std::round(x);
  // Bounds are compared as doubles before any integer cast, so huge or infinite inputs saturate to
  // lo or hi instead of overflowing the cast.
  if (r <= static_cast<double>(lo)) return lo;
  if (r >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(r);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Frame codecs, derived from the tables (the brake command reads the same on both platforms;
// only the meaning of its value differs).

BrakeCmd decodeBrakeCmd(const uint8_t data[8]) {
  // Field positions come from the tables::kBrakeCmd descriptor given to the generic codec. Every
  // pair below differs only in its descriptor and struct type.
  return can::decode<tables::kBrakeCmd>(data);
}
void encodeBrakeCmd(const BrakeCmd& m, uint8_t data[8]) {
  can::encode<tables::kBrakeCmd>(m, data);
}

ThrottleCmd decodeThrottleCmd(const uint8_t data[8]) {
  return can::decode<tables::kThrottleCmd>(data);
}
void encodeThrottleCmd(const ThrottleCmd& m, uint8_t data[8]) {
  can::encode<tables::kThrottleCmd>(m, data);
}

SteeringCmd decodeSteeringCmd(const uint8_t data[8]) {
  return can::decode<tables::kSteeringCmd>(data);
}
void encodeSteeringCmd(const SteeringCmd& m, uint8_t data[8]) {
  can::encode<tables::kSteeringCmd>(m, data);
}

GearCmd decodeGearCmd(const uint8_t data[8]) {
  return can::decode<tables::kGearCmd>(data);
}
void encodeGearCmd(const GearCmd& m, uint8_t data[8]) {
  can::encode<tables::kGearCmd>(m, data);
}

MiscCmd decodeMiscCmd(const uint8_t data[8]) {
  return can::decode<tables::kMiscCmd>(data);
}
void encodeMiscCmd(const MiscCmd& m, uint8_t data[8]) {
  can::encode<tables::kMiscCmd>(m, data);
}

BrakeReport decodeBrakeReport(const uint8_t data[8]) {
  return can::decode<tables::kBrakeReport>(data);
}
void encodeBrakeReport(const BrakeReport& m, uint8_t data[8]) {
  can::encode<tables::kBrakeReport>(m, data);
}

ThrottleReport decodeThrottleReport(const uint8_t data[8]) {
  return can::decode<tables::kThrottleReport>(data);
}
void encodeThrottleReport(const ThrottleReport& m, uint8_t data[8]) {
  can::encode<tables::kThrottleReport>(m, data);
}

SteeringReport decodeSteeringReport(const uint8_t data[8]) {
  return can::decode<tables::kSteeringReport>(data);
}
void encodeSteeringReport(const SteeringReport& m, uint8_t data[8]) {
  can::encode<tables::kSteeringReport>(m, data);
}

GearReport decodeGearReport(const uint8_t data[8]) {
  return can::decode<tables::kGearReport>(data);
}
void encodeGearReport(const GearReport& m, uint8_t data[8]) {
  can::encode<tables::kGearReport>(m, data);
}

Misc1Report decodeMisc1Report(const uint8_t data[8]) {
  return can::decode<tables::kMisc1Report>(data);
}
void encodeMisc1Report(const Misc1Report& m, uint8_t data[8]) {
  can::encode<tables::kMisc1Report>(m, data);
}

WheelSpeedReport decodeWheelSpeedReport(const uint8_t data[8]) {
  return can::decode<tables::kWheelSpeedReport>(data);
}
void encodeWheelSpeedReport(const WheelSpeedReport& m, uint8_t data[8]) {
  can::encode<tables::kWheelSpeedReport>(m, data);
}

AccelReport decodeAccelReport(const uint8_t data[8]) {
  return can::decode<tables::kAccelReport>(data);
}
void encodeAccelReport(const AccelReport& m, uint8_t data[8]) {
  can::encode<tables::kAccelReport>(m, data);
}

GyroReport decodeGyroReport(const uint8_t data[8]) {
  return can::decode<tables::kGyroReport>(data);
}
void encodeGyroReport(const GyroReport& m, uint8_t data[8]) {
  can::encode<tables::kGyroReport>(m, data);
}

GpsPositionReport decodeGpsPositionReport(const uint8_t data[8]) {
  return can::decode<tables::kGpsPositionReport>(data);
}
void encodeGpsPositionReport(const GpsPositionReport& m, uint8_t data[8]) {
  can::encode<tables::kGpsPositionReport>(m, data);
}

GpsAuxReport decodeGpsAuxReport(const uint8_t data[8]) {
  return can::decode<tables::kGpsAuxReport>(data);
}
void encodeGpsAuxReport(const GpsAuxReport& m, uint8_t data[8]) {
  can::encode<tables::kGpsAuxReport>(m, data);
}

GpsHeadingReport decodeGpsHeadingReport(const uint8_t data[8]) {
  return can::decode<tables::kGpsHeadingReport>(data);
}
void encodeGpsHeadingReport(const GpsHeadingReport& m, uint8_t data[8]) {
  can::encode<tables::kGpsHeadingReport>(m, data);
}

BrakeInfoReport decodeBrakeInfoReport(const uint8_t data[8]) {
  return can::decode<tables::kBrakeInfoReport>(data);
}
void encodeBrakeInfoReport(const BrakeInfoReport& m, uint8_t data[8]) {
  can::encode<tables::kBrakeInfoReport>(m, data);
}

VersionReport decodeVersionReport(const uint8_t data[8]) {
  return can::decode<tables::kVersionReport>(data);
}
void encodeVersionReport(const VersionReport& m, uint8_t data[8]) {
  can::encode<tables::kVersionReport>(m, data);
}

// ---------------------------------------------------------------------------------------------
// Physical value -> report counts

uint16_t pedalCounts(float pedal) {
  // Scales a 0..1 pedal fraction to the full 16-bit range.
  const float x = pedal * 65535.0f;
  // Saturates at the top instead of wrapping, so a pedal of 1.0 or more gives 65535.
  if (x >= 65535.0f) return 65535;
  // Truncates toward zero: 0.5 gives 32767.5, which is reported as 32767.
  if (x > 0.0f) return static_cast<uint16_t>(x);
  // Zero, negative and NaN inputs all land here, since every comparison with NaN is false.
  return 0;
}

int16_t steeringAngleCounts(double angle_rad) {
  // Divides in float, so the angle is rounded to float precision first. For example, 0.1 gives
  // about 57.3, which truncates to 57 counts, and results beyond the int16 range wrap through
  // low16.
  return low16(truncate(static_cast<float>(angle_rad) / 0.0017453292f));
}

uint16_t steeringSpeedCounts(double speed_mps) {
  // Converting to uint16_t keeps the low 16 bits, so a negative count such as -1 becomes 65535.
  return static_cast<uint16_t>(truncate(static_cast<float>(speed_mps) / 0.0027777778f));
}

int16_t wheelSpeedCounts(double speed_radps) {
  // Counts are hundredths of the input: 12.345 gives 1234.
  return low16(truncate(static_cast<float>(speed_radps) * 100.0f));
}

int16_t accelLateralCounts(double accel_mps2) {
  // Counts carry the opposite sign of the input: 0.5 gives -50. The vertical axis does the same,
  // and the longitudinal axis keeps the sign.
  return low16(truncate(-100.0 * accel_mps2));
}
int16_t accelLongitudinalCounts(double accel_mps2) {
  // Computed in double: -0.256 gives -25.6, which truncates to -25.
  return low16(truncate(100.0 * accel_mps2));
}
int16_t accelVerticalCounts(double accel_mps2) {
  return low16(truncate(-100.0 * accel_mps2));
}

int16_t gyroRateCounts(double rate_radps) {
  // An input of 0.1 gives 500 counts; rates above about 6.55 exceed int16 and wrap.
  return low16(truncate(5000.0 * rate_radps));
}

int32_t gpsCoordinateCounts(double deg) {
  // Divides by the table's scale, truncates toward zero, then wraps at 32 bits.
  return low32(truncate(deg / tables::kGpsCoordinateScale));
}

uint16_t gpsHeadingCounts(double heading_rad) {
  // An input of 1.0 gives 5729; negative counts wrap through uint16_t, so -1 becomes 65535.
  return static_cast<uint16_t>(truncate(heading_rad * 5729.578125));
}

int8_t gpsSpeedCounts(double speed_mps) {
  // Keeps the low 8 bits and reads them as signed, so counts from 128 to 255 read back negative.
  return static_cast<int8_t>(static_cast<uint8_t>(truncate(speed_mps / tables::kGpsSpeedScale)));
}

int16_t brakeInfoTorqueCounts(double torque_nm) {
  // Counts are a quarter of the input, truncated: 10 gives 2 and 7 gives 1.
  return low16(truncate(static_cast<float>(torque_nm) * 0.25f));
}

int16_t brakeInfoAccelCounts(double accel_mps2) {
  // An input of 0.1 gives about 2.857, which truncates to 2.
  return low16(truncate(static_cast<float>(accel_mps2) / 0.035f));
}

// ---------------------------------------------------------------------------------------------
// Report counts -> physical value

double pedalFromCounts(uint16_t counts) {
  // The inverse scales cannot recover what truncation dropped, so 32767 gives about 0.49999 rather
  // than 0.5.
  return counts / 65535.0;
}
double steeringAngleFromCounts(int32_t counts) {
  // Accepts int32_t; for example, 57 counts give about 0.0995.
  return counts * 0.0017453292;
}
double steeringSpeedFromCounts(uint16_t counts) {
  return counts * 0.0027777778;
}
double wheelSpeedFromCounts(int16_t counts) {
  return counts * 0.01;
}
double accelLateralFromCounts(int16_t counts) {
  // Applies no sign change, so -50 counts read back as -0.5.
  return counts * 0.01;
}
double accelLongitudinalFromCounts(int16_t counts) {
  return counts * 0.01;
}
double accelVerticalFromCounts(int16_t counts) {
  return counts * 0.01;
}
double gyroRateFromCounts(int16_t counts) {
  return counts * 0.0002;
}
double gpsCoordinateFromCounts(int32_t counts) {
  return counts * tables::kGpsCoordinateScale;
}
double gpsHeadingFromCounts(uint16_t counts) {
  return counts / 5729.578125;
}
double gpsSpeedFromCounts(int8_t counts) {
  return counts * tables::kGpsSpeedScale;
}
double brakeInfoTorqueFromCounts(int32_t counts) {
  // Inverse of the 0.25 factor: 2 counts give 8.
  return counts * 4.0;
}
double brakeInfoAccelFromCounts(int32_t counts) {
  return counts * 0.035;
}

// ---------------------------------------------------------------------------------------------
// Command fields

float cmdValueFraction(uint16_t cmd_value) {
  // Expresses the command value as a fraction of 65535: 32768 gives about 0.500008.
  return static_cast<float>(cmd_value) / 65535.0f;
}

float steeringCmdAngle(int16_t angle_cmd) {
  // Computed in float: 573 counts give about 1.00007.
  return static_cast<float>(angle_cmd) / 572.9578f;
}

float steeringCmdRate(uint8_t angle_velocity) {
  // The largest count, 255, gives about 8.9.
  return static_cast<float>(angle_velocity) / 28.64789f;
}

uint16_t cmdValueFromFraction(double fraction) {
  // Rounds and saturates, unlike the report conversions: 0.5 gives 32767.5, which rounds to 32768;
  // -0.2 gives 0 and 1.5 gives 65535.
  return static_cast<uint16_t>(roundClamp(fraction * 65535.0, 0, 65535));
}

int16_t steeringCmdAngleCounts(double angle_rad) {
  // Saturates to the int16 range: 60 would give 34377.47 and is held at 32767.
  return static_cast<int16_t>(roundClamp(angle_rad * 572.9578, -32768, 32767));
}

uint8_t steeringCmdRateCounts(double rate_radps) {
  // Range is 0..255: a negative rate gives 0, and 10 gives 286.5, which is held at 255.
  return static_cast<uint8_t>(roundClamp(rate_radps * 28.64789, 0, 255));
}

}  // namespace ford
}  // namespace dbwsim
