/*
 * Tests the decode command, which reads a candump log and prints each line in six-decimal form,
 * followed by the frame's name and its fields as a chosen platform reads them. A local helper runs
 * the command with string streams and hands back both texts and the exit code. The tests compare
 * whole output or search it for key phrases. The cases cover field, unit and enum formatting, and
 * bytes that two platforms read differently. They also cover errors that go to the error stream
 * with result 1, and frames shorter than their layout.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "decode.hh"
#include "tmpdir.hh"

namespace {

// out and err are overwritten on each call, so a test can reuse them across runs and see only the
// latest output.
int decode(const std::string& file, const std::string& platform, std::string& out,
           std::string& err) {
  std::ostringstream o, e;
  const int rc = dbwsim::io::runDecode(file, platform, o, e);
  out = o.str();
  err = e.str();
  return rc;
}

}  // namespace

TEST(Decode, PrintsEachFrameWithNamedFieldsAndUnits) {
  TmpDir dir;
  // The log mixes frames ford_cd4 knows with an unknown id (123), a remote frame and an
  // extended-id frame. The last three are still printed, each with a note instead of fields.
  const std::string log = dir.write("run.log",
                                    "(100.000000) can0 064#2C01016400000000\n"
                                    "(100.020000) can0 060#CD4C100100000000\n"
                                    "(100.020000) can0 067#4400\n"
                                    "(100.040000) can0 076#D007E80318000000\n"
                                    "(100.040000) can0 077#28003C0000320000\n"
                                    "(100.060000) can0 078#CE1F6440F60A0080\n"
                                    "(100.080000) can0 123#00\n"
                                    "(100.100000) can0 066#R\n"
                                    "(100.120000) can0 00000066#04\n");
  std::string out, err;
  ASSERT_EQ(decode(log, "ford_cd4", out, err), 0) << err;
  EXPECT_EQ(err, "");
  // Each known frame is followed by two spaces, its name and its fields. Units follow values, and
  // enum fields add the name in parentheses, as in state=4 (DRIVE).
  EXPECT_EQ(out,
            "(100.000000) can0 064#2C01016400000000  SteeringCmd angle_cmd=30.0 deg enable=1 "
            "clear=0 ignore=0 angle_velocity=200 deg/s\n"
            "(100.020000) can0 060#CD4C100100000000  BrakeCmd cmd_value=19661 cmd_type=1 (PEDAL) "
            "pedal=0.30001 enable=1 clear=0 ignore=0\n"
            "(100.020000) can0 067#4400  GearReport state=4 (DRIVE) reject=0 cmd=4 (DRIVE)\n"
            "(100.040000) can0 076#D007E80318000000  KivCmd linear_cmd=2000 yaw_cmd=1000 "
            "enable_pedals=1 enable_steering=1 enable_shifting=0 shift_from_park=0 coast_decel=0 "
            "pedals_mode=0 (SPEED) steering_mode=0 (YAW_RATE) speed_cmd=5.0000 m/s "
            "yaw_rate_cmd=0.25000 rad/s\n"
            "(100.040000) can0 077#28003C0000320000  KivCfg linear_accel=1.000 m/s^2 "
            "linear_decel=0.000 m/s^2 lateral_accel=3.00 m/s^2 angular_accel=0.00 rad/s^2 "
            "jerk_limit_throttle=0.0 m/s^3 jerk_limit_brake=5.0 m/s^3\n"
            "(100.060000) can0 078#CE1F6440F60A0080  KivReport speed_ref=-1.00 m/s "
            "speed_meas=2.00 m/s accel_ref=-0.50 m/s^2 accel_meas=0.50 m/s^2 pedals_enabled=0 "
            "steering_enabled=1 pedals_mode=0 (SPEED) steering_mode=0 (YAW_RATE) override=0 "
            "timeout=0 pedals_preempted=1 steering_preempted=0 spare1=0 spare2=0\n"
            "(100.080000) can0 123#00  unknown id\n"
            "(100.100000) can0 066#R  remote frame (ignored by the vehicle)\n"
            "(100.120000) can0 00000066#04  extended-id frame (ignored by the vehicle)\n");
}

TEST(Decode, BrakeCommandIsReadAsThePlatformReadsIt) {
  TmpDir dir;
  // Type 6, 2500: a deceleration of 2.5 m/s^2 on P5, no command on CD4.
  const std::string log = dir.write("b.log", "(1.0) can0 060#C409600100000000\n");
  std::string out, err;
  ASSERT_EQ(decode(log, "ford_p5", out, err), 0);
  EXPECT_NE(out.find("decel=2.500 m/s^2"), std::string::npos) << out;
  // The same bytes read on ford_cd4 give no brake command at all.
  ASSERT_EQ(decode(log, "ford_cd4", out, err), 0);
  EXPECT_NE(out.find("command=none"), std::string::npos) << out;
}

TEST(Decode, FcaFramesAsEachFcaPlatformReadsThem) {
  TmpDir dir;
  const std::string log = dir.write("fca.log",
                                    "(1.0) can0 060#C409600100000000\n"
                                    "(1.0) can0 060#C409100100000000\n"
                                    "(1.0) can0 074#FAA00F0000080000\n"
                                    "(1.0) can0 069#020000000000\n"
                                    "(1.0) can0 06B#0000000000000000\n");
  std::string out, err;
  // Each FCA platform accepts one of the two brake types and prints command=none for the other.
  // Both still print the raw cmd_type.
  ASSERT_EQ(decode(log, "fca_wk2", out, err), 0) << err;
  EXPECT_NE(out.find("BrakeCmd cmd_value=2500 cmd_type=6 (DECEL)"), std::string::npos) << out;
  EXPECT_NE(out.find("cmd_type=1 command=none enable=1"), std::string::npos)
      << out;  // no command on WK2
  EXPECT_NE(out.find("BrakeInfoReport brake_torque=1000 Nm brake_torque_copy=1000 Nm "
                     "brake_torque_ratio=0.0 stationary=1"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Misc1Report turn_signal=2 (RIGHT)"), std::string::npos) << out;
  EXPECT_NE(out.find("06B#0000000000000000  unknown id"), std::string::npos) << out;
  ASSERT_EQ(decode(log, "fca_ru", out, err), 0) << err;
  EXPECT_NE(out.find("cmd_type=1 (PEDAL) pedal=0.03815 torque=0.0 Nm"), std::string::npos) << out;
  EXPECT_NE(out.find("cmd_type=6 command=none enable=1"), std::string::npos)
      << out;  // no command on RU
}

TEST(Decode, ErrorsGoToErrAndGiveNonZero) {
  TmpDir dir;
  const std::string good = dir.write("g.log", "(1.0) can0 060#00\n");
  const std::string bad = dir.write("b.log", "(1.0) can0 060#00\n(1.1) can0 060#0\n");
  struct Case {
    std::string file, platform, message;
    std::string out;  // the lines before the bad one
  };
  // Expected outcomes: an unknown platform lists the accepted names and prints nothing; a bad
  // second line keeps the output for the line before it, reprinted as (1.000000); a missing file
  // gives the system text. Every message starts with "dbwsim decode: " and ends with a newline.
  const std::vector<Case> cases = {
      {good, "ford_f150",
       "dbwsim decode: unknown platform \"ford_f150\" (expected ford_cd4, "
       "ford_p5, fca_wk2 or fca_ru)\n",
       ""},
      {bad, "ford_cd4", "dbwsim decode: " + bad + ":2: odd number of hex digits in data \"0\"\n",
       "(1.000000) can0 060#00  BrakeCmd"},
      {dir.file("none.log"), "ford_p5",
       "dbwsim decode: " + dir.file("none.log") + ": cannot open: No such file or directory\n", ""},
  };
  for (const Case& c : cases) {
    std::string out, err;
    EXPECT_EQ(decode(c.file, c.platform, out, err), 1);
    // Only the start of out is pinned. The next check makes out empty exactly when no earlier line
    // is expected.
    EXPECT_EQ(out.substr(0, c.out.size()), c.out);
    EXPECT_EQ(out.empty(), c.out.empty());
    EXPECT_EQ(err, c.message);
  }
}

// A frame with fewer data bytes than its layout is decoded (missing bytes read as 0) and
// marked; one that is long enough, or that the platform does not know, is not.
TEST(Decode, SaysWhenAFrameIsShorterThanItsLayout) {
  TmpDir dir;
  const std::string log = dir.write("short.log",
                                    "(1.0) can0 064#2C01\n"
                                    "(1.1) can0 064#2C01016400000000\n"
                                    "(1.2) can0 123#\n");
  std::string out, err;
  ASSERT_EQ(decode(log, "ford_cd4", out, err), 0) << err;
  // Output has one line per log line, in input order, so the three lines match the three frames.
  std::istringstream lines(out);
  std::string first, second, third;
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, third);
  EXPECT_NE(first.find("SteeringCmd"), std::string::npos) << first;
  // Only the prefix is checked, so the layout's byte count is not fixed by this test.
  EXPECT_NE(first.find("(short frame: 2 of "), std::string::npos) << first;
  EXPECT_EQ(second.find("short frame"), std::string::npos) << second;
  EXPECT_EQ(third.find("short frame"), std::string::npos) << third;
}
