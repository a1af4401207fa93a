#ifndef DBWSIM_TESTS_SUPPORT_E2E_SUPPORT_HH_
#define DBWSIM_TESTS_SUPPORT_E2E_SUPPORT_HH_

// Helpers of the end-to-end tests that run a world with the dbwsim executable
// (DBWSIM_EXECUTABLE) and read back its recorded report log and ground-truth odometry.

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dbwsim/ford/frames.hh"

namespace e2e {

inline int runDbwsim(const std::string& args, std::string& output) {
  const std::string cmd = std::string(DBWSIM_EXECUTABLE) + " " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) output.append(buf.data(), n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct RxFrame {
  double t;
  uint32_t id;
  std::array<uint8_t, 8> data{};
};

// candump -L lines "(T) CHANNEL ID#HEX" as the recorder writes them (standard ids only).
inline std::vector<RxFrame> readCanLog(const std::string& path) {
  std::vector<RxFrame> frames;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    RxFrame f;
    char channel[64], body[64];
    if (std::sscanf(line.c_str(), "(%lf) %63s %63s", &f.t, channel, body) != 3) continue;
    const std::string b = body;
    const size_t hash = b.find('#');
    f.id = static_cast<uint32_t>(std::stoul(b.substr(0, hash), nullptr, 16));
    const std::string hex = b.substr(hash + 1);
    for (size_t i = 0; i + 1 < hex.size() && i / 2 < 8; i += 2)
      f.data[i / 2] = static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16));
    frames.push_back(f);
  }
  return frames;
}

struct Odom {
  double t, x, y, yaw, vx, wz;
};

inline std::vector<Odom> readOdometry(const std::string& path) {
  std::vector<Odom> rows;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string cell;
    std::vector<double> v;
    std::getline(ss, cell, ',');  // vehicle
    // time, pose, twist; the child frame name follows
    while (v.size() < 14 && std::getline(ss, cell, ',')) v.push_back(std::stod(cell));
    if (v.size() != 14) continue;
    const double qx = v[4], qy = v[5], qz = v[6], qw = v[7];
    const double yaw = std::atan2(2 * (qw * qz + qx * qy), 1 - 2 * (qy * qy + qz * qz));
    rows.push_back({v[0], v[1], v[2], yaw, v[8], v[13]});
  }
  return rows;
}

// The odometry row nearest in time (rows are 11 ms apart).
inline const Odom& nearest(const std::vector<Odom>& rows, double t) {
  size_t best = 0;
  for (size_t i = 1; i < rows.size(); ++i)
    if (std::fabs(rows[i].t - t) < std::fabs(rows[best].t - t)) best = i;
  return rows[best];
}

// The latest odometry row at or before t.
inline const Odom& latest(const std::vector<Odom>& rows, double t) {
  size_t best = 0;
  for (size_t i = 0; i < rows.size() && rows[i].t <= t + 1e-9; ++i) best = i;
  return rows[best];
}

inline std::vector<RxFrame> withId(const std::vector<RxFrame>& frames, uint32_t id, double from = 0,
                                   double to = 1e9) {
  std::vector<RxFrame> out;
  for (const auto& f : frames)
    if (f.id == id && f.t >= from && f.t < to) out.push_back(f);
  return out;
}

// One row of the signals CSV: vehicle,time,x,y,yaw,speed,steering_angle,gear (the last two
// empty until the vehicle's first report of them).
struct Signal {
  std::string vehicle;  ///< the vehicle's channel
  double t;
  std::string steering_angle, gear;
};

inline std::vector<Signal> readSignals(const std::string& path) {
  std::vector<Signal> rows;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.push_back("");
    if (cells.size() != 8) continue;
    rows.push_back({cells[0], std::stod(cells[1]), cells[6], cells[7]});
  }
  return rows;
}

/// A 50 Hz DBW log in candump -L form: brake and DRIVE, throttle 0.3, steering 90 deg left and
/// back, brake to a stop, PARK. `brake(first)` gives the brake command (type and value) of the
/// first stop (t < 1 s) or of the final one; it is the only part that differs by platform.
template <typename BrakeFn>
std::string dbwLog(BrakeFn brake) {
  namespace ford = dbwsim::ford;
  std::string log;
  char line[96];
  const auto add = [&](double t, uint32_t id, const uint8_t d[8]) {
    std::snprintf(line, sizeof line, "(%.6f) can0 %03X#%02X%02X%02X%02X%02X%02X%02X%02X\n",
                  1700000000.0 + t, id, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
    log += line;
  };
  for (int tick = 0; tick < 500; ++tick) {
    const double t = tick * 0.02;
    uint8_t d[8] = {};
    if (t < 1.0 || t >= 6.0) {
      ford::BrakeCmd b = brake(t < 1.0);
      b.enable = true;
      ford::encodeBrakeCmd(b, d);
      add(t, b.kId, d);
    } else {  // throttle, type 2: 0.3 of full drive
      ford::ThrottleCmd c;
      c.cmd_type = 2;
      c.cmd_value = 19661;
      c.enable = true;
      ford::encodeThrottleCmd(c, d);
      add(t, c.kId, d);
    }
    if (t >= 3.0 && t < 6.5) {  // 90 deg to the left, then straight again
      ford::SteeringCmd s;
      s.angle_cmd = t < 6.0 ? 900 : 0;
      s.enable = true;
      ford::encodeSteeringCmd(s, d);
      add(t, s.kId, d);
    }
    if ((t >= 0.2 && t < 0.8) || t >= 8.5) {
      ford::GearCmd g;
      g.gear_cmd = t < 0.8 ? 4 : 1;  // DRIVE, then PARK
      ford::encodeGearCmd(g, d);
      add(t, g.kId, d);
    }
  }
  return log;
}

}  // namespace e2e

#endif  // DBWSIM_TESTS_SUPPORT_E2E_SUPPORT_HH_
