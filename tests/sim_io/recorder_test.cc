/*
 * Tests the run I/O layer. It checks odometry and signals row formatting, OutputFile's
 * write-beside-then-commit behaviour, and RunIo end to end: a scenario drives, or candump logs are
 * replayed into, fake vehicles while rx, tx, odometry and signals files are recorded. FakeVehicle
 * stands in for a vehicle plugin on one namespace. runOnce builds a RunIo with a scenario and all
 * four outputs. For each 1 ms step it calls beforeStep, which flushes the executor when RunIo
 * published something, then steps the vehicle, and at the end calls finish. A last test checks
 * that python-can reads what CandumpWriter writes.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <dbwsim_compat/host.hh>
#include <rclcpp/rclcpp.hpp>
#include <sstream>

#include "candump.hh"
#include "recorder.hh"
#include "run_io.hh"
#include "tmpdir.hh"

using dbwsim::Platform;
using dbwsim::io::InputError;
using dbwsim::io::RunIo;
using dbwsim::io::RunIoOptions;
using dbwsim::io::RunIoVehicle;
using Frame = can_msgs::msg::Frame;

namespace {

// Yaw becomes a rotation about z, stored as the quaternion z = sin(yaw/2), w = cos(yaw/2). wz is
// fixed at 0.125, so every row shows a known angular rate.
nav_msgs::msg::Odometry odom(int32_t sec, uint32_t nsec, double x, double y, double yaw, double v) {
  nav_msgs::msg::Odometry o;
  o.header.stamp.sec = sec;
  o.header.stamp.nanosec = nsec;
  o.pose.pose.position.x = x;
  o.pose.pose.position.y = y;
  o.pose.pose.orientation.z = std::sin(yaw / 2);
  o.pose.pose.orientation.w = std::cos(yaw / 2);
  o.twist.twist.linear.x = v;
  o.twist.twist.angular.z = 0.125;
  return o;
}

// Stands in for a vehicle plugin on one namespace: takes gear and steering commands from
// can_tx on the executor thread and, on the stepping thread, reports them on can_rx every
// 50 ms (gear report, steering report) and publishes odometry every 10 ms.
class FakeVehicle {
 public:
  // The subscription callback onTx runs on the executor thread, not on the thread that calls step.
  explicit FakeVehicle(const std::string& ns)
      : node_(std::make_shared<rclcpp::Node>("fake", ns)),
        rx_(node_->create_publisher<Frame>("can_bus_dbw/can_rx", 1000)),
        odom_(node_->create_publisher<nav_msgs::msg::Odometry>("ground_truth_odom", 10)),
        tx_(node_->create_subscription<Frame>("can_bus_dbw/can_tx", 1000,
                                              [this](const Frame& f) { onTx(f); })) {}

  // n is the step index. Each odometry publish advances x by 0.02 × gear and reports a speed of 2
  // × gear. With drive (4) already received before step 0, that is 0.08 m per row at 8 m/s.
  void step(int n) {
    const double t = n * 0.001;
    if (n % 10 == 0) {
      x_ += 0.02 * gear_.load();
      // The step index splits into stamp fields; for example, n = 1234 gives 1 s and 234000000 ns.
      odom_->publish(odom(n / 1000, static_cast<uint32_t>(n % 1000) * 1000000u, x_, 0.5, 0.1,
                          2.0 * gear_.load()));
    }
    // Reports go out at steps 25, 75, 125 and so on, ten pairs over 0.5 s.
    if (n % 50 == 25) {
      Frame g;
      g.header.stamp = dbwsim::io::stampFromSeconds(t);
      g.id = 0x067;
      g.dlc = 2;
      // The gear is packed into both nibbles, so gear 4 gives 0x44, as the recorded "067#4400"
      // shows.
      g.data[0] = static_cast<uint8_t>(gear_.load() | (gear_.load() << 4));
      rx_->publish(g);
      Frame s;  // stamped with an older measurement time, as the inertial reports are
      // The recorder still writes the time of the step, 0.026 for step 25, not this older header
      // stamp.
      s.header.stamp = dbwsim::io::stampFromSeconds(t - 0.011);
      s.id = 0x065;
      s.dlc = 8;
      // The angle is sent back little-endian in the same two bytes the command used.
      s.data[0] = static_cast<uint8_t>(angle_.load());
      s.data[1] = static_cast<uint8_t>(angle_.load() >> 8);
      rx_->publish(s);
    }
  }

 private:
  void onTx(const Frame& f) {
    // The gear comes from the low 3 bits of byte 0. The steering angle comes from bytes 0–1 as a
    // signed little-endian 16-bit count, so 10 deg (100 counts, 0x64) is echoed back unchanged.
    if (f.id == 0x066) gear_ = f.data[0] & 7;
    if (f.id == 0x064) angle_ = static_cast<int16_t>(f.data[0] | (f.data[1] << 8));
  }

  rclcpp::Node::SharedPtr node_;
  rclcpp::Publisher<Frame>::SharedPtr rx_;
  rclcpp::Publisher<nav_msgs::msg::Odometry>::SharedPtr odom_;
  rclcpp::Subscription<Frame>::SharedPtr tx_;
  // These are atomic because onTx writes them on the executor thread while step reads them on the
  // stepping thread; x_ is touched only by step.
  std::atomic<int> gear_{0};
  std::atomic<int> angle_{0};
  double x_ = 0.0;
};

// Gear drive from 0, a 10 deg steering angle from 0.1 and a gear release at 0.3. The run of 0.5 s
// sees all three.
const char* const kScenario =
    "name: fake drive\n"
    "setpoints:\n"
    "  - {at: 0, gear: drive}\n"
    "  - {at: 0.1, steering: {angle_deg: 10}}\n"
    "  - {at: 0.3, gear: release}\n";

// The full text of each output file, read after finish.
struct Outputs {
  std::string rx, tx, odom, signals;
};

// The I/O side's call before step n, as the host makes it: what it published is delivered
// before the step runs.
void beforeStep(RunIo& io, int n) {
  // Flushing only when beforeStep reports that it published delivers the commands to FakeVehicle's
  // onTx before step n runs, just as the host does.
  if (io.beforeStep(n * 0.001, (n + 1) * 0.001)) dbwsim_compat::flushExecutor();
}

// One run of 0.5 s in 1 ms steps, recording everything into `dir`.
Outputs runOnce(const TmpDir& dir, const std::string& ns, bool ok = true,
                std::vector<dbwsim::io::VehicleIoSummary>* summary = nullptr) {
  RunIoOptions opt;
  opt.scenario = {dir.write("s.yaml", kScenario)};
  opt.record_rx = dir.file("rx.log");
  opt.record_tx = dir.file("tx.log");
  opt.odom = dir.file("odom.csv");
  opt.signals = dir.file("signals.csv");
  FakeVehicle vehicle(ns);
  RunIo io(opt, {RunIoVehicle{ns, Platform::kFordCd4}});
  EXPECT_DOUBLE_EQ(io.inputDuration(), 1.3);
  // Steps 0 through 500 inclusive make 501 steps, reaching 0.5 s.
  for (int n = 0; n <= 500; ++n) {
    beforeStep(io, n);
    vehicle.step(n);
  }
  std::ostringstream err;
  // finish commits and returns true only for a run passed ok; with ok false it is expected to
  // return false.
  EXPECT_EQ(io.finish(ok, err), ok) << err.str();
  // The summary is read after finish, once the counts are final.
  if (summary) *summary = io.summary();
  return {readFile(opt.record_rx), readFile(opt.record_tx), readFile(opt.odom),
          readFile(opt.signals)};
}

// getline drops each newline, and a trailing newline adds no empty entry, so the size is the line
// count.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace

TEST(Recorder, OdomRowHasFixedPrecision) {
  EXPECT_STREQ(dbwsim::io::kOdomCsvHeader,
               "vehicle,time,x,y,z,qx,qy,qz,qw,vx,vy,vz,wx,wy,wz,child_frame");
  auto o = odom(12, 345000000, 1.5, -2.25, 0.0, 3.0);
  o.pose.pose.position.z = -0.0000004;  // rounds to zero: written without a sign
  o.pose.pose.orientation.z = 0.5;
  o.pose.pose.orientation.w = 0.8660254037844386;
  o.child_frame_id = "mkz/base_footprint";
  EXPECT_EQ(dbwsim::io::formatOdomRow("mkz", o),
            "mkz,12.345000,1.500000,-2.250000,0.000000,0.000000000,0.000000000,0.500000000,"
            "0.866025404,3.000000,0.000000,0.000000,0.000000,0.000000,0.125000,"
            "mkz/base_footprint");
  // A frame name that would split the row is quoted.
  o.child_frame_id = "a,\"b\"";
  const std::string row = dbwsim::io::formatOdomRow("mkz", o);
  // A field holding a comma or quote is wrapped in quotes, with inner quotes doubled, so the last
  // ten characters are ,"a,""b""".
  EXPECT_EQ(row.substr(row.size() - 10), ",\"a,\"\"b\"\"\"");
  // Yaw comes from the quaternion: z = 0.5, w = 0.866 gives 2·atan2(0.5, 0.866) = π/3 = 1.047198.
  // A missing steering angle or gear leaves its field empty.
  EXPECT_EQ(dbwsim::io::formatSignalsRow("can0", o, std::nullopt, std::nullopt),
            "can0,12.345000,1.500000,-2.250000,1.047198,3.000000,,");
  EXPECT_EQ(dbwsim::io::formatSignalsRow("can0", o, -0.5, 4),
            "can0,12.345000,1.500000,-2.250000,1.047198,3.000000,-0.500000,4");
}

TEST(Recorder, OutputFileAppearsOnlyOnCommit) {
  TmpDir dir;
  const std::string path = dir.write("out.log", "stale from an earlier run\n");
  {
    dbwsim::io::OutputFile f(path);
    // An earlier file stays until the run completes; this run writes beside it.
    EXPECT_EQ(readFile(path), "stale from an earlier run\n");
    f.stream() << "new\n";
    f.stream().flush();
    // The new content goes to PATH.partial, leaving PATH untouched until commit.
    EXPECT_EQ(readFile(path + ".partial"), "new\n");
    std::string error;
    ASSERT_TRUE(f.commit(error)) << error;
  }
  EXPECT_EQ(readFile(path), "new\n");
  EXPECT_FALSE(exists(path + ".partial"));
  {
    dbwsim::io::OutputFile f(path);
    f.stream() << "half";
  }  // destroyed without commit: a failed run keeps the last complete one
  EXPECT_EQ(readFile(path), "new\n");
  EXPECT_EQ(readFile(path + ".partial"), "half");
  // A missing directory is reported as an InputError when the file is constructed.
  EXPECT_THROW(dbwsim::io::OutputFile(dir.file("no/such/dir/x.log")), InputError);
}

TEST(RunIo, RecordsBothBusesAndTheOdometry) {
  TmpDir dir;
  std::vector<dbwsim::io::VehicleIoSummary> summary;
  const Outputs out = runOnce(dir, "/rec_a", true, &summary);

  const auto tx = lines(out.tx);
  // Gear from 0 to 0.28 (15 frames), steering from 0.1 to 0.5 (21 frames).
  ASSERT_EQ(tx.size(), 36u);
  EXPECT_EQ(tx[0], "(0.000000) rec_a 066#0400000000000000");
  // Steering 10 deg is 100 counts (0x64) with its enable bit in byte 2, starting at the first tick
  // at or after 0.1.
  EXPECT_EQ(tx[5], "(0.100000) rec_a 064#6400010000000000");
  EXPECT_EQ(tx.back(), "(0.500000) rec_a 064#6400010000000000");

  const auto rx = lines(out.rx);
  // Two reports every 50 ms from the step that starts at 0.025 s; a report is stamped with
  // the time its step reaches.
  ASSERT_EQ(rx.size(), 20u);
  // Step 25 runs from 0.025 to 0.026, so its reports are stamped 0.026, and the gear report comes
  // before the steering report.
  EXPECT_EQ(rx[0], "(0.026000) rec_a 067#4400");
  EXPECT_EQ(rx[1], "(0.026000) rec_a 065#0000000000000000");
  // Index 5 is the steering report of the third pair (step 125), which echoes the 0x64 commanded
  // from 0.1.
  EXPECT_EQ(rx[5], "(0.126000) rec_a 065#6400000000000000");

  const auto od = lines(out.odom);
  // 52 lines: the header plus 51 rows at 0, 0.01, ..., 0.5.
  ASSERT_EQ(od.size(), 52u);  // header + one row per 10 ms from 0 to 0.5
  EXPECT_EQ(od[0], "vehicle,time,x,y,z,qx,qy,qz,qw,vx,vy,vz,wx,wy,wz,child_frame");
  // Even the first row already has x = 0.08, because the gear command was delivered before step 0.
  EXPECT_EQ(od[1].substr(0, 35), "rec_a,0.000000,0.080000,0.500000,0.");

  const auto sig = lines(out.signals);
  ASSERT_EQ(sig.size(), 52u);
  EXPECT_EQ(sig[0], "vehicle,time,x,y,yaw,speed,steering_angle,gear");
  // No report has arrived yet at 0.0, so the steering angle and gear are empty.
  EXPECT_EQ(sig[1], "rec_a,0.000000,0.080000,0.500000,0.100000,8.000000,,");
  // At 0.13 s the latest reports (0.125 s) show DRIVE and 10 deg = 0.174533 rad.
  EXPECT_EQ(sig[14].substr(0, 14), "rec_a,0.130000");
  // Row 14 is at (14 − 1) × 0.01 = 0.13 s.
  EXPECT_EQ(sig[14].substr(sig[14].size() - 11), ",0.174533,4");

  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].channel, "rec_a");
  // frames_in equals the 36 tx lines and frames_out the 20 rx lines.
  EXPECT_EQ(summary[0].frames_in, 36u);
  EXPECT_EQ(summary[0].frames_out, 20u);
  EXPECT_EQ(summary[0].dropped, 0u);
  // The final gear is 4 from the last gear report, even though the gear command was released at
  // 0.3.
  EXPECT_EQ(summary[0].final_gear, 4);
}

TEST(RunIo, TwoIdenticalRunsWriteIdenticalFiles) {
  TmpDir a, b;
  // Both runs use the same namespace, so even the channel text in each line is equal.
  const Outputs first = runOnce(a, "/twin");
  const Outputs second = runOnce(b, "/twin");
  EXPECT_FALSE(first.rx.empty());
  EXPECT_EQ(first.rx, second.rx);
  EXPECT_EQ(first.tx, second.tx);
  EXPECT_EQ(first.odom, second.odom);
  EXPECT_EQ(first.signals, second.signals);
}

TEST(RunIo, FailedRunLeavesOnlyPartialFiles) {
  TmpDir dir;
  // finish(false) is expected to leave each output under its .partial name only.
  runOnce(dir, "/failed", false);
  for (const char* name : {"rx.log", "tx.log", "odom.csv", "signals.csv"}) {
    EXPECT_FALSE(exists(dir.file(name))) << name;
    EXPECT_TRUE(exists(dir.file(std::string(name) + ".partial"))) << name;
  }
}

TEST(RunIo, ReplaySendsEachLineToItsVehicleAtItsTime) {
  TmpDir dir;
  // Log times are absolute. Relative to the first line they become 0, 0.0105 and 0.25, and 0.0105
  // goes out at the step at 0.011.
  const std::string log = dir.write("in.log",
                                    "(50.000) rep_a 066#01\n"
                                    "(50.0105) rep_b 066#04\n"
                                    "(50.250) rep_a 068#02\n");
  RunIoOptions opt;
  opt.replay = {log};
  opt.record_tx = dir.file("tx.log");
  {
    RunIo io(opt, {RunIoVehicle{"/rep_a", Platform::kFordCd4},
                   RunIoVehicle{"/rep_b", Platform::kFordP5}});
    // Replay alone, with no scenario, gives an input duration of 1.25 for a log whose last line is
    // 0.25 s after its first.
    EXPECT_DOUBLE_EQ(io.inputDuration(), 1.25);
    for (int n = 0; n <= 300; ++n) beforeStep(io, n);
    std::ostringstream err;
    ASSERT_TRUE(io.finish(true, err)) << err.str();
  }
  // Stamped with the step at which they went out (the first step at or after their time).
  EXPECT_EQ(readFile(opt.record_tx),
            "(0.000000) rep_a 066#01\n"
            "(0.011000) rep_b 066#04\n"
            "(0.250000) rep_a 068#02\n");

  // NS=FILE sends every line to that vehicle, whatever its interface field says.
  opt.replay = {"rep_b=" + log};
  {
    // Same log, now addressed to rep_b as a whole: the interface field of each line is ignored.
    RunIo io(opt, {RunIoVehicle{"/rep_a", Platform::kFordCd4},
                   RunIoVehicle{"/rep_b", Platform::kFordP5}});
    for (int n = 0; n <= 300; ++n) beforeStep(io, n);
    std::ostringstream err;
    ASSERT_TRUE(io.finish(true, err)) << err.str();
  }
  EXPECT_EQ(readFile(opt.record_tx),
            "(0.000000) rep_b 066#01\n"
            "(0.011000) rep_b 066#04\n"
            "(0.250000) rep_b 068#02\n");
}

TEST(RunIo, BadInputsAreReportedBeforeAnyOutputIsTouched) {
  TmpDir dir;
  const std::string log = dir.write("in.log", "(1.0) rep_a 066#01\n(1.1) other 066#04\n");
  const std::string scenario = dir.write("s.yaml", "setpoints:\n  - {at: 0, gear: drive}\n");
  const std::string out = dir.write("tx.log", "previous run\n");
  const std::vector<RunIoVehicle> fleet = {
      {"/rep_a", Platform::kFordCd4}, {"/rep_b", Platform::kFordP5}, {"/rep_c", Platform::kFcaRu}};
  struct Case {
    std::vector<std::string> replay, scenario;
    std::vector<RunIoVehicle> vehicles;
    std::string message;
  };
  // Each case is one kind of bad input: an interface that is no vehicle's channel, an unknown
  // namespace in NS=FILE, a scenario for a vehicle with no known platform, and a replay into a
  // world with no vehicles.
  const std::vector<Case> cases = {
      {{log},
       {},
       fleet,
       log + ":2: interface \"other\" is not the channel of a vehicle of this world (vehicles: "
             "rep_a, rep_b, rep_c); address one with --replay NS=FILE"},
      {{"nope=" + log},
       {},
       fleet,
       "--replay nope=" + log +
           ": no vehicle with namespace \"nope\" (vehicles: rep_a, rep_b, rep_c)"},
      {{},
       {scenario},
       {{"/rep_a", Platform::kFordCd4}, {"/rep_x", std::nullopt}},
       scenario + ": vehicle rep_x is not one of the known vehicle plugins, so its command "
                  "frames are unknown; address the scenario to another vehicle with NS=FILE"},
      {{log}, {}, {}, "--replay " + log + ": the world has no vehicle plugin to send to"},
  };
  for (const Case& c : cases) {
    RunIoOptions opt;
    opt.replay = c.replay;
    opt.scenario = c.scenario;
    opt.record_tx = out;
    try {
      RunIo io(opt, c.vehicles);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // The construction fails before tx.log is opened, so the earlier run's content survives every
    // case.
    EXPECT_EQ(readFile(out), "previous run\n");
  }
}

TEST(RunIo, PythonCanReadsOurLogs) {
  TmpDir dir;
  const std::string path = dir.file("py.log");
  {
    std::ofstream f(path);
    dbwsim::io::CandumpWriter w(f);
    Frame a;
    a.id = 0x065;
    a.dlc = 8;
    a.data = {0x1E, 0x01, 0x1E, 0x01, 0x10, 0x0E, 0x00, 0x01};
    w.write(0.011, "mkz", a);
    Frame b;
    b.id = 0x1ABCDEF0;
    b.is_extended = true;
    b.dlc = 2;
    b.data[0] = 0x44;
    w.write(1.5, "can0", b);
    Frame c;
    c.id = 0x066;
    c.is_rtr = true;
    w.write(2.0, "can0", c);
  }
  const char* script =
      "import can, sys\n"
      "for m in can.CanutilsLogReader(sys.argv[1]):\n"
      "    print('%.6f %s %x %d %d %d %s' % (m.timestamp, m.channel, m.arbitration_id,\n"
      "          m.is_extended_id, m.is_remote_frame, m.dlc, bytes(m.data or b'').hex()))\n";
  // The child's stdout goes to the pipe's write end, and the parent reads the other end.
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(pipefd[1], 1);
    ::close(pipefd[0]);
    ::execl("/usr/bin/python3", "python3", "-c", script, path.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails; status 127 is what the later check treats as no Python and
    // skips on.
    _exit(127);
  }
  ::close(pipefd[1]);
  std::string output;
  char buf[256];
  // The pipe is read to EOF before waitpid, so a child filling the pipe cannot block forever.
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) output.append(buf, n);
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Without a Python at all there is nothing to compare with. A Python without python3-can
  // fails the test: scripts/setup.sh installs it, so its absence is a broken setup.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) GTEST_SKIP() << "no /usr/bin/python3";
  // Any other failure, including a Python without python3-can, fails the test with the script's
  // output.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "python3-can could not read the log (scripts/setup.sh installs python3-can); output:\n"
      << output;
  // The extended id keeps its 29 bits and sets is_extended_id. The remote frame has dlc 0 and
  // prints empty data.
  EXPECT_EQ(output,
            "0.011000 mkz 65 0 0 8 1e011e01100e0001\n"
            "1.500000 can0 1abcdef0 1 0 2 4400\n"
            "2.000000 can0 66 0 1 0 \n");
}
