/*
 * Checks the describer that turns a CAN id plus payload into a named FrameDescription of name,
 * value and unit fields, using the per-platform definitions returned by definitionOf. Each test
 * puts its payload in an 8-byte array, calls describeFrame, and flattens the result with text() so
 * that field order, spelling, units and printed precision are compared as one string. The cases
 * cover platform name lookup, report frames, a brake command whose cmd_type meaning changes with
 * the platform, other commands, and the platform notes and unknown-id fallback.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "dbwsim/platform/describe.hh"
#include "dbwsim/platform_registry.hh"

namespace {

using namespace dbwsim::ford;
using dbwsim::definitionOf;
using dbwsim::Platform;
using dbwsim::platformFromName;
using dbwsim::platformName;
using dbwsim::can::Field;
using dbwsim::can::FrameDescription;
using Bytes = std::array<uint8_t, 8>;

// "name=value unit" for every field, joined by "; ".
std::string text(const FrameDescription& d) {
  std::string s;
  for (const Field& f : d.fields) {
    // The separator goes only between fields, so a description with no fields gives an empty
    // string and one with a single field gives just name=value.
    if (!s.empty()) s += "; ";
    s += f.name + "=" + f.value;
    // Flags have no unit, so they print as enabled=1 with no trailing space, while scaled values
    // print as speed=36.00 km/h.
    if (!f.unit.empty()) s += " " + f.unit;
  }
  return s;
}

// platformName returns a C string, so STREQ compares the text rather than the pointer.
TEST(FordDescribe, Platforms) {
  EXPECT_EQ(platformFromName("ford_cd4"), Platform::kFordCd4);
  EXPECT_EQ(platformFromName("ford_p5"), Platform::kFordP5);
  EXPECT_EQ(platformFromName("fca_ru"), Platform::kFcaRu);
  // A name missing from the registry yields an empty optional-like result, not some default
  // platform.
  EXPECT_FALSE(platformFromName("ford_f150").has_value());
  EXPECT_STREQ(platformName(Platform::kFordP5), "ford_p5");
}

// Every report is read with the CD4 definition and must come back known, correctly named, with
// exact field text and no note. The PlatformNotesAndUnknownIds test checks that P5 adds notes to
// some of these same ids.
TEST(FordDescribe, Reports) {
  struct Case {
    uint32_t id;
    // Shorter initializers zero-fill the rest of the array, so the two-byte GearReport case still
    // hands describeFrame eight readable bytes.
    Bytes data;
    const char* name;
    const char* fields;
  };
  const Case cases[] = {
      {0x065,
       {0x1E, 0x01, 0xE2, 0x7E, 0x10, 0x0E, 0x00, 0x01},
       "SteeringReport",
       "angle=28.6 deg; angle_cmd=-28.6 deg; speed=36.00 km/h; enabled=1; override=0; "
       "timeout=0"},
      {0x061,
       {0x66, 0x26, 0x7A, 0x54, 0x7A, 0x54, 0x04, 0x01},
       "BrakeReport",
       "pedal_input=0.15000; pedal_cmd=0.32999; pedal_output=0.32999; boo_output=1; enabled=1; "
       "override=0; timeout=0"},
      {0x067, {0x44, 0x00}, "GearReport", "state=4 (DRIVE); reject=0; cmd=4 (DRIVE)"},
      {0x074,
       {0x00, 0x80, 0x00, 0x00, 0xCE, 0x3F, 0xE4, 0x03},
       "BrakeInfoReport",
       "brake_torque=0 Nm; stationary=1; brake_torque_copy=0 Nm; wheel_torque=-200 Nm; "
       "longitudinal_accel=-0.980 m/s^2"},
      {0x06D,
       {0x40, 0x61, 0x19, 0xFA, 0xC0, 0x8F, 0x28, 0xF1},
       "GpsPositionReport",
       "latitude=-32.9999999 deg; latitude_flag=1; longitude=-82.9999998 deg; longitude_flag=1"},
      {0x06F,
       {0x00, 0x00, 0x28, 0x23, 0x16, 0x00, 0x00, 0x00},
       "GpsHeadingReport",
       "heading=90.00 deg; speed=9.834 m/s"},
      {0x06A,
       {0xE8, 0x03, 0xCE, 0xFF, 0x40, 0x9C, 0xFF, 0xFF},
       "WheelSpeedReport",
       "front_left=10.00 rad/s; front_right=-0.50 rad/s; rear_left=-255.36 rad/s; "
       "rear_right=-0.01 rad/s"},
      // The fields as sent: a car standing level sends vertical +981.
      {0x06B,
       {0x9C, 0xFF, 0x46, 0x00, 0xD5, 0x03},
       "AccelReport",
       "lateral=-1.00 m/s^2; longitudinal=0.70 m/s^2; vertical=9.81 m/s^2"},
      {0x06C,
       {0xF4, 0x01, 0x2A, 0xF9},
       "GyroReport",
       "roll_rate=0.1000 rad/s; yaw_rate=-0.3500 rad/s"},
      {0x07F,
       {0x01, 0x00, 0x02, 0x00, 0x06, 0x00, 0x00, 0x00},
       "VersionReport",
       "module=1; platform=0; major=2; minor=6; build=0"},
      {0x069, {0x02}, "Misc1Report", "turn_signal=2 (RIGHT)"},
  };
  for (const Case& c : cases) {
    // Only a pointer is passed, with no length, so each payload must be a full Bytes array even
    // when the frame is shorter.
    const FrameDescription d = describeFrame(definitionOf(Platform::kFordCd4), c.id, c.data.data());
    EXPECT_TRUE(d.known) << c.name;
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(text(d), c.fields) << c.name;
    EXPECT_TRUE(d.note.empty()) << c.name;
  }
}

// The same four bytes mean different things per platform. Under CD4, type 1 is PEDAL and type 6
// has no command (command=none). Under P5, type 6 is DECEL, type 2 is DECEL_FRACTION, and type 1
// has no command.
TEST(FordDescribe, BrakeCommandDependsOnPlatform) {
  struct Case {
    Platform platform;
    Bytes data;
    const char* fields;
  };
  const Case cases[] = {
      {Platform::kFordCd4,
       {0x00, 0x80, 0x10, 0x01},
       "cmd_value=32768; cmd_type=1 (PEDAL); pedal=0.50001; enable=1; clear=0; ignore=0"},
      {Platform::kFordCd4,
       {0xFF, 0xFF, 0x20, 0x00},
       "cmd_value=65535; cmd_type=2 (TORQUE_FRACTION); torque=3412.0 Nm; enable=0; clear=0; "
       "ignore=0"},
      {Platform::kFordCd4,
       {0x88, 0x13, 0x40, 0x07},
       "cmd_value=5000; cmd_type=4 (TORQUE_ALT); torque=5000 Nm; enable=1; clear=1; ignore=1"},
      {Platform::kFordCd4,
       {0xF4, 0x01, 0x60, 0x01},
       "cmd_value=500; cmd_type=6; command=none; enable=1; clear=0; ignore=0"},
      {Platform::kFordP5,
       {0xF4, 0x01, 0x60, 0x01},
       "cmd_value=500; cmd_type=6 (DECEL); decel=0.500 m/s^2; enable=1; clear=0; ignore=0"},
      {Platform::kFordP5,
       {0xFF, 0xFF, 0x20, 0x01},
       "cmd_value=65535; cmd_type=2 (DECEL_FRACTION); decel=1.00000 of max decel; enable=1; "
       "clear=0; ignore=0"},
      {Platform::kFordP5,
       {0x00, 0x80, 0x10, 0x01},
       "cmd_value=32768; cmd_type=1; command=none; enable=1; clear=0; ignore=0"},
  };
  for (const Case& c : cases) {
    // Every case uses id 0x060, so only the platform and the payload change between rows.
    const FrameDescription d = describeFrame(definitionOf(c.platform), 0x060, c.data.data());
    EXPECT_EQ(d.name, "BrakeCmd");
    EXPECT_EQ(text(d), c.fields);
  }
}

// The throttle command also prints a throttle fraction derived from the pedal (pedal=0.50001 gives
// throttle=0.53629). The one-byte payload {0x01} reads as PARK under id 0x066 and as LEFT under id
// 0x068, so the id picks the layout.
TEST(FordDescribe, OtherCommands) {
  const Bytes throttle = {0x00, 0x80, 0x10, 0x01};
  EXPECT_EQ(
      text(describeFrame(definitionOf(Platform::kFordCd4), 0x062, throttle.data())),
      "cmd_value=32768; cmd_type=1 (PEDAL); pedal=0.50001; throttle=0.53629; enable=1; clear=0; "
      "ignore=0");
  const Bytes steer = {0xE2, 0xFE, 0x01, 0x05};
  EXPECT_EQ(text(describeFrame(definitionOf(Platform::kFordP5), 0x064, steer.data())),
            "angle_cmd=-28.6 deg; enable=1; clear=0; ignore=0; angle_velocity=10 deg/s");
  const Bytes gear = {0x01};
  EXPECT_EQ(text(describeFrame(definitionOf(Platform::kFordCd4), 0x066, gear.data())),
            "gear_cmd=1 (PARK)");
  EXPECT_EQ(text(describeFrame(definitionOf(Platform::kFordCd4), 0x068, gear.data())),
            "turn_signal_cmd=1 (LEFT)");
}

TEST(FordDescribe, PlatformNotesAndUnknownIds) {
  // All-zero payloads, because this test looks only at whether the id is known and whether a note
  // is attached.
  const Bytes zero{};
  for (uint32_t id : {0x06Du, 0x06Eu, 0x06Fu, 0x061u, 0x074u}) {
    EXPECT_TRUE(describeFrame(definitionOf(Platform::kFordCd4), id, zero.data()).note.empty())
        << id;
    const FrameDescription d = describeFrame(definitionOf(Platform::kFordP5), id, zero.data());
    EXPECT_TRUE(d.known) << id;
    // P5 still knows these ids, but it attaches a non-empty note, while CD4 gives none.
    EXPECT_FALSE(d.note.empty()) << id;
  }
  // The Kiv frames belong to both platforms; everything else is not of this dialect.
  for (uint32_t id : {0x076u, 0x077u, 0x078u}) {
    EXPECT_TRUE(describeFrame(definitionOf(Platform::kFordP5), id, zero.data()).known) << id;
  }
  // The ids just below and just above the dialect's range, the top 11-bit id and the top 29-bit
  // id.
  for (uint32_t id : {0x05Fu, 0x070u, 0x080u, 0x7FFu, 0x1FFFFFFFu}) {
    const FrameDescription d = describeFrame(definitionOf(Platform::kFordCd4), id, zero.data());
    EXPECT_FALSE(d.known) << id;
    // An unknown frame still gets a name, with an empty field list rather than a guessed decoding.
    EXPECT_EQ(d.name, "unknown id");
    EXPECT_TRUE(d.fields.empty());
  }
}

}  // namespace
