/*
 * Tests the frame codecs: the decode and encode pairs for each message struct, the ids and
 * lengths, and the helpers that turn physical values into wire counts and back. hex, bytesOf and
 * encoded make payloads comparable as text, build payloads from a 64-bit word, and run encoders
 * into a buffer prefilled with 0xA5. A table pairs each frame with the mask of its field bits and
 * checks, on fixed and random words, that decoding and then encoding keeps exactly those bits.
 * Further tables build whole report frames from physical values and compare them byte for byte,
 * and per-helper cases pin down rounding, saturation and wrapping at the field edges.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "dbwsim/ford/frames.hh"
#include "dbwsim/ford/pedal_tables.hh"

namespace {

using namespace dbwsim::ford;
using Bytes = std::array<uint8_t, 8>;

// Each byte becomes two uppercase hex digits and a space, so expected strings such as the ones in
// CommandRoundTrips end in a space. buf[4] holds exactly "XX " plus the terminating NUL.
std::string hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (uint8_t v : b) {
    std::snprintf(buf, sizeof buf, "%02X ", v);
    s += buf;
  }
  return s;
}

// Little-endian: byte i takes bits 8i to 8i+7 of w. For example, 0x0102 gives b[0]=0x02, b[1]=0x01
// and the rest 0, so a field_mask literal reads with byte 0 as its lowest two hex digits.
Bytes bytesOf(uint64_t w) {
  Bytes b;
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(w >> (8 * i));
  return b;
}

// Msg is deduced from both the encoder pointer and the message, so the two must name the same
// struct.
template <typename Msg>
Bytes encoded(void (*encode)(const Msg&, uint8_t*), const Msg& m) {
  Bytes b;
  b.fill(0xA5);  // encoders must overwrite every byte
  encode(m, b.data());
  return b;
}

// Per frame: decode then encode must reproduce exactly the bits that are fields of the frame
// (masks written out from the frame layouts); all other bits come out zero.
struct Codec {
  const char* name;
  uint32_t id;
  // Bit i is set when bit i of the little-endian payload word belongs to some field. For example,
  // 0x7 for GearCmd covers only the low three bits of byte 0.
  uint64_t field_mask;
  std::function<Bytes(const Bytes&)> reencode;
};

// The lambda copies both function pointers ([=]), so the returned std::function stays valid after
// via returns.
template <typename Msg>
std::function<Bytes(const Bytes&)> via(Msg (*decode)(const uint8_t*),
                                       void (*encode)(const Msg&, uint8_t*)) {
  return [=](const Bytes& in) { return encoded(encode, decode(in.data())); };
}

// A mask of ~0 means every payload bit is a field. A mask of 0 (GpsAuxReport) means none is, so
// its encoder must write all zeros whatever it decoded.
const Codec kCodecs[] = {
    {"BrakeCmd", 0x060, 0x0000000007F0FFFFull, via(decodeBrakeCmd, encodeBrakeCmd)},
    {"ThrottleCmd", 0x062, 0x0000000007F0FFFFull, via(decodeThrottleCmd, encodeThrottleCmd)},
    {"SteeringCmd", 0x064, 0x00000000FF07FFFFull, via(decodeSteeringCmd, encodeSteeringCmd)},
    {"GearCmd", 0x066, 0x7ull, via(decodeGearCmd, encodeGearCmd)},
    {"MiscCmd", 0x068, 0x3ull, via(decodeMiscCmd, encodeMiscCmd)},
    {"BrakeReport", 0x061, 0x8304FFFFFFFFFFFFull, via(decodeBrakeReport, encodeBrakeReport)},
    {"ThrottleReport", 0x063, 0x8300FFFFFFFFFFFFull,
     via(decodeThrottleReport, encodeThrottleReport)},
    {"SteeringReport", 0x065, 0x8300FFFF7FFFFFFFull,
     via(decodeSteeringReport, encodeSteeringReport)},
    {"GearReport", 0x067, 0x7Full, via(decodeGearReport, encodeGearReport)},
    {"Misc1Report", 0x069, 0x3ull, via(decodeMisc1Report, encodeMisc1Report)},
    {"WheelSpeedReport", 0x06A, ~0ull, via(decodeWheelSpeedReport, encodeWheelSpeedReport)},
    {"AccelReport", 0x06B, 0x0000FFFFFFFFFFFFull, via(decodeAccelReport, encodeAccelReport)},
    {"GyroReport", 0x06C, 0x00000000FFFFFFFFull, via(decodeGyroReport, encodeGyroReport)},
    {"GpsPositionReport", 0x06D, ~0ull, via(decodeGpsPositionReport, encodeGpsPositionReport)},
    {"GpsAuxReport", 0x06E, 0ull, via(decodeGpsAuxReport, encodeGpsAuxReport)},
    {"GpsHeadingReport", 0x06F, 0x000000FFFFFF0000ull,
     via(decodeGpsHeadingReport, encodeGpsHeadingReport)},
    {"BrakeInfoReport", 0x074, 0x03FF3FFF0FFF8FFFull,
     via(decodeBrakeInfoReport, encodeBrakeInfoReport)},
    {"VersionReport", 0x07F, ~0ull, via(decodeVersionReport, encodeVersionReport)},
};

TEST(FordFrames, DecodeEncodeKeepsExactlyTheFieldBits) {
  // A fixed seed makes the random words the same on every run, so a failure can be reproduced.
  std::mt19937_64 rng(20240605);
  for (const Codec& c : kCodecs) {
    // All zeros, all ones and the two alternating patterns set each bit both ways, which shows up
    // a field shifted by one bit.
    for (uint64_t w : {0ull, ~0ull, 0x5555555555555555ull, 0xAAAAAAAAAAAAAAAAull}) {
      EXPECT_EQ(hex(c.reencode(bytesOf(w))), hex(bytesOf(w & c.field_mask))) << c.name;
    }
    for (int i = 0; i < 500; ++i) {
      const uint64_t w = rng();
      // ASSERT ends the whole test at the first random mismatch, so a broken codec reports once
      // rather than 500 times, and the codecs after it go unchecked.
      ASSERT_EQ(hex(c.reencode(bytesOf(w))), hex(bytesOf(w & c.field_mask))) << c.name;
    }
  }
}

// Gear, Accel and Gyro reports are the only short frames here (2, 6 and 4 bytes); the loop
// requires the other listed reports to be 8 bytes.
TEST(FordFrames, IdsAndLengths) {
  EXPECT_EQ(BrakeCmd::kId, 0x060u);
  EXPECT_EQ(BrakeReport::kId, 0x061u);
  EXPECT_EQ(SteeringReport::kId, 0x065u);
  EXPECT_EQ(BrakeInfoReport::kId, 0x074u);
  EXPECT_EQ(VersionReport::kId, 0x07Fu);
  EXPECT_EQ(GearReport::kDlc, 2);
  EXPECT_EQ(AccelReport::kDlc, 6);
  EXPECT_EQ(GyroReport::kDlc, 4);
  for (uint8_t dlc :
       {BrakeReport::kDlc, ThrottleReport::kDlc, SteeringReport::kDlc, Misc1Report::kDlc,
        WheelSpeedReport::kDlc, GpsPositionReport::kDlc, GpsAuxReport::kDlc, GpsHeadingReport::kDlc,
        BrakeInfoReport::kDlc, VersionReport::kDlc})
    EXPECT_EQ(dlc, 8);
}

// Whole report frames built from physical values the way the platform fills them.
struct WholeFrame {
  const char* what;
  // Runs when the test calls it, so the scaling helpers and pedal tables are exercised together
  // with the encoder.
  std::function<Bytes()> build;
  Bytes bytes;
};

const WholeFrame kWholeFrames[] = {
    {"ThrottleReport enabled, fraction 0.5 commanded and applied",
     [] {
       ThrottleReport m;
       // pedalCounts(0.15f) gives 9830 = 0x2666, which is the leading 0x66 0x26 of the throttle
       // and brake rows.
       m.pedal_input = pedalCounts(0.15f);
       // pedal_output copies the command, so the frame reports the commanded position as applied.
       m.pedal_cmd = pedalCounts(throttleToPedal(0.5f));
       m.pedal_output = m.pedal_cmd;
       m.enabled = true;
       return encoded(encodeThrottleReport, m);
     },
     {0x66, 0x26, 0xFD, 0x79, 0xFD, 0x79, 0x00, 0x01}},
    {"BrakeReport enabled, 3412 Nm, brake-on-off",
     [] {
       BrakeReport m;
       m.pedal_input = pedalCounts(0.15f);
       // 3412 Nm maps to pedal 0.33, and pedalCounts(0.33f) = 21626 = 0x547A, giving the 0x7A 0x54
       // pairs.
       m.pedal_cmd = pedalCounts(torqueToPedal(3412.0f));
       m.pedal_output = m.pedal_cmd;
       m.boo_output = true;
       m.enabled = true;
       return encoded(encodeBrakeReport, m);
     },
     {0x66, 0x26, 0x7A, 0x54, 0x7A, 0x54, 0x04, 0x01}},
    {"SteeringReport 0.5 rad measured and commanded, 10 m/s",
     [] {
       SteeringReport m;
       // 0.5 rad is about 28.65 deg, which at 0.1 deg per count gives 286 = 0x011E, stored low
       // byte first.
       m.angle = steeringAngleCounts(0.5);
       m.angle_cmd = steeringAngleCounts(0.5);
       // 10 m/s is 36 km/h, which at 0.01 km/h per count gives 3600 = 0x0E10.
       m.speed = steeringSpeedCounts(10.0);
       m.enabled = true;
       return encoded(encodeSteeringReport, m);
     },
     {0x1E, 0x01, 0x1E, 0x01, 0x10, 0x0E, 0x00, 0x01}},
    {"SteeringReport commanded -0.5 rad (15-bit two's complement)",
     [] {
       SteeringReport m;
       // -286 in 15 bits is 32768 - 286 = 32482 = 0x7EE2.
       m.angle_cmd = steeringAngleCounts(-0.5);
       return encoded(encodeSteeringReport, m);
     },
     {0x00, 0x00, 0xE2, 0x7E, 0x00, 0x00, 0x00, 0x00}},
    {"SteeringReport 90 deg, timeout and override",
     [] {
       SteeringReport m;
       // pi/2 gives 900 = 0x0384. Override and timeout both land in byte 7, giving 0x82.
       m.angle = steeringAngleCounts(M_PI / 2);
       m.override = true;
       m.timeout = true;
       return encoded(encodeSteeringReport, m);
     },
     {0x84, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x82}},
    {"GearReport gear 4, command 4",
     [] {
       GearReport m;
       m.state = 4;
       m.cmd = 4;
       return encoded(encodeGearReport, m);
     },
     {0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"GearReport PARK rejected, command REVERSE",
     [] {
       GearReport m;
       // With the 0x44 row this fixes the layout: 0x29 = 0x01 (state 1) + 0x08 (reject) + 0x20
       // (cmd 2), so state sits in bits 0-2, reject in bit 3 and cmd in bits 4-6.
       m.state = 1;
       m.reject = true;
       m.cmd = 2;
       return encoded(encodeGearReport, m);
     },
     {0x29, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"BrakeInfoReport 1000 Nm, moving, wheel 120 Nm, 0.7 m/s^2",
     [] {
       BrakeInfoReport m;
       // brakeInfoTorqueCounts returns a signed count, but brake_torque is unsigned. 1000 Nm at 4
       // Nm per count gives 250 = 0xFA.
       m.brake_torque = static_cast<uint16_t>(brakeInfoTorqueCounts(1000.0));
       m.brake_torque_copy = m.brake_torque;
       m.wheel_torque = brakeInfoTorqueCounts(120.0);
       // 0.7 m/s^2 gives 20 counts (0x14) only because the division is done in single precision.
       m.longitudinal_accel = brakeInfoAccelCounts(0.7);
       return encoded(encodeBrakeInfoReport, m);
     },
     {0xFA, 0x00, 0xFA, 0x00, 0x1E, 0x00, 0x14, 0x00}},
    {"BrakeInfoReport standing, no brake, wheel -200 Nm, -1.0 m/s^2",
     [] {
       BrakeInfoReport m;
       // With no torque set, the stationary flag alone gives 0x80 in byte 1.
       m.stationary = true;
       m.wheel_torque = brakeInfoTorqueCounts(-200.0);
       m.longitudinal_accel = brakeInfoAccelCounts(-1.0);
       return encoded(encodeBrakeInfoReport, m);
     },
     {0x00, 0x80, 0x00, 0x00, 0xCE, 0x3F, 0xE4, 0x03}},
    {"VersionReport module 1, platform 0, 2.6.0",
     [] {
       VersionReport m;
       m.module = 1;
       m.platform = 0;
       m.major = 2;
       m.minor = 6;
       m.build = 0;
       return encoded(encodeVersionReport, m);
     },
     {0x01, 0x00, 0x02, 0x00, 0x06, 0x00, 0x00, 0x00}},
    {"VersionReport module 5, platform 129, 258.772.65535",
     [] {
       VersionReport m;
       m.module = 5;
       // 129 = 0x81 fills one byte, while 258 = 0x0102, 772 = 0x0304 and 65535 each take two
       // bytes, low byte first.
       m.platform = 129;
       m.major = 258;
       m.minor = 772;
       m.build = 65535;
       return encoded(encodeVersionReport, m);
     },
     {0x05, 0x81, 0x02, 0x01, 0x04, 0x03, 0xFF, 0xFF}},
    {"GpsPositionReport 42.3 deg, -83.0 deg",
     [] {
       GpsPositionReport m;
       // 42.3 deg times 3,000,000 counts per degree gives 126,900,000 counts.
       m.latitude = gpsCoordinateCounts(42.3);
       m.longitude = gpsCoordinateCounts(-83.0);
       return encoded(encodeGpsPositionReport, m);
     },
     {0x20, 0x57, 0x90, 0x87, 0xC0, 0x8F, 0x28, 0xF1}},
    {"GpsPositionReport -33.0 deg with flags cleared",
     [] {
       GpsPositionReport m;
       m.latitude = gpsCoordinateCounts(-33.0);
       // Cleared flags turn byte 3 into 0x7A, against 0xFA in the decode test, so each flag is the
       // top bit above its 31-bit coordinate.
       m.latitude_flag = false;
       m.longitude_flag = false;
       return encoded(encodeGpsPositionReport, m);
     },
     {0x40, 0x61, 0x19, 0x7A, 0x00, 0x00, 0x00, 0x00}},
    {"GpsAuxReport", [] { return encoded(encodeGpsAuxReport, GpsAuxReport{}); }, {}},
    {"GpsHeadingReport pi/2, 10 m/s",
     [] {
       GpsHeadingReport m;
       // pi/2 is 90 deg, which gives 9000 counts at 0.01 deg per count, so 0x2328 appears in bytes
       // 2-3.
       m.heading = gpsHeadingCounts(M_PI / 2);
       // gpsSpeedFromCounts(-22) is -9.834, so one count is about 0.447 m/s, and 10 m/s truncates
       // to 22 = 0x16.
       m.speed = gpsSpeedCounts(10.0);
       return encoded(encodeGpsHeadingReport, m);
     },
     {0x00, 0x00, 0x28, 0x23, 0x16, 0x00, 0x00, 0x00}},
    {"GpsHeadingReport 3pi/2, -10 m/s",
     [] {
       GpsHeadingReport m;
       // 3pi/2 gives 27000 = 0x6978, and -22 fits one byte as 0xEA.
       m.heading = gpsHeadingCounts(3 * M_PI / 2);
       m.speed = gpsSpeedCounts(-10.0);
       return encoded(encodeGpsHeadingReport, m);
     },
     {0x00, 0x00, 0x78, 0x69, 0xEA, 0x00, 0x00, 0x00}},
    {"WheelSpeedReport 10, -0.5, 400 (wraps), -0.019 rad/s",
     [] {
       WheelSpeedReport m;
       m.front_left = wheelSpeedCounts(10.0);
       m.front_right = wheelSpeedCounts(-0.5);
       // 400 rad/s gives 40000 counts, which wraps to -25536 = 0x9C40. -0.019 truncates toward
       // zero to -1 = 0xFFFF.
       m.rear_left = wheelSpeedCounts(400.0);
       m.rear_right = wheelSpeedCounts(-0.019);
       return encoded(encodeWheelSpeedReport, m);
     },
     {0xE8, 0x03, 0xCE, 0xFF, 0x40, 0x9C, 0xFF, 0xFF}},
    {"AccelReport lateral 1.0, longitudinal 0.7, vertical 9.81",
     [] {
       AccelReport m;
       // The lateral and vertical helpers invert the sign: 1.0 gives -100 (0xFF9C), and vertical
       // 9.81 gives -981 = 0xFC2B.
       m.lateral = accelLateralCounts(1.0);
       m.longitudinal = accelLongitudinalCounts(0.7);
       m.vertical = accelVerticalCounts(9.81);
       return encoded(encodeAccelReport, m);
     },
     {0x9C, 0xFF, 0x46, 0x00, 0x2B, 0xFC, 0x00, 0x00}},
    {"GyroReport roll 0.1, yaw -0.35 rad/s",
     [] {
       GyroReport m;
       // 0.1 rad/s gives 500 counts, and -0.35 gives -1750 = 0xF92A.
       m.roll_rate = gyroRateCounts(0.1);
       m.yaw_rate = gyroRateCounts(-0.35);
       return encoded(encodeGyroReport, m);
     },
     {0xF4, 0x01, 0x2A, 0xF9, 0x00, 0x00, 0x00, 0x00}},
    {"Misc1Report turn signal 2",
     [] {
       Misc1Report m;
       m.turn_signal = 2;
       return encoded(encodeMisc1Report, m);
     },
     {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
};

TEST(FordFrames, WholeReportFrames) {
  for (const WholeFrame& f : kWholeFrames) {
    EXPECT_EQ(hex(f.build()), hex(f.bytes)) << f.what;
  }
}

TEST(FordFrames, ReportFieldsDecodeWithSign) {
  // Byte 7 is 0x81 here, against 0x01 in the describe test, which sets timeout as well as enabled.
  const Bytes steer = {0x1E, 0x01, 0xE2, 0x7E, 0x10, 0x0E, 0x00, 0x81};
  const SteeringReport s = decodeSteeringReport(steer.data());
  EXPECT_EQ(s.angle, 286);
  EXPECT_EQ(s.angle_cmd, -286);
  EXPECT_EQ(s.speed, 3600);
  EXPECT_TRUE(s.enabled);
  EXPECT_FALSE(s.override);
  EXPECT_TRUE(s.timeout);

  const Bytes info = {0x00, 0x80, 0x00, 0x00, 0xCE, 0x3F, 0xE4, 0x03};
  const BrakeInfoReport b = decodeBrakeInfoReport(info.data());
  EXPECT_TRUE(b.stationary);
  EXPECT_EQ(b.brake_torque, 0);
  // Per the field mask, wheel torque is 14 bits: 0x3FCE = 16334 = 16384 - 50, so -50. Acceleration
  // is 10 bits: 0x3E4 = 996 = 1024 - 28, so -28.
  EXPECT_EQ(b.wheel_torque, -50);
  EXPECT_EQ(b.longitudinal_accel, -28);

  const Bytes gps = {0x40, 0x61, 0x19, 0xFA, 0xC0, 0x8F, 0x28, 0x71};
  const GpsPositionReport g = decodeGpsPositionReport(gps.data());
  // The flag bit is taken out before sign extension. Longitude's top byte 0x71 has the flag clear,
  // yet the coordinate still reads negative from bit 30.
  EXPECT_EQ(g.latitude, -99000000);
  EXPECT_TRUE(g.latitude_flag);
  EXPECT_EQ(g.longitude, -249000000);
  EXPECT_FALSE(g.longitude_flag);
  EXPECT_NEAR(gpsCoordinateFromCounts(g.latitude), -33.0, 1e-6);

  const Bytes heading = {0x00, 0x00, 0x28, 0x23, 0xEA, 0x00, 0x00, 0x00};
  const GpsHeadingReport h = decodeGpsHeadingReport(heading.data());
  EXPECT_EQ(h.heading, 9000);
  // The single speed byte 0xEA reads as signed, so -22.
  EXPECT_EQ(h.speed, -22);
}

// Physical value -> counts, one row per edge case. Expected values by hand or numpy float32.
struct CountCase {
  const char* what;
  // Wide enough for every helper's result, from unsigned 16-bit pedal counts to signed 31-bit
  // coordinates.
  int64_t got;
  int64_t want;
};

TEST(FordFrames, ScalingToCounts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The rows separate four behaviours: saturation (pedal), wrapping by 65536 (steering 60 rad
  // gives 34377 counts), truncation toward zero (wheel -0.019 gives -1), and 0 for NaN or
  // infinity.
  const CountCase cases[] = {
      // Pedal fields saturate; in between trunc(p * 65535) in single precision.
      {"pedal 1.0", pedalCounts(1.0f), 65535},
      {"pedal 1.5", pedalCounts(1.5f), 65535},
      {"pedal 0.99999", pedalCounts(0.99999f), 65534},
      {"pedal 0.5", pedalCounts(0.5f), 32767},
      {"pedal 0.15", pedalCounts(0.15f), 9830},
      {"pedal 0.33", pedalCounts(0.33f), 21626},
      {"pedal 0", pedalCounts(0.0f), 0},
      {"pedal -0.2", pedalCounts(-0.2f), 0},
      {"pedal NaN", pedalCounts(std::numeric_limits<float>::quiet_NaN()), 0},
      // Steering: 0.1 deg per count, single precision.
      {"steering 90 deg", steeringAngleCounts(M_PI / 2), 900},
      {"steering -90 deg", steeringAngleCounts(-M_PI / 2), -900},
      {"steering 0.5 rad", steeringAngleCounts(0.5), 286},
      {"steering -0.5 rad", steeringAngleCounts(-0.5), -286},
      {"steering 0.0017 rad", steeringAngleCounts(0.0017), 0},
      {"steering -0.0017 rad", steeringAngleCounts(-0.0017), 0},
      {"steering 60 rad wraps", steeringAngleCounts(60.0), 34377 - 65536},
      {"steering NaN", steeringAngleCounts(nan), 0},
      // Speed 0.01 km/h per count: single precision gives whole counts where double would not.
      {"speed 10 m/s", steeringSpeedCounts(10.0), 3600},
      {"speed 0.3 m/s", steeringSpeedCounts(0.3), 108},
      {"speed 0.15 m/s", steeringSpeedCounts(0.15), 54},
      // Wheel speeds: truncation toward zero, 16-bit wrap.
      {"wheel -0.5", wheelSpeedCounts(-0.5), -50},
      {"wheel -0.005", wheelSpeedCounts(-0.005), 0},
      {"wheel -0.019", wheelSpeedCounts(-0.019), -1},
      {"wheel 1.999", wheelSpeedCounts(1.999), 199},
      {"wheel 327.67", wheelSpeedCounts(327.67), 32767},
      {"wheel 400", wheelSpeedCounts(400.0), 40000 - 65536},
      {"wheel -400", wheelSpeedCounts(-400.0), 65536 - 40000},
      {"wheel inf", wheelSpeedCounts(inf), 0},
      // Acceleration and rates, double precision.
      {"accel lateral 1.0", accelLateralCounts(1.0), -100},
      {"accel lateral -0.009", accelLateralCounts(-0.009), 0},
      {"accel longitudinal -2.345", accelLongitudinalCounts(-2.345), -234},
      {"accel vertical -9.81", accelVerticalCounts(-9.81), 981},
      {"accel 400 wraps", accelLongitudinalCounts(400.0), 40000 - 65536},
      {"gyro 0.1", gyroRateCounts(0.1), 500},
      {"gyro -0.00019", gyroRateCounts(-0.00019), 0},
      {"gyro 7 wraps", gyroRateCounts(7.0), 35000 - 65536},
      // Position: 1/3,000,000 degree per count, double precision; 31 bits on the wire.
      {"latitude -33", gpsCoordinateCounts(-33.0), -99000000},
      {"longitude 151.2", gpsCoordinateCounts(151.2), 453600001},
      {"longitude -180", gpsCoordinateCounts(-180.0), -540000001},
      {"heading pi/2", gpsHeadingCounts(M_PI / 2), 9000},
      {"heading 0", gpsHeadingCounts(0.0), 0},
      {"heading just under 2 pi", gpsHeadingCounts(std::nextafter(2 * M_PI, 0.0)), 36000},
      {"gps speed 10", gpsSpeedCounts(10.0), 22},
      {"gps speed -10", gpsSpeedCounts(-10.0), -22},
      {"gps speed 60 wraps", gpsSpeedCounts(60.0), 134 - 256},
      // Brake info, single precision; 0.7 / 0.035 is 20 only in single precision.
      {"brake torque 1000", brakeInfoTorqueCounts(1000.0), 250},
      {"brake torque 3", brakeInfoTorqueCounts(3.0), 0},
      {"wheel torque -3", brakeInfoTorqueCounts(-3.0), 0},
      {"wheel torque -200", brakeInfoTorqueCounts(-200.0), -50},
      {"accel 0.7", brakeInfoAccelCounts(0.7), 20},
      {"accel -1.0", brakeInfoAccelCounts(-1.0), -28},
      {"accel 0.034", brakeInfoAccelCounts(0.034), 0},
  };
  for (const CountCase& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// The commanded steering angle and the brake torques saturate at the ends of their fields;
// inside the range they are sent as they are. The 10-bit acceleration still wraps.
TEST(FordFrames, NarrowFieldsSaturateAtTheirRange) {
  struct SteerCase {
    const char* what;
    double angle_deg;
    Bytes bytes;
  };
  // -2000 and -1638.4 deg give the same bytes, as do +2000 and +1638.3, because the encoder clamps
  // to the 15-bit range -16384..16383 (0x4000 and 0x3FFF).
  const SteerCase steer[] = {
      {"-2000 deg", -2000.0, {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00}},
      {"+2000 deg", 2000.0, {0x00, 0x00, 0xFF, 0x3F, 0x00, 0x00, 0x00, 0x00}},
      {"-1638.4 deg (lowest count)", -1638.4, {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00}},
      {"+1638.3 deg (highest count)", 1638.3, {0x00, 0x00, 0xFF, 0x3F, 0x00, 0x00, 0x00, 0x00}},
      {"-28.6 deg", -28.6, {0x00, 0x00, 0xE2, 0x7E, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const SteerCase& c : steer) {
    SteeringReport m;
    // Counts straight from the angle, so the case does not depend on the float rounding of
    // the report helper at the range ends.
    m.angle_cmd = static_cast<int16_t>(std::lround(c.angle_deg * 10.0));
    EXPECT_EQ(hex(encoded(encodeSteeringReport, m)), hex(c.bytes)) << c.what;
  }
  // The wide command as the platform computes it: -2000 deg reads back as -1638.4 deg.
  SteeringReport wide;
  // steeringAngleCounts returns -20000 counts, which fits int16, so the clamp to -16384 happens
  // inside the encoder, not in the helper.
  wide.angle_cmd = steeringAngleCounts(-2000.0 * M_PI / 180.0);
  EXPECT_EQ(decodeSteeringReport(encoded(encodeSteeringReport, wide).data()).angle_cmd, -16384);

  struct InfoCase {
    const char* what;
    double brake_nm, wheel_nm, accel;
    Bytes bytes;
  };
  // Brake torque clamps at 0x0FFF (4095 counts, 16380 Nm). Wheel torque clamps to 0x2000 and
  // 0x1FFF, the 14-bit ends (-8192 and 8191 counts).
  const InfoCase info[] = {
      // 20000 N·m would wrap to 904 counts (3616 N·m), -40000 N·m to +6384 (+25536 N·m).
      {"20000 / -40000 N·m",
       20000.0,
       -40000.0,
       0.0,
       {0xFF, 0x0F, 0xFF, 0x0F, 0x00, 0x20, 0x00, 0x00}},
      {"wheel torque +40000 N·m",
       0.0,
       40000.0,
       0.0,
       {0x00, 0x00, 0x00, 0x00, 0xFF, 0x1F, 0x00, 0x00}},
      {"range ends 16380 / -32768 N·m",
       16380.0,
       -32768.0,
       0.0,
       {0xFF, 0x0F, 0xFF, 0x0F, 0x00, 0x20, 0x00, 0x00}},
      {"range ends 0 / 32764 N·m",
       0.0,
       32764.0,
       0.0,
       {0x00, 0x00, 0x00, 0x00, 0xFF, 0x1F, 0x00, 0x00}},
      {"1000 / 120 N·m", 1000.0, 120.0, 0.0, {0xFA, 0x00, 0xFA, 0x00, 0x1E, 0x00, 0x00, 0x00}},
      // 20 m/s^2 = 571 counts, sent as -453 in 10 bits.
      {"acceleration wraps", 0.0, 0.0, 20.0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3B, 0x02}},
  };
  for (const InfoCase& c : info) {
    BrakeInfoReport m;
    // Same cast as in the whole-frame table. The copy field receives the identical count, so both
    // 12-bit slots saturate together.
    m.brake_torque = static_cast<uint16_t>(brakeInfoTorqueCounts(c.brake_nm));
    m.brake_torque_copy = m.brake_torque;
    m.wheel_torque = brakeInfoTorqueCounts(c.wheel_nm);
    m.longitudinal_accel = brakeInfoAccelCounts(c.accel);
    EXPECT_EQ(hex(encoded(encodeBrakeInfoReport, m)), hex(c.bytes)) << c.what;
  }
}

TEST(FordFrames, PositionFieldsWrapToTheirWidth) {
  // 31-bit coordinates: 1,100,000,000 counts does not fit and keeps its low 31 bits.
  GpsPositionReport g;
  // The argument is chosen so that gpsCoordinateCounts lands on 1,100,000,000.
  g.latitude = gpsCoordinateCounts(1100000000 * 3.3333333249174757e-7 + 1e-7);
  g.longitude = -1;
  const GpsPositionReport gd = decodeGpsPositionReport(encoded(encodeGpsPositionReport, g).data());
  // 1,100,000,000 minus 2^31: the encoder keeps the low 31 bits and decode sign-extends from bit
  // 30.
  EXPECT_EQ(gd.latitude, 1100000000 - 2147483648ll);
  EXPECT_EQ(gd.longitude, -1);
  // Flags left unset come back true, so the wrapped latitude did not spill into its flag bit.
  EXPECT_TRUE(gd.latitude_flag);
  EXPECT_TRUE(gd.longitude_flag);
}

TEST(FordFrames, CommandDecoding) {
  // Type in the high nibble of byte 2, flags in byte 3; unread bits set everywhere else.
  const Bytes brake = {0x00, 0x80, 0x1F, 0xF9, 0xFF, 0xFF, 0xFF, 0xFF};
  const BrakeCmd b = decodeBrakeCmd(brake.data());
  EXPECT_EQ(b.cmd_value, 0x8000);
  EXPECT_EQ(b.cmd_type, 1);
  EXPECT_TRUE(b.enable);
  EXPECT_FALSE(b.clear);
  EXPECT_FALSE(b.ignore);

  const Bytes throttle = {0xFF, 0xFF, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00};
  const ThrottleCmd t = decodeThrottleCmd(throttle.data());
  EXPECT_EQ(t.cmd_value, 65535);
  EXPECT_EQ(t.cmd_type, 2);
  EXPECT_FALSE(t.enable);
  EXPECT_TRUE(t.clear);
  EXPECT_TRUE(t.ignore);

  // 0xFEE2 is -286. Byte 2 carries the flags (0xF9), and byte 3 is the whole angle_velocity.
  const Bytes steer = {0xE2, 0xFE, 0xF9, 0x05, 0xFF, 0xFF, 0xFF, 0xFF};
  const SteeringCmd s = decodeSteeringCmd(steer.data());
  EXPECT_EQ(s.angle_cmd, -286);
  EXPECT_TRUE(s.enable);
  EXPECT_FALSE(s.clear);
  EXPECT_FALSE(s.ignore);
  EXPECT_EQ(s.angle_velocity, 5);

  // 0xFC has low three bits 100, giving gear 4; its low two bits are 00, giving turn signal 0.
  const Bytes gear = {0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(decodeGearCmd(gear.data()).gear_cmd, 4);
  EXPECT_EQ(decodeMiscCmd(gear.data()).turn_signal_cmd, 0);
  const Bytes misc = {0x03, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(decodeMiscCmd(misc.data()).turn_signal_cmd, 3);
}

TEST(FordFrames, CommandRoundTrips) {
  BrakeCmd b;
  b.cmd_value = 5000;
  b.cmd_type = kBrakeCmdTypeTorque;
  b.enable = true;
  b.ignore = true;
  // 5000 = 0x1388, type 3 goes in the high nibble as 0x30, and enable plus ignore give 0x05.
  EXPECT_EQ(hex(encoded(encodeBrakeCmd, b)), "88 13 30 05 00 00 00 00 ");
  const BrakeCmd bd = decodeBrakeCmd(encoded(encodeBrakeCmd, b).data());
  EXPECT_EQ(bd.cmd_value, 5000);
  EXPECT_EQ(bd.cmd_type, 3);
  EXPECT_TRUE(bd.enable);
  EXPECT_FALSE(bd.clear);
  EXPECT_TRUE(bd.ignore);

  SteeringCmd s;
  s.angle_cmd = -32768;
  s.clear = true;
  s.angle_velocity = 255;
  // Unlike the 15-bit report angle, the command angle uses all 16 bits, so -32768 survives as
  // 0x8000.
  EXPECT_EQ(hex(encoded(encodeSteeringCmd, s)), "00 80 02 FF 00 00 00 00 ");
  const SteeringCmd sd = decodeSteeringCmd(encoded(encodeSteeringCmd, s).data());
  EXPECT_EQ(sd.angle_cmd, -32768);
  EXPECT_TRUE(sd.clear);
  EXPECT_FALSE(sd.enable);
  EXPECT_EQ(sd.angle_velocity, 255);

  GearCmd g;
  g.gear_cmd = 5;
  // 5 still fits the three gear bits.
  EXPECT_EQ(decodeGearCmd(encoded(encodeGearCmd, g).data()).gear_cmd, 5);
  MiscCmd m;
  m.turn_signal_cmd = 2;
  EXPECT_EQ(decodeMiscCmd(encoded(encodeMiscCmd, m).data()).turn_signal_cmd, 2);
}

TEST(FordFrames, CommandPhysicalValues) {
  // Receiving direction, single precision (values from numpy float32).
  EXPECT_EQ(cmdValueFraction(13107), 0.2f);
  EXPECT_EQ(cmdValueFraction(65535), 1.0f);
  EXPECT_EQ(cmdValueFraction(32768), 0.5000076293945312f);
  EXPECT_EQ(steeringCmdAngle(-286), -0.49916413f);
  EXPECT_EQ(steeringCmdAngle(900), 1.5707963f);
  // 10 counts give 20 deg/s, which matches the describe test's 5 counts printing as 10 deg/s.
  EXPECT_EQ(steeringCmdRate(10), 0.34906584f);
  EXPECT_EQ(steeringCmdRate(0), 0.0f);

  // Sending direction: nearest count, clamped to the field.
  EXPECT_EQ(cmdValueFromFraction(0.5), 32768);
  EXPECT_EQ(cmdValueFromFraction(1.2), 65535);
  EXPECT_EQ(cmdValueFromFraction(-0.1), 0);
  EXPECT_EQ(steeringCmdAngleCounts(0.5), 286);
  EXPECT_EQ(steeringCmdAngleCounts(-0.5), -286);
  // 100 rad is far past the 16-bit field, so it clamps to 32767; -100 clamps to -32768.
  EXPECT_EQ(steeringCmdAngleCounts(100.0), 32767);
  EXPECT_EQ(steeringCmdAngleCounts(-100.0), -32768);
  EXPECT_EQ(steeringCmdRateCounts(0.349), 10);
  EXPECT_EQ(steeringCmdRateCounts(20.0), 255);
  EXPECT_EQ(steeringCmdRateCounts(-1.0), 0);
}

TEST(FordFrames, CountsToPhysical) {
  // These invert the scalings used above; for example, -50 wheel-speed counts give -0.5 rad/s,
  // matching the ScalingToCounts row.
  EXPECT_NEAR(pedalFromCounts(65535), 1.0, 1e-12);
  EXPECT_NEAR(steeringAngleFromCounts(900), M_PI / 2, 1e-6);
  EXPECT_NEAR(steeringSpeedFromCounts(3600), 10.0, 1e-6);
  EXPECT_NEAR(wheelSpeedFromCounts(-50), -0.5, 1e-12);
  EXPECT_NEAR(accelLateralFromCounts(-100), -1.0, 1e-12);
  EXPECT_NEAR(accelLongitudinalFromCounts(70), 0.7, 1e-12);
  EXPECT_NEAR(accelVerticalFromCounts(981), 9.81, 1e-12);  // a car standing level
  EXPECT_NEAR(gyroRateFromCounts(-1750), -0.35, 1e-12);
  EXPECT_NEAR(gpsHeadingFromCounts(9000), M_PI / 2, 1e-6);
  EXPECT_NEAR(gpsSpeedFromCounts(-22), -9.834, 1e-6);
  EXPECT_NEAR(brakeInfoTorqueFromCounts(-50), -200.0, 1e-12);
  EXPECT_NEAR(brakeInfoAccelFromCounts(20), 0.7, 1e-12);
}

}  // namespace
