/*
 * Converts brake-info report frames between an 8-byte payload and a BrakeInfoReport, and converts
 * between physical brake torque and the report's counts. The payload is read as one little-endian
 * 64-bit word, and each field is a fixed bit range of that word. The count helpers truncate toward
 * zero and saturate to the field's range, and the matching FromCounts helpers scale the counts
 * back.
 */
#include "dbwsim/fca/Frames.hh"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "dbwsim/fca/PedalTables.hh"

namespace gazebo {
namespace fca {

namespace {

// Byte 0 supplies the lowest 8 bits and byte 7 the highest, so bit n of the word is bit n%8 of
// byte n/8.
uint64_t load(const uint8_t data[8]) {
  uint64_t w = 0;
  // The cast to 64 bits comes before the shift, because shifting a promoted int by up to 56 bits
  // would overflow.
  for (std::size_t i = 0; i < 8; ++i) w |= static_cast<uint64_t>(data[i]) << (8 * i);
  return w;
}

// Writes all eight bytes, so any bit that no field sets is sent as 0.
void store(uint64_t w, uint8_t data[8]) {
  for (std::size_t i = 0; i < 8; ++i) data[i] = static_cast<uint8_t>(w >> (8 * i));
}

// Truncation toward zero, saturated to lo..hi; NaN gives 0 (clamped into the range).
int32_t truncateSaturate(float x, int32_t lo, int32_t hi) {
  if (std::isnan(x)) return std::clamp<int32_t>(0, lo, hi);
  if (x <= static_cast<float>(lo)) return lo;
  if (x >= static_cast<float>(hi)) return hi;
  return static_cast<int32_t>(x);
}

}  // namespace

BrakeInfoReport decodeBrakeInfoReport(const uint8_t data[8]) {
  const uint64_t w = load(data);
  BrakeInfoReport m;
  // Brake torque and its copy are 12-bit fields at bits 0 and 12, the ratio takes bits 24..31, and
  // stationary is bit 43.
  m.brake_torque = static_cast<uint16_t>(w & 0xFFF);
  m.brake_torque_copy = static_cast<uint16_t>((w >> 12) & 0xFFF);
  m.brake_torque_ratio = static_cast<uint8_t>(w >> 24);
  m.stationary = ((w >> 43) & 1u) != 0;
  return m;
}

void encodeBrakeInfoReport(const BrakeInfoReport& m, uint8_t data[8]) {
  // Torque fields are masked to 12 bits here, not saturated, so callers are expected to pass
  // values already limited by brakeInfoTorqueCounts.
  store(static_cast<uint64_t>(m.brake_torque & 0xFFF) |
            static_cast<uint64_t>(m.brake_torque_copy & 0xFFF) << 12 |
            static_cast<uint64_t>(m.brake_torque_ratio) << 24 |
            static_cast<uint64_t>(m.stationary) << 43,
        data);
}

uint16_t brakeInfoTorqueCounts(double torque_nm) {
  // There are 4 Nm per count: 1000 Nm gives 250 counts, and anything at or above 16380 Nm
  // saturates to 4095.
  return static_cast<uint16_t>(truncateSaturate(static_cast<float>(torque_nm) * 0.25f, 0, 4095));
}

uint8_t brakeInfoRatioCounts(double torque_nm) {
  // The ratio is taken against kBrakeTorqueMax before scaling. Half of the maximum gives 0.5 / 0.4
  // = 1.25, which truncates to 1 count.
  const float r = static_cast<float>(torque_nm / static_cast<double>(kBrakeTorqueMax));
  return static_cast<uint8_t>(truncateSaturate(r / 0.4f, 0, 255));
}

double brakeInfoTorqueFromCounts(uint16_t counts) {
  return counts * 4.0;
}

double brakeInfoRatioFromCounts(uint8_t counts) {
  return counts * 0.4;
}

}  // namespace fca
}  // namespace gazebo
