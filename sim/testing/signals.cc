/*
 * Turns a run's recordings into per-vehicle time series for judging expectations, and lists the
 * signal names a case may use. readRun first creates an entry for each world vehicle and marks
 * whether its platform has codecs. readOdometry then adds ground-truth samples from the odometry
 * CSV, and readReports decodes report frames from the candump log. Both skip channels missing from
 * that vehicle map and keep only the series a SignalWants asks for. Frame lookups go through
 * io::codecsFor, so a platform without codecs has no report frames or field names, and
 * writeSignalsCsv dumps whatever series were collected.
 */
#include "signals.hh"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "candump.hh"
#include "platform.hh"

namespace dbwsim {
namespace testing {

using dbwsim::Platform;
using dbwsim::can::Direction;
using dbwsim::can::FrameSpec;
using dbwsim::can::Signal;

// The order here is the order signalNames lists them in; the element count must match the extern
// declaration in signals.hh.
const GroundTruthSignal kGroundTruthSignals[6] = {
    {"x", "m"},        {"y", "m"}, {"yaw", "rad"}, {"speed", "m/s"}, {"yaw_rate", "rad/s"},
    {"distance", "m"},
};

// Exact, case-sensitive match against the table.
bool isGroundTruth(const std::string& name) {
  for (const GroundTruthSignal& g : kGroundTruthSignals) {
    if (name == g.name) return true;
  }
  return false;
}

// Only frames whose direction is kReport match, so the name of a command frame yields nullptr, as
// does a platform without codecs.
const FrameSpec* reportFrame(Platform platform, const std::string& name) {
  const io::PlatformCodecs* codecs = io::codecsFor(platform);
  if (!codecs) return nullptr;
  for (const FrameSpec& f : codecs->frames) {
    if (f.direction == Direction::kReport && name == f.name) return &f;
  }
  return nullptr;
}

const Signal* frameField(const FrameSpec& frame, const std::string& name) {
  for (const Signal& s : frame.signals) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

std::vector<std::string> reportFrameNames(Platform platform) {
  std::vector<std::string> names;
  if (const io::PlatformCodecs* codecs = io::codecsFor(platform)) {
    for (const FrameSpec& f : codecs->frames) {
      if (f.direction == Direction::kReport) names.push_back(f.name);
    }
  }
  return names;
}

// Used as the candidate list for name suggestions: ground truth first, then "Frame.field" for each
// field of each report frame, in table order; e.g. a report frame SteeringReport with a field
// angle gives "SteeringReport.angle".
std::vector<std::string> signalNames(Platform platform) {
  std::vector<std::string> names;
  for (const GroundTruthSignal& g : kGroundTruthSignals) names.push_back(g.name);
  if (const io::PlatformCodecs* codecs = io::codecsFor(platform)) {
    for (const FrameSpec& f : codecs->frames) {
      if (f.direction != Direction::kReport) continue;
      for (const Signal& s : f.signals) names.push_back(std::string(f.name) + "." + s.name);
    }
  }
  return names;
}

// With `all` set, every pair is wanted; otherwise the channel must have been named and the signal
// listed under it, so a channel missing from `names` wants nothing.
bool SignalWants::wants(const std::string& channel, const std::string& signal) const {
  if (all) return true;
  const auto it = names.find(channel);
  return it != names.end() && it->second.count(signal) != 0;
}

// Only kSignal expectations add names. Rate and platform-id checks use frame receive times and
// unknown ids, which readReports records whatever is wanted. `all` stays false.
SignalWants wantsOf(const std::vector<Expectation>& expect) {
  SignalWants w;
  for (const Expectation& e : expect) {
    if (e.kind == Expectation::Kind::kSignal) w.names[e.vehicle].insert(e.signal);
  }
  return w;
}

namespace {

// Splits one CSV line of the odometry file (no quoted fields before the last column).
void splitCsv(const std::string& line, std::vector<std::string>& out) {
  // Always yields at least one field: "" gives one empty field, "a,,b" gives three with an empty
  // middle one, and a trailing comma gives a trailing empty field.
  out.clear();
  size_t start = 0;
  while (true) {
    const size_t comma = line.find(',', start);
    out.push_back(
        line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// strtod must consume the whole text: "1.5x" fails because `end` stops at 'x'. The empty text is
// refused explicitly, and inf and nan fail the isfinite test; the message names file and line.
double number(const std::string& text, const std::string& file, int line) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(v)) {
    throw std::runtime_error(file + ":" + std::to_string(line) + ": not a number: \"" + text +
                             "\"");
  }
  return v;
}

void add(Series& s, double t, double v) {
  s.t.push_back(t);
  s.v.push_back(v);
}

// A missing or unopenable file leaves the vehicles without ground truth instead of failing. The
// columns read are: 0 channel, 1 time, 2 and 3 x and y, 5 to 8 quaternion x, y, z, w, 9 forward
// speed, 14 yaw rate; a row needs at least 16 columns even though the rest go unread.
void readOdometry(const std::string& path, RunData& data, const SignalWants& wants) {
  std::ifstream in(path);
  if (!in) return;
  std::string line;
  std::vector<std::string> cols;
  int number_of_line = 0;
  // Per-channel previous position and accumulated path length, kept across rows so distance is a
  // running sum.
  struct Last {
    bool any = false;
    double x = 0, y = 0, distance = 0;
  };
  std::map<std::string, Last> last;
  while (std::getline(in, line)) {
    ++number_of_line;
    if (number_of_line == 1 || line.empty()) continue;  // header
    splitCsv(line, cols);
    if (cols.size() < 16) {
      throw std::runtime_error(path + ":" + std::to_string(number_of_line) +
                               ": expected 16 columns");
    }
    // Rows of channels not in the world are skipped before any number is parsed, so bad values on
    // those rows raise nothing.
    const auto vehicle = data.vehicles.find(cols[0]);
    if (vehicle == data.vehicles.end()) continue;
    const std::string& ch = cols[0];
    const double t = number(cols[1], path, number_of_line);
    const double x = number(cols[2], path, number_of_line);
    const double y = number(cols[3], path, number_of_line);
    const double qx = number(cols[5], path, number_of_line);
    const double qy = number(cols[6], path, number_of_line);
    const double qz = number(cols[7], path, number_of_line);
    const double qw = number(cols[8], path, number_of_line);
    const double vx = number(cols[9], path, number_of_line);
    const double wz = number(cols[14], path, number_of_line);
    Last& l = last[ch];
    // Distance adds the straight step between consecutive rows of the same channel, and the first
    // row gives 0; e.g. rows at (0,0), (3,4) and (3,5) give 0, 5 and 6.
    if (l.any) l.distance += std::hypot(x - l.x, y - l.y);
    l.any = true;
    l.x = x;
    l.y = y;
    auto& sig = vehicle->second.signals;
    // Filtering happens only at storage: l.distance is updated for every row, wanted or not,
    // because later rows build on it.
    const auto put = [&](const char* name, double v) {
      if (wants.wants(ch, name)) add(sig[name], t, v);
    };
    put("x", x);
    put("y", y);
    // Yaw about z from the unit quaternion: for a pure z rotation by θ, qz = sin(θ/2) and qw =
    // cos(θ/2), so the arguments become sin θ and cos θ and the result is θ in (-π, π].
    put("yaw", std::atan2(2.0 * (qw * qz + qx * qy), 1.0 - 2.0 * (qy * qy + qz * qz)));
    put("speed", vx);
    put("yaw_rate", wz);
    put("distance", l.distance);
  }
}

// The probe stream only tests that the file opens, so a missing log gives no samples, as a missing
// odometry file does; errors from CandumpReader propagate to readRun.
void readReports(const std::string& path, RunData& data, const SignalWants& wants) {
  std::ifstream probe(path);
  if (!probe) return;
  probe.close();
  io::CandumpReader reader(path);
  io::LoggedFrame f;
  while (reader.next(f)) {
    const auto vehicle = data.vehicles.find(f.channel);
    if (vehicle == data.vehicles.end()) continue;
    VehicleData& v = vehicle->second;
    // Stamps are simulation time (no offset): the recording was made for this case.
    const double t = static_cast<double>(f.stamp_ns) * 1e-9;
    const FrameSpec* def = nullptr;
    // Only standard data frames of a decodable vehicle are looked up. RTR, extended and error
    // frames, every frame of a vehicle without codecs, and ids that belong to a non-report frame
    // all end up in unknown_ids.
    if (v.decodable && !f.frame.is_rtr && !f.frame.is_extended && !f.frame.is_error) {
      def = dbwsim::can::findFrame(io::codecsFor(v.platform)->frames, f.frame.id);
      if (def && def->direction != Direction::kReport) def = nullptr;
    }
    if (!def) {
      v.unknown_ids.push_back({t, f.frame.id});
      continue;
    }
    // The receive time is kept for every report frame whatever is wanted; rate checks count these.
    v.frames[def->name].push_back(t);
    // The payload is read as one 64-bit word, and each wanted field is extracted from it and
    // converted by can::physical.
    const uint64_t word = dbwsim::can::loadWord(f.frame.data.data());
    for (const Signal& s : def->signals) {
      const std::string name = std::string(def->name) + "." + s.name;
      if (!wants.wants(f.channel, name)) continue;
      add(v.signals[name], t, dbwsim::can::physical(s, dbwsim::can::rawValue(s, word)));
    }
  }
}

}  // namespace

// Each vehicle gets an entry before reading, so a vehicle without samples is still present. One
// without a platform keeps the default kFordCd4, but its decodable flag is false, so that platform
// is never used for decoding.
RunData readRun(const std::string& odom_csv, const std::string& rx_log,
                const std::vector<WorldVehicle>& vehicles, const SignalWants& wants) {
  RunData data;
  for (const WorldVehicle& w : vehicles) {
    VehicleData& v = data.vehicles[w.channel];
    v.decodable = w.platform.has_value() && io::codecsFor(*w.platform) != nullptr;
    if (w.platform) v.platform = *w.platform;
  }
  // An empty path skips that source entirely.
  if (!odom_csv.empty()) readOdometry(odom_csv, data, wants);
  if (!rx_log.empty()) {
    try {
      readReports(rx_log, data, wants);
    } catch (const io::InputError& e) {
      // Converted so callers catch the single std::runtime_error type the header promises, keeping
      // the message.
      throw std::runtime_error(e.what());
    }
  }
  return data;
}

// Vehicles and signals come from std::map, so rows are ordered by channel, then signal name, then
// sample order. Times are printed with 6 decimals and values with 9 significant digits.
bool writeSignalsCsv(const RunData& data, const std::string& path) {
  std::ofstream out(path);
  if (!out) return false;
  out << "vehicle,signal,time,value\n";
  char text[64];
  for (const auto& [channel, v] : data.vehicles) {
    for (const auto& [name, s] : v.signals) {
      for (size_t i = 0; i < s.t.size(); ++i) {
        std::snprintf(text, sizeof text, "%.6f,%.9g", s.t[i], s.v[i]);
        out << channel << ',' << name << ',' << text << '\n';
      }
    }
  }
  // Closing before testing the stream makes a failed final flush show in the returned value.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace testing
}  // namespace dbwsim
