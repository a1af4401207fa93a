/*
 * Packs and unpacks the ford command and report frames between an 8-byte payload and typed
 * structs, and converts between physical values and the integer counts in those frames. Each
 * payload is read as one little-endian 64-bit word, and the put, bits and signedBits helpers place
 * or extract a field by bit position and width. Report counts are truncated toward zero and wrap
 * to the field width, except where putSaturated clamps them. Command counts are rounded and
 * clamped. Each FromCounts helper multiplies by the same scale, so a count converted back gives
 * its physical value.
 */
#include "dbwsim/ford/Frames.hh"

#include <cmath>
#include <cstddef>
#include <limits>

namespace gazebo {
namespace ford {

namespace {

// Byte 0 holds the lowest 8 bits of the word.
uint64_t load(const uint8_t data[8]) {
  uint64_t w = 0;
  for (std::size_t i = 0; i < 8; ++i) w |= static_cast<uint64_t>(data[i]) << (8 * i);
  return w;
}

void store(uint64_t w, uint8_t data[8]) {
  for (std::size_t i = 0; i < 8; ++i) data[i] = static_cast<uint8_t>(w >> (8 * i));
}

constexpr uint64_t mask(unsigned width) {
  // Width 64 is special-cased because shifting a 64-bit value by 64 is undefined.
  return width >= 64 ? ~0ull : (1ull << width) - 1;
}

uint64_t bits(uint64_t w, unsigned pos, unsigned width) {
  return (w >> pos) & mask(width);
}

bool bit(uint64_t w, unsigned pos) {
  return ((w >> pos) & 1u) != 0;
}

// Sign-extends the low `width` bits of a raw field.
int64_t signedBits(uint64_t w, unsigned pos, unsigned width) {
  uint64_t v = bits(w, pos, width);
  // The field's top bit marks a negative value. With width 15, raw 0x4000 becomes -16384.
  if (v & (1ull << (width - 1))) v |= ~mask(width);
  return static_cast<int64_t>(v);
}

// Places the low `width` bits of v (two's complement for negative values) at `pos`.
uint64_t put(int64_t v, unsigned pos, unsigned width) {
  // Masking keeps only the field's bits, so -1 in a 3-bit field becomes 7.
  return (static_cast<uint64_t>(v) & mask(width)) << pos;
}

// As put(), but a value outside the field's range is sent as the nearest end of the range.
uint64_t putSaturated(int64_t v, unsigned pos, unsigned width, bool is_signed) {
  // For a signed 15-bit field the range is -16384..16383, so 20000 is sent as 16383.
  const int64_t hi = is_signed ? (int64_t{1} << (width - 1)) - 1 : (int64_t{1} << width) - 1;
  const int64_t lo = is_signed ? -(int64_t{1} << (width - 1)) : 0;
  return put(v < lo ? lo : (v > hi ? hi : v), pos, width);
}

uint64_t putBit(bool b, unsigned pos) {
  return b ? (1ull << pos) : 0;
}

// Truncation toward zero into a 64-bit integer. Values that are not finite or do not fit give
// the integer whose low 63 bits are zero, so every narrower field receives 0.
int64_t truncate(double x) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // The negated comparison also catches NaN. INT64_MIN has its low 63 bits zero, so low16 and
  // low32 of it give 0.
  if (!(x > -kLimit && x < kLimit)) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

int16_t low16(int64_t v) {
  // Going through the unsigned type keeps just the low bits, so 40000 becomes -25536.
  return static_cast<int16_t>(static_cast<uint16_t>(v));
}
int32_t low32(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

int64_t roundClamp(double x, int64_t lo, int64_t hi) {
  // NaN gives 0 even when 0 lies outside lo..hi.
  if (std::isnan(x)) return 0;
  // std::round rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
  const double r = std::round(x);
  if (r <= static_cast<double>(lo)) return lo;
  if (r >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(r);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Commands

BrakeCmd decodeBrakeCmd(const uint8_t data[8]) {
  const uint64_t w = load(data);
  BrakeCmd m;
  m.cmd_value = static_cast<uint16_t>(bits(w, 0, 16));
  // Bits 16..19 lie between the value and the type and are neither read nor written.
  m.cmd_type = static_cast<uint8_t>(bits(w, 20, 4));
  m.enable = bit(w, 24);
  m.clear = bit(w, 25);
  m.ignore = bit(w, 26);
  return m;
}

void encodeBrakeCmd(const BrakeCmd& m, uint8_t data[8]) {
  store(put(m.cmd_value, 0, 16) | put(m.cmd_type, 20, 4) | putBit(m.enable, 24) |
            putBit(m.clear, 25) | putBit(m.ignore, 26),
        data);
}

ThrottleCmd decodeThrottleCmd(const uint8_t data[8]) {
  const uint64_t w = load(data);
  ThrottleCmd m;
  m.cmd_value = static_cast<uint16_t>(bits(w, 0, 16));
  m.cmd_type = static_cast<uint8_t>(bits(w, 20, 4));
  m.enable = bit(w, 24);
  m.clear = bit(w, 25);
  m.ignore = bit(w, 26);
  return m;
}

void encodeThrottleCmd(const ThrottleCmd& m, uint8_t data[8]) {
  store(put(m.cmd_value, 0, 16) | put(m.cmd_type, 20, 4) | putBit(m.enable, 24) |
            putBit(m.clear, 25) | putBit(m.ignore, 26),
        data);
}

SteeringCmd decodeSteeringCmd(const uint8_t data[8]) {
  const uint64_t w = load(data);
  SteeringCmd m;
  // The angle is a full 16-bit signed field, followed by flag bits 16..18 and a rate byte at 24.
  m.angle_cmd = static_cast<int16_t>(signedBits(w, 0, 16));
  m.enable = bit(w, 16);
  m.clear = bit(w, 17);
  m.ignore = bit(w, 18);
  m.angle_velocity = static_cast<uint8_t>(bits(w, 24, 8));
  return m;
}

void encodeSteeringCmd(const SteeringCmd& m, uint8_t data[8]) {
  store(put(m.angle_cmd, 0, 16) | putBit(m.enable, 16) | putBit(m.clear, 17) |
            putBit(m.ignore, 18) | put(m.angle_velocity, 24, 8),
        data);
}

GearCmd decodeGearCmd(const uint8_t data[8]) {
  GearCmd m;
  m.gear_cmd = static_cast<uint8_t>(bits(load(data), 0, 3));
  return m;
}

void encodeGearCmd(const GearCmd& m, uint8_t data[8]) {
  store(put(m.gear_cmd, 0, 3), data);
}

MiscCmd decodeMiscCmd(const uint8_t data[8]) {
  MiscCmd m;
  m.turn_signal_cmd = static_cast<uint8_t>(bits(load(data), 0, 2));
  return m;
}

void encodeMiscCmd(const MiscCmd& m, uint8_t data[8]) {
  store(put(m.turn_signal_cmd, 0, 2), data);
}

// ---------------------------------------------------------------------------------------------
// Reports

BrakeReport decodeBrakeReport(const uint8_t data[8]) {
  const uint64_t w = load(data);
  BrakeReport m;
  m.pedal_input = static_cast<uint16_t>(bits(w, 0, 16));
  m.pedal_cmd = static_cast<uint16_t>(bits(w, 16, 16));
  m.pedal_output = static_cast<uint16_t>(bits(w, 32, 16));
  // Between the pedal words and the flags, only bit 50 is used, for brake-on-off.
  m.boo_output = bit(w, 50);
  m.enabled = bit(w, 56);
  m.override = bit(w, 57);
  m.timeout = bit(w, 63);
  return m;
}

void encodeBrakeReport(const BrakeReport& m, uint8_t data[8]) {
  store(put(m.pedal_input, 0, 16) | put(m.pedal_cmd, 16, 16) | put(m.pedal_output, 32, 16) |
            putBit(m.boo_output, 50) | putBit(m.enabled, 56) | putBit(m.override, 57) |
            putBit(m.timeout, 63),
        data);
}

ThrottleReport decodeThrottleReport(const uint8_t data[8]) {
  const uint64_t w = load(data);
  ThrottleReport m;
  m.pedal_input = static_cast<uint16_t>(bits(w, 0, 16));
  m.pedal_cmd = static_cast<uint16_t>(bits(w, 16, 16));
  m.pedal_output = static_cast<uint16_t>(bits(w, 32, 16));
  m.enabled = bit(w, 56);
  m.override = bit(w, 57);
  m.timeout = bit(w, 63);
  return m;
}

void encodeThrottleReport(const ThrottleReport& m, uint8_t data[8]) {
  store(put(m.pedal_input, 0, 16) | put(m.pedal_cmd, 16, 16) | put(m.pedal_output, 32, 16) |
            putBit(m.enabled, 56) | putBit(m.override, 57) | putBit(m.timeout, 63),
        data);
}

SteeringReport decodeSteeringReport(const uint8_t data[8]) {
  const uint64_t w = load(data);
  SteeringReport m;
  m.angle = static_cast<int16_t>(signedBits(w, 0, 16));
  // The command angle is 15 bits wide, and bit 31 is not used.
  m.angle_cmd = static_cast<int16_t>(signedBits(w, 16, 15));
  m.speed = static_cast<uint16_t>(bits(w, 32, 16));
  m.enabled = bit(w, 56);
  m.override = bit(w, 57);
  m.timeout = bit(w, 63);
  return m;
}

void encodeSteeringReport(const SteeringReport& m, uint8_t data[8]) {
  // Only the command angle is saturated. The measured angle is masked to 16 bits.
  store(put(m.angle, 0, 16) | putSaturated(m.angle_cmd, 16, 15, true) | put(m.speed, 32, 16) |
            putBit(m.enabled, 56) | putBit(m.override, 57) | putBit(m.timeout, 63),
        data);
}

GearReport decodeGearReport(const uint8_t data[8]) {
  const uint64_t w = load(data);
  GearReport m;
  m.state = static_cast<uint8_t>(bits(w, 0, 3));
  m.reject = bit(w, 3);
  m.cmd = static_cast<uint8_t>(bits(w, 4, 3));
  return m;
}

void encodeGearReport(const GearReport& m, uint8_t data[8]) {
  store(put(m.state, 0, 3) | putBit(m.reject, 3) | put(m.cmd, 4, 3), data);
}

Misc1Report decodeMisc1Report(const uint8_t data[8]) {
  Misc1Report m;
  m.turn_signal = static_cast<uint8_t>(bits(load(data), 0, 2));
  return m;
}

void encodeMisc1Report(const Misc1Report& m, uint8_t data[8]) {
  store(put(m.turn_signal, 0, 2), data);
}

WheelSpeedReport decodeWheelSpeedReport(const uint8_t data[8]) {
  const uint64_t w = load(data);
  WheelSpeedReport m;
  m.front_left = static_cast<int16_t>(signedBits(w, 0, 16));
  m.front_right = static_cast<int16_t>(signedBits(w, 16, 16));
  m.rear_left = static_cast<int16_t>(signedBits(w, 32, 16));
  m.rear_right = static_cast<int16_t>(signedBits(w, 48, 16));
  return m;
}

void encodeWheelSpeedReport(const WheelSpeedReport& m, uint8_t data[8]) {
  store(put(m.front_left, 0, 16) | put(m.front_right, 16, 16) | put(m.rear_left, 32, 16) |
            put(m.rear_right, 48, 16),
        data);
}

AccelReport decodeAccelReport(const uint8_t data[8]) {
  const uint64_t w = load(data);
  AccelReport m;
  m.lateral = static_cast<int16_t>(signedBits(w, 0, 16));
  m.longitudinal = static_cast<int16_t>(signedBits(w, 16, 16));
  m.vertical = static_cast<int16_t>(signedBits(w, 32, 16));
  return m;
}

void encodeAccelReport(const AccelReport& m, uint8_t data[8]) {
  store(put(m.lateral, 0, 16) | put(m.longitudinal, 16, 16) | put(m.vertical, 32, 16), data);
}

GyroReport decodeGyroReport(const uint8_t data[8]) {
  const uint64_t w = load(data);
  GyroReport m;
  m.roll_rate = static_cast<int16_t>(signedBits(w, 0, 16));
  m.yaw_rate = static_cast<int16_t>(signedBits(w, 16, 16));
  return m;
}

void encodeGyroReport(const GyroReport& m, uint8_t data[8]) {
  store(put(m.roll_rate, 0, 16) | put(m.yaw_rate, 16, 16), data);
}

GpsPositionReport decodeGpsPositionReport(const uint8_t data[8]) {
  const uint64_t w = load(data);
  GpsPositionReport m;
  // Each coordinate is a signed 31-bit field with its valid flag in the bit just above it.
  m.latitude = static_cast<int32_t>(signedBits(w, 0, 31));
  m.latitude_flag = bit(w, 31);
  m.longitude = static_cast<int32_t>(signedBits(w, 32, 31));
  m.longitude_flag = bit(w, 63);
  return m;
}

void encodeGpsPositionReport(const GpsPositionReport& m, uint8_t data[8]) {
  store(put(m.latitude, 0, 31) | putBit(m.latitude_flag, 31) | put(m.longitude, 32, 31) |
            putBit(m.longitude_flag, 63),
        data);
}

// The payload is ignored, because the auxiliary frame carries no fields.
GpsAuxReport decodeGpsAuxReport(const uint8_t[8]) {
  return GpsAuxReport{};
}

void encodeGpsAuxReport(const GpsAuxReport&, uint8_t data[8]) {
  store(0, data);
}

GpsHeadingReport decodeGpsHeadingReport(const uint8_t data[8]) {
  const uint64_t w = load(data);
  GpsHeadingReport m;
  // Heading occupies bits 16..31, and bits 0..15 are not read.
  m.heading = static_cast<uint16_t>(bits(w, 16, 16));
  m.speed = static_cast<int8_t>(signedBits(w, 32, 8));
  return m;
}

void encodeGpsHeadingReport(const GpsHeadingReport& m, uint8_t data[8]) {
  store(put(m.heading, 16, 16) | put(m.speed, 32, 8), data);
}

BrakeInfoReport decodeBrakeInfoReport(const uint8_t data[8]) {
  const uint64_t w = load(data);
  BrakeInfoReport m;
  m.brake_torque = static_cast<uint16_t>(bits(w, 0, 12));
  m.stationary = bit(w, 15);
  m.brake_torque_copy = static_cast<uint16_t>(bits(w, 16, 12));
  // Wheel torque is a signed 14-bit field, and the acceleration is a signed 10-bit field at bit
  // 48.
  m.wheel_torque = static_cast<int16_t>(signedBits(w, 32, 14));
  m.longitudinal_accel = static_cast<int16_t>(signedBits(w, 48, 10));
  return m;
}

void encodeBrakeInfoReport(const BrakeInfoReport& m, uint8_t data[8]) {
  // Both brake-torque fields saturate at 4095 and wheel torque at -8192..8191. An over-range
  // torque therefore reads as full scale, not as a wrapped value.
  store(putSaturated(m.brake_torque, 0, 12, false) | putBit(m.stationary, 15) |
            putSaturated(m.brake_torque_copy, 16, 12, false) |
            putSaturated(m.wheel_torque, 32, 14, true) | put(m.longitudinal_accel, 48, 10),
        data);
}

VersionReport decodeVersionReport(const uint8_t data[8]) {
  const uint64_t w = load(data);
  VersionReport m;
  m.module = static_cast<uint8_t>(bits(w, 0, 8));
  m.platform = static_cast<uint8_t>(bits(w, 8, 8));
  m.major = static_cast<uint16_t>(bits(w, 16, 16));
  m.minor = static_cast<uint16_t>(bits(w, 32, 16));
  m.build = static_cast<uint16_t>(bits(w, 48, 16));
  return m;
}

void encodeVersionReport(const VersionReport& m, uint8_t data[8]) {
  store(put(m.module, 0, 8) | put(m.platform, 8, 8) | put(m.major, 16, 16) | put(m.minor, 32, 16) |
            put(m.build, 48, 16),
        data);
}

// ---------------------------------------------------------------------------------------------
// Physical value -> report counts

uint16_t pedalCounts(float pedal) {
  // A negative or NaN pedal fails both tests and gives 0. For example, 0.5 gives 32767.5, which
  // truncates to 32767.
  const float x = pedal * 65535.0f;
  if (x >= 65535.0f) return 65535;
  if (x > 0.0f) return static_cast<uint16_t>(x);
  return 0;
}

int16_t steeringAngleCounts(double angle_rad) {
  // The division is done in float before truncation, and out-of-range angles wrap through low16.
  return low16(truncate(static_cast<float>(angle_rad) / 0.0017453292f));
}

uint16_t steeringSpeedCounts(double speed_mps) {
  // The result goes straight to uint16, so only the low 16 bits of the truncated value remain.
  return static_cast<uint16_t>(truncate(static_cast<float>(speed_mps) / 0.0027777778f));
}

int16_t wheelSpeedCounts(double speed_radps) {
  // 100 counts per rad/s: 1.234 rad/s gives 123.4, which truncates to 123.
  return low16(truncate(static_cast<float>(speed_radps) * 100.0f));
}

int16_t accelLateralCounts(double accel_mps2) {
  // Lateral and vertical are negated here and negated again in their FromCounts helpers, so a
  // round trip keeps the sign.
  return low16(truncate(-100.0 * accel_mps2));
}
int16_t accelLongitudinalCounts(double accel_mps2) {
  return low16(truncate(100.0 * accel_mps2));
}
int16_t accelVerticalCounts(double accel_mps2) {
  return low16(truncate(-100.0 * accel_mps2));
}

int16_t gyroRateCounts(double rate_radps) {
  // 0.1 rad/s gives 500 counts, and 500 * 0.0002 converts back to 0.1.
  return low16(truncate(5000.0 * rate_radps));
}

int32_t gpsCoordinateCounts(double deg) {
  return low32(truncate(deg / 3.3333333249174757e-7));
}

uint16_t gpsHeadingCounts(double heading_rad) {
  return static_cast<uint16_t>(truncate(heading_rad * 5729.578125));
}

int8_t gpsSpeedCounts(double speed_mps) {
  // The count keeps only its low 8 bits, read as signed, so 200 counts wrap to -56.
  return static_cast<int8_t>(static_cast<uint8_t>(truncate(speed_mps / 0.44699999690055847)));
}

int16_t brakeInfoTorqueCounts(double torque_nm) {
  // 1000 Nm gives 250 counts, and 250 * 4 converts back to 1000 Nm.
  return low16(truncate(static_cast<float>(torque_nm) * 0.25f));
}

int16_t brakeInfoAccelCounts(double accel_mps2) {
  // 1.0 m/s^2 gives 28.57, which truncates to 28 and reads back as 0.98 m/s^2.
  return low16(truncate(static_cast<float>(accel_mps2) / 0.035f));
}

// ---------------------------------------------------------------------------------------------
// Report counts -> physical value

double pedalFromCounts(uint16_t counts) {
  return counts / 65535.0;
}
double steeringAngleFromCounts(int32_t counts) {
  return counts * 0.0017453292;
}
double steeringSpeedFromCounts(uint16_t counts) {
  return counts * 0.0027777778;
}
double wheelSpeedFromCounts(int16_t counts) {
  return counts * 0.01;
}
double accelLateralFromCounts(int16_t counts) {
  return counts * -0.01;
}
double accelLongitudinalFromCounts(int16_t counts) {
  return counts * 0.01;
}
double accelVerticalFromCounts(int16_t counts) {
  return counts * -0.01;
}
double gyroRateFromCounts(int16_t counts) {
  return counts * 0.0002;
}
double gpsCoordinateFromCounts(int32_t counts) {
  return counts * 3.3333333249174757e-7;
}
double gpsHeadingFromCounts(uint16_t counts) {
  return counts / 5729.578125;
}
double gpsSpeedFromCounts(int8_t counts) {
  return counts * 0.44699999690055847;
}
double brakeInfoTorqueFromCounts(int32_t counts) {
  return counts * 4.0;
}
double brakeInfoAccelFromCounts(int32_t counts) {
  return counts * 0.035;
}

// ---------------------------------------------------------------------------------------------
// Command fields

float cmdValueFraction(uint16_t cmd_value) {
  // 65535 maps to exactly 1.0 and 0 to 0.0.
  return static_cast<float>(cmd_value) / 65535.0f;
}

float steeringCmdAngle(int16_t angle_cmd) {
  return static_cast<float>(angle_cmd) / 572.9578f;
}

float steeringCmdRate(uint8_t angle_velocity) {
  return static_cast<float>(angle_velocity) / 28.64789f;
}

uint16_t cmdValueFromFraction(double fraction) {
  // Unlike the report counts, this rounds: 0.5 gives 32767.5, which becomes 32768. Values outside
  // 0..1 clamp.
  return static_cast<uint16_t>(roundClamp(fraction * 65535.0, 0, 65535));
}

int16_t steeringCmdAngleCounts(double angle_rad) {
  // The scale matches steeringCmdAngle, so a count survives a round trip through the two.
  return static_cast<int16_t>(roundClamp(angle_rad * 572.9578, -32768, 32767));
}

uint8_t steeringCmdRateCounts(double rate_radps) {
  // Negative rates clamp to 0 because the field is unsigned.
  return static_cast<uint8_t>(roundClamp(rate_radps * 28.64789, 0, 255));
}

}  // namespace ford
}  // namespace gazebo
