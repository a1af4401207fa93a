#ifndef DBWSIM_FCA_FRAMES_HH_
#define DBWSIM_FCA_FRAMES_HH_

// FCA DBW CAN frames (WK2 and RU share one layout).
//
// The dialect uses the Ford identifiers, and most of its frames have the Ford layouts; the
// platforms use the Ford records and codecs (dbwsim/ford/frames.hh) for those. What differs:
//   - BrakeInfoReport (0x074) has its own layout (below);
//   - Misc1Report is sent with DLC 6;
//   - BrakeReport has no brake-on-off bit (the Ford record's boo_output stays false);
//   - SteeringReport's speed is a signed 16-bit field (never negative, saturated at 32767
//     counts) where the Ford one is unsigned; the Ford record carries it;
//   - SteeringCmd bit 17 is not read (the Ford record's clear is ignored);
//   - the value of BrakeCmd is read per platform: WK2 as a deceleration (types 2 and 6, as the
//     Ford P5 platform does), RU as a pedal position whenever byte 2 is at most 0x2F;
//   - there are no inertial or position frames (0x06B..0x06F).
//
// The *Counts helpers turn a physical value into report counts exactly as the platforms
// publish them. They saturate at the field's range, so a legal command never wraps into a
// report field as a small value (the Ford SteeringReport encoder does the same for angle_cmd).

#include <cstdint>

#include "dbwsim/ford/frames.hh"

namespace dbwsim {
namespace fca {

/// Misc1Report goes out with six data bytes in this dialect (the layout is the Ford one).
constexpr uint8_t kMisc1ReportDlc = 6;

/// 0x074, FCA layout. brake_torque u12 (bits 0-11) and its copy (12-23) in 4 N·m;
/// brake_torque_ratio u8 (24-31) in 0.4 of the table's full torque; stationary at bit 43.
struct BrakeInfoReport {
  static constexpr uint32_t kId = ford::kIdBrakeInfoReport;
  static constexpr uint8_t kDlc = 8;
  uint16_t brake_torque = 0;       ///< 12 bits
  uint16_t brake_torque_copy = 0;  ///< 12 bits; the platforms send brake_torque again
  uint8_t brake_torque_ratio = 0;
  bool stationary = false;
};

BrakeInfoReport decodeBrakeInfoReport(const uint8_t data[8]);
void encodeBrakeInfoReport(const BrakeInfoReport& msg, uint8_t data[8]);

/// SteeringReport (0x065) in this dialect: the Ford record, with speed a signed field.
ford::SteeringReport decodeSteeringReport(const uint8_t data[8]);
void encodeSteeringReport(const ford::SteeringReport& msg, uint8_t data[8]);

/// SteeringReport speed: m/s / 0.0027777778 (float), truncated and saturated to 0..32767
/// (327.67 km/h).
uint16_t steeringSpeedCounts(double speed_mps);

/// BrakeInfoReport brake_torque and its copy: N·m x 0.25 (float), truncated and saturated to
/// 0..4095 (16380 N·m).
uint16_t brakeInfoTorqueCounts(double torque_nm);

/// BrakeInfoReport brake_torque_ratio: r = torque / 6888 in double precision rounded to float,
/// then r / 0.4 in float, truncated and saturated to 0..255.
uint8_t brakeInfoRatioCounts(double torque_nm);

double brakeInfoTorqueFromCounts(uint16_t counts);  ///< N·m
double brakeInfoRatioFromCounts(uint8_t counts);    ///< fraction of 6888 N·m

}  // namespace fca
}  // namespace dbwsim

#endif  // DBWSIM_FCA_FRAMES_HH_
