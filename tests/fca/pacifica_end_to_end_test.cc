// The Pacifica world run by the dbwsim executable: driven by a replayed 50 Hz log of FCA DBW
// frames and by a Kiv scenario, with the recorded report log decoded and compared with the
// ground-truth odometry of the same run.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "../sim_io/tmpdir.hh"
#include "dbwsim/fca/frames.hh"
#include "dbwsim/ford/frames.hh"
#include "dbwsim/kiv/kiv_frames.hh"
#include "e2e_support.hh"

namespace {

namespace ford = dbwsim::ford;
namespace fca = dbwsim::fca;
using namespace e2e;

constexpr double kWheelRadius = 0.365;
constexpr double kWheelbase = 3.08;
constexpr double kSteeringRatio = 16.2;
constexpr double kWheelSpeedDeadband = 0.2;
constexpr uint8_t kGearPark = 1;
constexpr uint8_t kGearDrive = 4;

struct Recording {
  std::vector<RxFrame> rx;
  std::vector<Odom> odom;
  std::vector<Signal> signals;
  std::string plot;
};

Recording runPacifica(const std::string& input, const std::string& tag) {
  const std::string base = tempDir() + "/pacifica_" + tag;
  std::string output;
  const int status =
      runDbwsim("run --no-progress pacifica " + input + " --record-rx " + base + "_rx.log --odom " +
                    base + "_odom.csv --signals " + base + "_signals.csv --plot " + base + ".png",
                output);
  EXPECT_EQ(status, 0) << output;
  return {readCanLog(base + "_rx.log"), readOdometry(base + "_odom.csv"),
          readSignals(base + "_signals.csv"), base + ".png"};
}

// Checks that hold in every run: each report against the ground truth of the same moment.
void checkReportsAgainstGroundTruth(const Recording& r) {
  ASSERT_GT(r.odom.size(), 100u);

  // The signals CSV and the plot: one row per ground-truth step; once reports have come, the
  // gear column is the last GearReport's state.
  EXPECT_EQ(r.signals.size(), r.odom.size());
  int with_gear = 0;
  for (const auto& row : r.signals) {
    const auto gear = withId(r.rx, ford::kIdGearReport, 0, row.t + 1e-9);
    if (row.t < 0.5 || gear.empty() || row.gear.empty()) continue;
    const int now = ford::decodeGearReport(gear.back().data.data()).state;
    const int before =
        gear.size() > 1 ? ford::decodeGearReport(gear[gear.size() - 2].data.data()).state : now;
    EXPECT_TRUE(std::stoi(row.gear) == now || std::stoi(row.gear) == before) << "t " << row.t;
    ++with_gear;
  }
  EXPECT_GT(with_gear, 100);
  std::ifstream png(r.plot, std::ios::binary);
  char magic[4] = {};
  png.read(magic, 4);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG") << r.plot;

  // Speed in SteeringReport (0.01 km/h, magnitude, 0.2 m/s dead band).
  int checked = 0;
  for (const auto& f : withId(r.rx, ford::kIdSteeringReport)) {
    const double truth = std::fabs(nearest(r.odom, f.t).vx);
    const double reported = ford::decodeSteeringReport(f.data.data()).speed / 360.0;
    if (truth < 0.17) {
      EXPECT_EQ(reported, 0.0) << "t " << f.t;
    } else if (truth > 0.23) {
      EXPECT_NEAR(reported, truth, 0.03) << "t " << f.t;
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);

  // Signed wheel speeds: the rear wheels roll at the ground speed over the wheel radius.
  checked = 0;
  for (const auto& f : withId(r.rx, ford::kIdWheelSpeedReport)) {
    const auto w = ford::decodeWheelSpeedReport(f.data.data());
    const double truth = nearest(r.odom, f.t).vx / kWheelRadius;
    const double rear = (w.rear_left + w.rear_right) / 200.0;
    if (std::fabs(truth) > kWheelSpeedDeadband + 0.3) {
      EXPECT_NEAR(rear, truth, 0.05 + 0.03 * std::fabs(truth)) << "t " << f.t;
      ++checked;
    } else if (std::fabs(truth) < kWheelSpeedDeadband - 0.1) {
      EXPECT_EQ(w.rear_left, 0) << "t " << f.t;
    }
  }
  EXPECT_GT(checked, 100);

  // BrakeInfoReport: stationary exactly when the vehicle stands (away from the threshold).
  for (const auto& f : withId(r.rx, ford::kIdBrakeInfoReport)) {
    const double truth = std::fabs(nearest(r.odom, f.t).vx);
    const bool stationary = fca::decodeBrakeInfoReport(f.data.data()).stationary;
    if (truth < 0.03) {
      EXPECT_TRUE(stationary) << "t " << f.t;
    }
    if (truth > 0.07) {
      EXPECT_FALSE(stationary) << "t " << f.t;
    }
  }

  // No Ford inertial or position frames; the Kiv report goes out on every 50 Hz call.
  for (uint32_t id = 0x06B; id <= 0x06F; ++id) EXPECT_TRUE(withId(r.rx, id).empty()) << id;
  const double span = r.odom.back().t - 1.0;
  EXPECT_NEAR(static_cast<double>(withId(r.rx, gazebo::kKivReportId, 1.0).size()),
              span * 1000.0 / 21.0, 2.0);
}

// The 50 Hz DBW log, braking by pedal position: 0.35 (2352 N·m), then 0.4 (3716 N·m).
std::string dbwLog() {
  return e2e::dbwLog([](bool first) {
    ford::BrakeCmd b;
    b.cmd_type = 1;
    b.cmd_value = ford::cmdValueFromFraction(first ? 0.35 : 0.4);
    return b;
  });
}

TEST(PacificaEndToEnd, ReplayedDbwLog) {
  const std::string log = writeFile("pacifica_dbw.log", dbwLog());
  const Recording r = runPacifica("--replay " + log + " --duration 10.5", "replay");
  ASSERT_FALSE(r.rx.empty());

  for (const auto& f : withId(r.rx, ford::kIdGearReport)) {
    const uint8_t state = ford::decodeGearReport(f.data.data()).state;
    if (f.t > 0.4 && f.t < 8.5) {
      EXPECT_EQ(state, kGearDrive) << "t " << f.t;
    }
    if (f.t < 0.2 || f.t > 9.0) {
      EXPECT_EQ(state, kGearPark) << "t " << f.t;
    }
  }

  // Standing on the brake, then moving off under throttle, then stopped by the brake.
  EXPECT_LT(std::fabs(nearest(r.odom, 0.9).vx), 0.02);
  EXPECT_GT(nearest(r.odom, 6.0).vx, 3.0);
  for (double t : {8.4, 10.4}) EXPECT_LT(std::fabs(nearest(r.odom, t).vx), 0.02) << t;

  // The brake report shows the pedal commanded through the RU table (0.35, then 0.4).
  for (const auto& f : withId(r.rx, ford::kIdBrakeReport, 0.1, 0.9)) {
    const auto b = ford::decodeBrakeReport(f.data.data());
    EXPECT_NEAR(ford::pedalFromCounts(b.pedal_cmd), 0.35, 1e-4) << "t " << f.t;
    EXPECT_TRUE(b.enabled) << "t " << f.t;
  }
  // Applied brake torque once the rate limit has caught up: 3716 N·m, 929 counts and ratio 1.
  const auto info = withId(r.rx, ford::kIdBrakeInfoReport, 9.0, 9.9);
  ASSERT_FALSE(info.empty());
  const auto last = fca::decodeBrakeInfoReport(info.back().data.data());
  EXPECT_NEAR(last.brake_torque, 929, 1);
  EXPECT_EQ(last.brake_torque_copy, last.brake_torque);
  EXPECT_EQ(last.brake_torque_ratio, 1);

  // The steering wheel reaches the commanded 90 deg and the car turns as the Ackermann
  // geometry says for the reported angle.
  int turning = 0;
  for (const auto& f : withId(r.rx, ford::kIdSteeringReport, 4.5, 6.0)) {
    const auto s = ford::decodeSteeringReport(f.data.data());
    EXPECT_NEAR(s.angle, 900, 3) << "t " << f.t;
    EXPECT_NEAR(s.angle_cmd, 900, 1) << "t " << f.t;
    const Odom& o = nearest(r.odom, f.t);
    const double road = s.angle / 10.0 * M_PI / 180.0 / kSteeringRatio;
    EXPECT_NEAR(o.wz, o.vx * std::tan(road) / kWheelbase, 0.1 * std::fabs(o.wz)) << "t " << f.t;
    ++turning;
  }
  EXPECT_GT(turning, 60);

  checkReportsAgainstGroundTruth(r);
}

TEST(PacificaEndToEnd, KivScenario) {
  const std::string scenario = writeFile("pacifica_kiv.yaml", R"(duration: 16
setpoints:
  - at: 0.2
    brake: {pedal: 0.35}
  - at: 0.5
    gear: drive
  - at: 1.0
    gear: release
  - at: 1.5
    brake: release
    kiv: {speed: 4.0, yaw_rate: 0.1}
  - at: 12.0
    kiv: {speed: 0.0, yaw_rate: 0.0}
)");
  const Recording r = runPacifica("--scenario " + scenario, "kiv");
  ASSERT_FALSE(r.rx.empty());

  for (const auto& f : withId(r.rx, gazebo::kKivReportId, 2.0, 16.0)) {
    const gazebo::KivReport k = gazebo::decodeKivReport(f.data.data());
    EXPECT_FALSE(k.timeout) << "t " << f.t;
    EXPECT_TRUE(k.pedals_enabled) << "t " << f.t;
    EXPECT_TRUE(k.steering_enabled) << "t " << f.t;
    EXPECT_FALSE(k.pedals_preempted) << "t " << f.t;
    EXPECT_FALSE(k.steering_preempted) << "t " << f.t;
    EXPECT_NEAR(k.speed_meas, nearest(r.odom, f.t).vx, 0.1) << "t " << f.t;
  }

  // Holding 4 m/s while turning at 0.1 rad/s, then stopping and holding on the brake.
  for (double t = 9.0; t < 12.0; t += 0.5) {
    const Odom& o = nearest(r.odom, t);
    EXPECT_NEAR(o.vx, 4.0, 0.2) << t;
    EXPECT_NEAR(o.wz, 0.1, 0.01) << t;
  }
  for (double t : {15.0, 15.9}) EXPECT_LT(std::fabs(nearest(r.odom, t).vx), 0.05) << t;
  const auto brake = withId(r.rx, ford::kIdBrakeReport, 15.0);
  ASSERT_FALSE(brake.empty());
  const auto b = ford::decodeBrakeReport(brake.back().data.data());
  EXPECT_TRUE(b.enabled);
  EXPECT_GT(b.pedal_cmd, 9830);

  for (const auto& f : withId(r.rx, ford::kIdSteeringReport, 3.0, 11.0))
    EXPECT_TRUE(ford::decodeSteeringReport(f.data.data()).enabled) << "t " << f.t;

  checkReportsAgainstGroundTruth(r);
}

}  // namespace
