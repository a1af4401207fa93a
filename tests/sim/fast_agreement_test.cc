// Both backends on the same runs of the dbwsim executable: the bundled demonstration drive of
// each vehicle (speed, yaw rate and position agree), and ten seconds standing in PARK with no
// input (the same CAN frames at the same times; only the inertial reports may differ, by
// one count).

#include <gtest/gtest.h>
#include <stdio.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../sim_io/tmpdir.hh"

namespace {

int runDbwsim(const std::string& args) {
  const std::string cmd = std::string(DBWSIM_EXECUTABLE) + " " + args + " >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct OdomRow {
  double x, y, speed, yaw_rate;
};

// The odometry CSV of `dbwsim run --odom`, in time order.
std::map<double, OdomRow> readOdom(const std::string& path) {
  std::map<double, OdomRow> out;
  const std::vector<std::string> rows = lines(readFile(path));
  for (size_t i = 1; i < rows.size(); ++i) {
    std::vector<std::string> f;
    std::stringstream in(rows[i]);
    for (std::string cell; std::getline(in, cell, ',');) f.push_back(cell);
    if (f.size() < 15) continue;
    // vehicle,time,x,y,z,qx,qy,qz,qw,vx,vy,vz,wx,wy,wz,child_frame
    out[std::stod(f[1])] = {std::stod(f[2]), std::stod(f[3]), std::stod(f[9]), std::stod(f[14])};
  }
  return out;
}

struct Demo {
  const char* vehicle;
};

class FastAgreesWithOde : public ::testing::TestWithParam<Demo> {};

// Speed within 2 % (or 0.1 m/s), yaw rate within 5 % (or 0.01 rad/s) at every odometry
// sample; after 30 s the positions within 2 % of the distance driven. The worst of each,
// as a fraction of its bound, goes to the test's output (docs/physics.md quotes them).
TEST_P(FastAgreesWithOde, OnTheBundledDemo) {
  const std::string v = GetParam().vehicle;
  const std::string src = DBWSIM_SOURCE_DIR;
  std::map<double, OdomRow> odom[2];
  const char* const backends[2] = {"ode", "fast"};
  for (int b = 0; b < 2; ++b) {
    const std::string out = tempDir() + "/" + v + "_" + backends[b] + ".csv";
    ASSERT_EQ(
        runDbwsim("run " + src + "/worlds/" + v + ".world --scenario " + src + "/examples/demo_" +
                  v + ".yaml --no-progress --physics " + backends[b] + " --odom " + out),
        0);
    odom[b] = readOdom(out);
  }
  ASSERT_GT(odom[0].size(), 2500u);  // 100 Hz for more than 30 s
  ASSERT_EQ(odom[0].size(), odom[1].size());

  double worst_speed = 0.0, worst_yaw = 0.0, distance = 0.0, position = -1.0, driven = 0.0;
  double at_speed = 0.0, at_yaw = 0.0;
  const OdomRow* prev = nullptr;
  for (const auto& [stamp, ode] : odom[0]) {
    auto it = odom[1].find(stamp);
    ASSERT_NE(it, odom[1].end()) << stamp;
    const OdomRow& fast = it->second;
    const double es =
        std::fabs(fast.speed - ode.speed) / std::max(0.02 * std::fabs(ode.speed), 0.1);
    const double ey =
        std::fabs(fast.yaw_rate - ode.yaw_rate) / std::max(0.05 * std::fabs(ode.yaw_rate), 0.01);
    if (es > worst_speed) {
      worst_speed = es;
      at_speed = stamp;
    }
    if (ey > worst_yaw) {
      worst_yaw = ey;
      at_yaw = stamp;
    }
    if (prev) distance += std::hypot(ode.x - prev->x, ode.y - prev->y);
    prev = &ode;
    if (position < 0.0 && stamp >= 30.0) {
      position = std::hypot(fast.x - ode.x, fast.y - ode.y) / distance;
      driven = distance;
    }
  }
  std::printf(
      "%s: worst speed %.2f of its bound (t=%.3f), yaw rate %.2f (t=%.3f), position at "
      "30 s %.2f %% of %.1f m\n",
      v.c_str(), worst_speed, at_speed, worst_yaw, at_yaw, 100.0 * position, driven);
  EXPECT_LE(worst_speed, 1.0) << "at " << at_speed;
  EXPECT_LE(worst_yaw, 1.0) << "at " << at_yaw;
  ASSERT_GE(position, 0.0);
  EXPECT_LE(position, 0.02);
  EXPECT_GT(driven, 50.0);
}

INSTANTIATE_TEST_SUITE_P(Demos, FastAgreesWithOde,
                         ::testing::Values(Demo{"mkz"}, Demo{"fusion"}, Demo{"f150"},
                                           Demo{"pacifica"}),
                         [](const ::testing::TestParamInfo<Demo>& i) { return i.param.vehicle; });

// A candump -L line: "(SECS.USECS) CHANNEL ID#HEX".
struct Frame {
  std::string stamp, id, data;
};

Frame parseFrame(const std::string& line) {
  Frame f;
  const size_t close = line.find(')');
  const size_t hash = line.find('#');
  const size_t space = line.rfind(' ', hash);
  f.stamp = line.substr(0, close + 1);
  f.id = line.substr(space + 1, hash - space - 1);
  f.data = line.substr(hash + 1);
  return f;
}

// Reports measured by the body's motion: acceleration, gyro, and the compass heading, which
// ODE's contacts turn by about a microradian while the car settles (enough to cross a
// 0.01° count boundary at exactly 90°).
bool inertial(const std::string& id) {
  return id == "06B" || id == "06C" || id == "06F";
}
const char* const kGyro = "06C";

int word(const std::string& hex, size_t i) {
  return static_cast<int>(std::stoul(hex.substr(4 * i + 2, 2) + hex.substr(4 * i, 2), nullptr, 16));
}

class ParkCanLog : public ::testing::TestWithParam<Demo> {};

TEST_P(ParkCanLog, IsTheSameOnBothBackends) {
  const std::string v = GetParam().vehicle;
  const std::string src = DBWSIM_SOURCE_DIR;
  std::vector<std::string> log[2];
  const char* const backends[2] = {"ode", "fast"};
  for (int b = 0; b < 2; ++b) {
    const std::string out = tempDir() + "/park_" + v + "_" + backends[b] + ".log";
    ASSERT_EQ(runDbwsim("run " + src + "/worlds/" + v + ".world --duration 10 --no-progress " +
                        "--physics " + backends[b] + " --record-rx " + out),
              0);
    log[b] = lines(readFile(out));
  }
  ASSERT_GT(log[0].size(), 1000u);
  ASSERT_EQ(log[0].size(), log[1].size());
  int inertial_differences = 0, ode_jitter = 0;
  for (size_t i = 0; i < log[0].size(); ++i) {
    if (log[0][i] == log[1][i]) continue;
    const Frame a = parseFrame(log[0][i]), b = parseFrame(log[1][i]);
    ASSERT_EQ(a.stamp, b.stamp) << "line " << i + 1;
    ASSERT_EQ(a.id, b.id) << "line " << i + 1;
    ASSERT_TRUE(inertial(a.id)) << "line " << i + 1 << ": " << log[0][i] << " vs " << log[1][i];
    ASSERT_EQ(a.data.size(), b.data.size());
    for (size_t w = 0; 4 * w + 4 <= a.data.size(); ++w) {
      const auto sgn = [](int u) { return static_cast<int>(static_cast<int16_t>(u)); };
      const int ode = sgn(word(a.data, w)), fast = sgn(word(b.data, w));
      if (a.id == kGyro) {
        // Standing still the fast backend reports no rotation at all; ODE's contact solver
        // leaves the parked body rocking at up to 3 counts (0.0006 rad/s).
        EXPECT_EQ(fast, 0) << "line " << i + 1 << ": " << log[1][i];
        EXPECT_LE(std::abs(ode), 3) << "line " << i + 1 << ": " << log[0][i];
        if (std::abs(ode) > 1) ++ode_jitter;
      } else {
        EXPECT_LE(std::abs(ode - fast), 1)
            << "line " << i + 1 << ": " << log[0][i] << " vs " << log[1][i];
      }
    }
    ++inertial_differences;
  }
  std::printf("%s: %zu frames, %d inertial reports differ, %d of them by ODE's gyro jitter\n",
              v.c_str(), log[0].size(), inertial_differences, ode_jitter);
}

INSTANTIATE_TEST_SUITE_P(Vehicles, ParkCanLog,
                         ::testing::Values(Demo{"mkz"}, Demo{"fusion"}, Demo{"f150"},
                                           Demo{"pacifica"}),
                         [](const ::testing::TestParamInfo<Demo>& i) { return i.param.vehicle; });

}  // namespace
