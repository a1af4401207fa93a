/*
 * Packs and unpacks brake-info and steering report payloads through the frame tables, and turns
 * physical speed and torque into report counts. The decode and encode pairs defer all bit
 * placement to can::decode and can::encode, driven by the tables::k* layouts. The count helpers
 * truncate toward zero and saturate to each field's range, with NaN giving 0. The FromCounts
 * helpers undo that scaling.
 */
#include "dbwsim/fca/frames.hh"

#include <algorithm>
#include <cmath>

#include "dbwsim/fca/frame_tables.hh"
#include "dbwsim/fca/pedal_tables.hh"

namespace dbwsim {
namespace fca {

namespace {

// Truncation toward zero, saturated to lo..hi; NaN gives 0 (clamped into the range).
int32_t truncateSaturate(float x, int32_t lo, int32_t hi) {
  if (std::isnan(x)) return std::clamp<int32_t>(0, lo, hi);
  if (x <= static_cast<float>(lo)) return lo;
  if (x >= static_cast<float>(hi)) return hi;
  return static_cast<int32_t>(x);
}

}  // namespace

BrakeInfoReport decodeBrakeInfoReport(const uint8_t data[8]) {
  // The layout constant chooses the field positions at compile time, so every field comes from the
  // table and none is placed by hand.
  return can::decode<tables::kBrakeInfoReport>(data);
}

void encodeBrakeInfoReport(const BrakeInfoReport& m, uint8_t data[8]) {
  can::encode<tables::kBrakeInfoReport>(m, data);
}

ford::SteeringReport decodeSteeringReport(const uint8_t data[8]) {
  return can::decode<tables::kSteeringReport>(data);
}

void encodeSteeringReport(const ford::SteeringReport& m, uint8_t data[8]) {
  can::encode<tables::kSteeringReport>(m, data);
}

uint16_t steeringSpeedCounts(double speed_mps) {
  // Negative speeds saturate to 0, and the upper bound 32767 keeps the value within 15 bits.
  return static_cast<uint16_t>(
      truncateSaturate(static_cast<float>(speed_mps) / 0.0027777778f, 0, 32767));
}

uint16_t brakeInfoTorqueCounts(double torque_nm) {
  // 4 Nm per count, saturating to the 12-bit range 0..4095. For example, 10 Nm gives 2.5, which
  // truncates to 2 counts.
  return static_cast<uint16_t>(truncateSaturate(static_cast<float>(torque_nm) * 0.25f, 0, 4095));
}

uint8_t brakeInfoRatioCounts(double torque_nm) {
  // The ratio is computed in double and then narrowed to float, so the result tracks the float
  // arithmetic of the report path.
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
}  // namespace dbwsim
