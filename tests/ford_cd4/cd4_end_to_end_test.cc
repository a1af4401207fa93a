// The MKZ, Fusion and F-150 worlds run by the dbwsim executable: driven by a replayed 50 Hz log of
// DBW frames and by a Kiv scenario, with the recorded report log decoded and compared with the
// ground-truth odometry of the same run.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../sim_io/tmpdir.hh"
#include "dbwsim/ford/frames.hh"
#include "dbwsim/kiv/kiv_frames.hh"
#include "e2e_support.hh"

namespace {

namespace ford = dbwsim::ford;
using namespace e2e;

// Metres per degree at the worlds' reference point (45 N, 81 W, on the central meridian of
// UTM zone 17), from the UTM projection (pyproj): moving 100 m north or east of the point.
constexpr double kMetresPerDegLat = 111087.3335;
constexpr double kMetresPerDegLon = 78815.2964;
constexpr double kRefLat = 45.0;
constexpr double kRefLon = -81.0;
constexpr uint8_t kGearPark = 1;
constexpr uint8_t kGearDrive = 4;

double wrapAngle(double a) {
  while (a > M_PI) a -= 2 * M_PI;
  while (a < -M_PI) a += 2 * M_PI;
  return a;
}

struct Vehicle {
  const char* world;
  bool signed_wheel_speeds;
  double wheel_speed_deadband;
  double wheel_radius;
  double wheelbase;
  double steering_ratio;
  bool p5;  // brake commanded as a deceleration, no position frames, Kiv report not decimated
};
std::ostream& operator<<(std::ostream& os, const Vehicle& v) {
  return os << v.world;
}

struct Recording {
  std::vector<RxFrame> rx;
  std::vector<Odom> odom;
  std::vector<Signal> signals;
  std::string plot;  // the plot's file, when one was asked for
};

Recording run(const Vehicle& v, const std::string& input, const std::string& tag,
              bool plot = false) {
  const std::string base = tempDir() + "/" + v.world + "_" + tag;
  std::string output;
  const int status =
      runDbwsim(std::string("run --no-progress ") + v.world + " " + input + " --record-rx " + base +
                    "_rx.log --odom " + base + "_odom.csv --signals " + base + "_signals.csv" +
                    (plot ? " --plot " + base + ".png" : ""),
                output);
  EXPECT_EQ(status, 0) << output;
  return {readCanLog(base + "_rx.log"), readOdometry(base + "_odom.csv"),
          readSignals(base + "_signals.csv"), plot ? base + ".png" : ""};
}

// The latest frame with the given id at or before t, if any.
const RxFrame* latestFrame(const std::vector<RxFrame>& frames, uint32_t id, double t) {
  const RxFrame* found = nullptr;
  for (const auto& f : frames) {
    if (f.t > t + 1e-9) break;
    if (f.id == id) found = &f;
  }
  return found;
}

// Checks that hold in every run: each report against the ground truth of the same moment.
void checkReportsAgainstGroundTruth(const Vehicle& v, const Recording& r) {
  ASSERT_GT(r.odom.size(), 100u);

  // The signals CSV: one row per ground-truth step, steering angle and gear as last reported.
  EXPECT_EQ(r.signals.size(), r.odom.size());
  int with_reports = 0;
  for (const auto& row : r.signals) {
    EXPECT_EQ(row.vehicle, "can0");  // the one vehicle's channel
    // The row takes the reports of its own step or of the one before it.
    const RxFrame* steer[2] = {latestFrame(r.rx, ford::kIdSteeringReport, row.t),
                               latestFrame(r.rx, ford::kIdSteeringReport, row.t - 0.002)};
    const RxFrame* gear[2] = {latestFrame(r.rx, ford::kIdGearReport, row.t),
                              latestFrame(r.rx, ford::kIdGearReport, row.t - 0.002)};
    if (!steer[1] || !gear[1] || row.t < 0.5) continue;
    ASSERT_FALSE(row.steering_angle.empty() || row.gear.empty()) << "t " << row.t;
    const auto angle = [](const RxFrame* f) {
      return ford::decodeSteeringReport(f->data.data()).angle / 10.0 * M_PI / 180.0;
    };
    const double reported = std::stod(row.steering_angle);
    EXPECT_LT(
        std::min(std::fabs(reported - angle(steer[0])), std::fabs(reported - angle(steer[1]))),
        0.002)
        << "t " << row.t;
    const int g = std::stoi(row.gear);
    EXPECT_TRUE(g == ford::decodeGearReport(gear[0]->data.data()).state ||
                g == ford::decodeGearReport(gear[1]->data.data()).state)
        << "t " << row.t;
    ++with_reports;
  }
  EXPECT_GT(with_reports, 100);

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

  // Wheel speeds: the rear wheels roll at the ground speed over the wheel radius.
  checked = 0;
  for (const auto& f : withId(r.rx, ford::kIdWheelSpeedReport)) {
    const auto w = ford::decodeWheelSpeedReport(f.data.data());
    const double truth = nearest(r.odom, f.t).vx / v.wheel_radius;
    if (!v.signed_wheel_speeds) {
      for (int16_t counts : {w.front_left, w.front_right, w.rear_left, w.rear_right})
        EXPECT_GE(counts, 0) << "t " << f.t;
    }
    const double rear = (w.rear_left + w.rear_right) / 200.0;
    const double expected = v.signed_wheel_speeds ? truth : std::fabs(truth);
    if (std::fabs(truth) > v.wheel_speed_deadband + 0.3) {
      EXPECT_NEAR(rear, expected, 0.05 + 0.03 * std::fabs(expected)) << "t " << f.t;
      ++checked;
    } else if (std::fabs(truth) < v.wheel_speed_deadband - 0.1) {
      EXPECT_EQ(w.rear_left, 0) << "t " << f.t;
    }
  }
  EXPECT_GT(checked, 100);

  // Position and heading, once a second, from the latest ground-truth step before the report;
  // never on P5.
  if (v.p5) {
    for (uint32_t id :
         {ford::kIdGpsPositionReport, ford::kIdGpsAuxReport, ford::kIdGpsHeadingReport})
      EXPECT_TRUE(withId(r.rx, id).empty()) << id;
    return;
  }
  checked = 0;
  for (const auto& f : withId(r.rx, ford::kIdGpsPositionReport)) {
    const auto pos = ford::decodeGpsPositionReport(f.data.data());
    EXPECT_TRUE(pos.latitude_flag && pos.longitude_flag);
    const Odom& o = latest(r.odom, f.t);
    const double north = (pos.latitude / 3e6 - kRefLat) * kMetresPerDegLat;
    const double east = (pos.longitude / 3e6 - kRefLon) * kMetresPerDegLon;
    EXPECT_NEAR(north, o.y, 0.2) << "t " << f.t;
    EXPECT_NEAR(east, o.x, 0.2) << "t " << f.t;
    ++checked;
  }
  EXPECT_GE(checked, 8);
  for (const auto& f : withId(r.rx, ford::kIdGpsHeadingReport)) {
    const auto h = ford::decodeGpsHeadingReport(f.data.data());
    const Odom& o = latest(r.odom, f.t);
    const double heading = h.heading / 100.0 * M_PI / 180.0;  // clockwise from north
    EXPECT_NEAR(wrapAngle(heading - (M_PI / 2 - o.yaw)), 0.0, 0.005) << "t " << f.t;
    EXPECT_NEAR(h.speed, o.vx / 0.447, 1.01) << "t " << f.t;
  }
}

class FordEndToEnd : public ::testing::TestWithParam<Vehicle> {};

// The 50 Hz DBW log. CD4 brakes by torque (type 3: 2000 N·m, then 3000 N·m), P5 by
// deceleration (type 6: 3, then 4 m/s²).
std::string dbwLog(const Vehicle& v) {
  return e2e::dbwLog([&v](bool first) {
    ford::BrakeCmd b;
    b.cmd_type = v.p5 ? 6 : 3;
    b.cmd_value = first ? (v.p5 ? 3000 : 2000) : (v.p5 ? 4000 : 3000);
    return b;
  });
}

TEST_P(FordEndToEnd, ReplayedDbwLog) {
  const Vehicle v = GetParam();
  const std::string log = writeFile(std::string(v.world) + "_dbw.log", dbwLog(v));
  const Recording r = run(v, "--replay " + log + " --duration 10.5", "replay");
  ASSERT_FALSE(r.rx.empty());

  // Both logs decode in the platform's dialect, every frame known; the sent brake commands
  // read as torques on CD4 and as decelerations on P5.
  const std::string platform = v.p5 ? "ford_p5" : "ford_cd4";
  std::string sent, received;
  EXPECT_EQ(runDbwsim("decode --platform " + platform + " " + log, sent), 0) << sent;
  EXPECT_EQ(runDbwsim("decode --platform " + platform + " " + tempDir() + "/" + v.world +
                          "_replay_rx.log",
                      received),
            0);
  EXPECT_EQ(sent.find("unknown"), std::string::npos);
  EXPECT_EQ(received.find("unknown"), std::string::npos);
  EXPECT_NE(sent.find(v.p5 ? "cmd_type=6 (DECEL) decel=3.000 m/s^2" : "cmd_type=3"),
            std::string::npos);
  EXPECT_EQ(static_cast<size_t>(std::count(received.begin(), received.end(), '\n')), r.rx.size());

  // Gear: PARK, DRIVE while the brake is pressed, PARK at the end.
  for (const auto& f : withId(r.rx, ford::kIdGearReport)) {
    const uint8_t state = ford::decodeGearReport(f.data.data()).state;
    const uint8_t expected = f.t > 0.4 && f.t < 8.5 ? kGearDrive : kGearPark;
    if (f.t < 0.2 || (f.t > 0.4 && f.t < 8.5) || f.t > 9.0) {
      EXPECT_EQ(state, expected) << "t " << f.t;
    }
  }

  // Standing on the brake, then moving off under throttle, then stopped by the brake.
  EXPECT_LT(std::fabs(nearest(r.odom, 0.9).vx), 0.02);
  EXPECT_GT(nearest(r.odom, 6.0).vx, 3.0);
  for (double t : {8.4, 10.4}) EXPECT_LT(std::fabs(nearest(r.odom, t).vx), 0.02) << t;
  for (const auto& f : withId(r.rx, ford::kIdBrakeInfoReport, 8.4))
    EXPECT_TRUE(ford::decodeBrakeInfoReport(f.data.data()).stationary) << "t " << f.t;

  // The steering wheel reaches the commanded 90 deg, and the car turns as the Ackermann
  // geometry says for the reported angle.
  int turning = 0;
  for (const auto& f : withId(r.rx, ford::kIdSteeringReport, 4.5, 6.0)) {
    const auto s = ford::decodeSteeringReport(f.data.data());
    EXPECT_NEAR(s.angle, 900, 3) << "t " << f.t;
    EXPECT_NEAR(s.angle_cmd, 900, 1) << "t " << f.t;  // 900 counts there and back, truncated
    EXPECT_TRUE(s.enabled);
    const Odom& o = nearest(r.odom, f.t);
    const double road = s.angle / 10.0 * M_PI / 180.0 / v.steering_ratio;
    EXPECT_NEAR(o.wz, o.vx * std::tan(road) / v.wheelbase, 0.1 * std::fabs(o.wz)) << "t " << f.t;
    ++turning;
  }
  EXPECT_GT(turning, 60);
  for (const auto& f : withId(r.rx, ford::kIdSteeringReport, 1.0, 2.9))
    EXPECT_EQ(ford::decodeSteeringReport(f.data.data()).angle, 0) << "t " << f.t;

  checkReportsAgainstGroundTruth(v, r);
}

TEST_P(FordEndToEnd, KivScenario) {
  const Vehicle v = GetParam();
  const std::string hold = v.p5 ? "{decel: 3.0}" : "{torque: 2000}";
  const std::string scenario = writeFile(std::string(v.world) + "_kiv.yaml", R"(duration: 16
setpoints:
  - at: 0.2
    brake: )" + hold + R"(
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
  const Recording r = run(v, "--scenario " + scenario, "kiv", /*plot=*/true);
  ASSERT_FALSE(r.rx.empty());
  std::ifstream png(r.plot, std::ios::binary);
  char magic[4] = {};
  png.read(magic, 4);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG") << r.plot;

  // Before the Kiv segment the report goes out on one call in ten (on P5 on every call), then
  // on every call.
  const size_t before = withId(r.rx, gazebo::kKivReportId, 0.5, 1.5).size();
  EXPECT_GE(before, v.p5 ? 47u : 4u);
  EXPECT_LE(before, v.p5 ? 48u : 5u);
  const auto kiv = withId(r.rx, gazebo::kKivReportId, 2.0, 16.0);
  EXPECT_NEAR(static_cast<double>(kiv.size()), 14.0 * 1000.0 / 21.0, 2.0);
  for (const auto& f : kiv) {
    const gazebo::KivReport k = gazebo::decodeKivReport(f.data.data());
    EXPECT_FALSE(k.timeout) << "t " << f.t;
    EXPECT_TRUE(k.pedals_enabled) << "t " << f.t;
    EXPECT_TRUE(k.steering_enabled) << "t " << f.t;
    EXPECT_FALSE(k.pedals_preempted) << "t " << f.t;
    EXPECT_FALSE(k.steering_preempted) << "t " << f.t;
    EXPECT_NEAR(k.speed_meas, nearest(r.odom, f.t).vx, 0.1) << "t " << f.t;
  }

  // Holding 4 m/s while turning at 0.1 rad/s, then stopping and holding.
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
  EXPECT_GT(b.pedal_cmd, 9830);  // holding on the brake

  // Direct frames never arrived during the segment: the actuator reports are enabled.
  for (const auto& f : withId(r.rx, ford::kIdSteeringReport, 3.0, 11.0))
    EXPECT_TRUE(ford::decodeSteeringReport(f.data.data()).enabled) << "t " << f.t;

  checkReportsAgainstGroundTruth(v, r);
}

INSTANTIATE_TEST_SUITE_P(Vehicles, FordEndToEnd,
                         ::testing::Values(Vehicle{"mkz", false, 0.8, 0.33, 2.85, 14.8, false},
                                           Vehicle{"fusion", true, 0.2, 0.33, 2.85, 14.8, false},
                                           Vehicle{"f150", true, 0.2, 0.4, 3.67, 18.0, true}));

}  // namespace
