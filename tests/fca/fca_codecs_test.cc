#include <gtest/gtest.h>

#include "dbwsim/platforms/fca_ru.hh"
#include "dbwsim/platforms/fca_wk2.hh"

#include <cstdint>
#include <string>
#include <vector>

#include "dbwsim/fca/frame_tables.hh"
#include "dbwsim/fca/frames.hh"
#include "dbwsim/fca/pedal_tables.hh"
#include "dbwsim/ford/frames.hh"

namespace {

using namespace gazebo;
using namespace dbwsim;

struct Case {
  float in;
  float out;
};

// Interpolated expectations were computed separately in single precision with the same formula
// order (numpy float32).

TEST(FcaPedalTables, BrakeConversions) {
  const Case to_torque[] = {
      {-1.0f, 0.0f},
      {0.15f, 0.0f},
      {0.166f, 0.0f},  // the first segment has zero torque
      {0.167f, 2.0f},
      {19660.0f / 65535.0f, 1311.8694f},  // just below the 0.3 breakpoint
      {14745.0f / 65535.0f, 193.96841f},  // just below 0.225
      {0.3f, 1312.0f},                    // a breakpoint takes its own output
      {0.59999f, 6888.0f},
      {0.6f, 6888.0f},
      {2.0f, 6888.0f},
  };
  for (const Case& c : to_torque) EXPECT_EQ(fca::pedalToTorque(c.in), c.out) << "pedal " << c.in;

  const Case to_pedal[] = {
      {-5.0f, 0.15f},
      {0.0f, 0.15f},
      {100.0f, 0.20797102f},  // between 0.2 at 56 N·m and 0.225 at 194 N·m
      {194.0f, 0.225f},       // exactly: the search is for the first breakpoint above
      {456.0f, 0.25f},
      {6887.9f, 0.56599385f},  // interpolated between breakpoints 9 and 10 ...
      {6888.0f, 0.6f},         // ... while the clamp gives full travel: the jump at the top
      {1e6f, 0.6f},
  };
  for (const Case& c : to_pedal) EXPECT_EQ(fca::torqueToPedal(c.in), c.out) << "torque " << c.in;
}

TEST(FcaPedalTables, ThrottleConversions) {
  const Case to_throttle[] = {
      {0.0f, 0.0f},   {0.08f, 0.0f},    {0.114f, 0.001f}, {0.3f, 0.24333423f},
      {0.497f, 0.5f}, {0.891f, 0.999f}, {0.892f, 1.0f},   {1.0f, 1.0f},
  };
  for (const Case& c : to_throttle) {
    EXPECT_FLOAT_EQ(fca::pedalToThrottle(c.in), c.out) << "pedal " << c.in;
  }
  EXPECT_EQ(fca::pedalToThrottle(0.497f), 0.5f);

  const Case to_pedal[] = {
      {-0.5f, 0.08f}, {0.0f, 0.08f},  {0.25f, 0.30511624f},
      {0.5f, 0.497f}, {1.0f, 0.892f}, {3.0f, 0.892f},
  };
  for (const Case& c : to_pedal)
    EXPECT_EQ(fca::throttleToPedal(c.in), c.out) << "throttle " << c.in;
}

TEST(FcaFrames, PedalReportCounts) {
  // BrakeReport and ThrottleReport keep the Ford pedal fields.
  EXPECT_EQ(ford::pedalCounts(fca::kThrottlePedalRest), 5242);
  EXPECT_EQ(ford::pedalCounts(fca::kBrakePedalRest), 9830);
  EXPECT_EQ(ford::pedalCounts(fca::throttleToPedal(0.5f)), 32570);
  EXPECT_EQ(ford::pedalCounts(1.0f), 65535);
  EXPECT_EQ(ford::pedalCounts(1.5f), 65535);
  EXPECT_EQ(ford::pedalCounts(0.0f), 0);
  EXPECT_EQ(ford::pedalCounts(-0.2f), 0);
}

TEST(FcaFrames, BrakeInfoReport) {
  struct InfoCase {
    double torque;
    uint16_t counts;
    uint8_t ratio;
  };
  const InfoCase cases[] = {
      {0.0, 0, 0},       {1000.0, 250, 0},   {2755.2, 688, 1},    // r = 0.4 exactly -> 1
      {6888.0, 1722, 2}, {16380.0, 4095, 5}, {16384.0, 4095, 5},  // saturates, no wrap
      {1e9, 4095, 255},  {-50.0, 0, 0},
  };
  for (const InfoCase& c : cases) {
    EXPECT_EQ(fca::brakeInfoTorqueCounts(c.torque), c.counts) << c.torque;
    EXPECT_EQ(fca::brakeInfoRatioCounts(c.torque), c.ratio) << c.torque;
  }

  fca::BrakeInfoReport r;
  r.brake_torque = r.brake_torque_copy = fca::brakeInfoTorqueCounts(1000.0);
  r.brake_torque_ratio = fca::brakeInfoRatioCounts(1000.0);
  uint8_t data[8];
  fca::encodeBrakeInfoReport(r, data);
  const uint8_t expected[8] = {0xFA, 0xA0, 0x0F, 0, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(data[i], expected[i]) << "byte " << i;

  r.brake_torque = r.brake_torque_copy = 1722;
  r.brake_torque_ratio = 2;
  r.stationary = true;
  fca::encodeBrakeInfoReport(r, data);
  EXPECT_EQ(data[3], 2);
  EXPECT_EQ(data[5], 0x08);  // bit 43
  const fca::BrakeInfoReport back = fca::decodeBrakeInfoReport(data);
  EXPECT_EQ(back.brake_torque, 1722);
  EXPECT_EQ(back.brake_torque_copy, 1722);
  EXPECT_EQ(back.brake_torque_ratio, 2);
  EXPECT_TRUE(back.stationary);

  // Decoding reads only the fields.
  const uint8_t ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const fca::BrakeInfoReport all = fca::decodeBrakeInfoReport(ones);
  EXPECT_EQ(all.brake_torque, 4095);
  EXPECT_EQ(all.brake_torque_copy, 4095);
  EXPECT_EQ(all.brake_torque_ratio, 255);
}

TEST(FcaFrames, SteeringCommandRoundTrip) {
  uint8_t data[8] = {0xF6, 0xFF, 0, 0, 0, 0, 0, 0};  // angle_cmd -10
  const ford::SteeringCmd cmd = ford::decodeSteeringCmd(data);
  const float angle = ford::steeringCmdAngle(cmd.angle_cmd);
  EXPECT_NEAR(angle, -0.017453, 1e-6);

  ford::SteeringReport report;
  report.angle_cmd = ford::steeringAngleCounts(angle);
  EXPECT_EQ(report.angle_cmd, -10);
  ford::encodeSteeringReport(report, data);
  const uint32_t field = static_cast<uint32_t>(data[2]) | static_cast<uint32_t>(data[3]) << 8;
  EXPECT_EQ(field & 0x7FFF, 0x7FF6u);  // -10 in 15 bits
  EXPECT_EQ(field & 0x8000, 0u);       // bit 31 stays zero

  // A legal command beyond the s15 range saturates instead of wrapping to the other side.
  report.angle_cmd = ford::steeringAngleCounts(ford::steeringCmdAngle(32767));
  ford::encodeSteeringReport(report, data);
  EXPECT_EQ(ford::decodeSteeringReport(data).angle_cmd, 16383);
  report.angle_cmd = ford::steeringAngleCounts(ford::steeringCmdAngle(-32768));
  ford::encodeSteeringReport(report, data);
  EXPECT_EQ(ford::decodeSteeringReport(data).angle_cmd, -16384);
}

TEST(FcaFrames, FrameSets) {
  // Both platforms: the Ford identifiers without the inertial and position frames (0x06B to
  // 0x06F); Misc1Report in six bytes; no clear bit in SteeringCmd; a signed SteeringReport
  // speed; RU reads brake types 0..2.
  for (const auto* frames :
       {&dbwsim::platforms::kFcaWk2.frames, &dbwsim::platforms::kFcaRu.frames}) {
    std::vector<uint32_t> ids;
    for (const auto& f : *frames) {
      ids.push_back(f.id);
      if (f.id == 0x069) {
        EXPECT_EQ(f.dlc, 6);
      }
      if (f.id == 0x064) {
        for (const auto& s : f.signals) EXPECT_NE(std::string(s.name), "clear");
      }
      if (f.id == 0x061) {
        for (const auto& s : f.signals) EXPECT_NE(std::string(s.name), "boo_output");
      }
      if (f.id == 0x065) {  // speed is signed here (unsigned in the Ford dialect)
        for (const auto& s : f.signals) {
          if (std::string(s.name) == "speed") {
            EXPECT_TRUE(s.is_signed);
          }
        }
      }
    }
    const std::vector<uint32_t> expected = {0x060, 0x061, 0x062, 0x063, 0x064, 0x065, 0x066, 0x067,
                                            0x068, 0x069, 0x06A, 0x074, 0x076, 0x077, 0x078, 0x07F};
    EXPECT_EQ(ids, expected);
  }
  ford::BrakeCmd cmd;
  cmd.cmd_type = 1;
  cmd.cmd_value = 1234;
  uint8_t data[8];
  namespace ru = dbwsim::platforms::fca_ru;
  using RuBrakeCmd = ford::tables::PlatformBrakeCmd<ru::kBrakeCmdTypes, ru::kBrakeValueNote>;
  can::encode<RuBrakeCmd::kLayout>(cmd, data);
  EXPECT_EQ(data[2], 0x10);
  EXPECT_EQ(can::valueName(RuBrakeCmd::kLayout.signals[1], 1), std::string("PEDAL"));
}

}  // namespace
