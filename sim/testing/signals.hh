#ifndef DBWSIM_SIM_TESTING_SIGNALS_HH_
#define DBWSIM_SIM_TESTING_SIGNALS_HH_

// The signals a test case can expect things of, and their time series read back from a run's
// recordings.
//
// Names: the ground truth of each vehicle (x, y, yaw, speed, yaw_rate, distance, from its
// odometry) and every field of every report frame of its platform, "Frame.field" as in the
// frame tables and the DBC files (SteeringReport.angle, GearReport.state, KivReport.speed_meas),
// in the table's physical unit; an enumeration's value is its code, compared by name.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dbwsim/can/frame_table.hh"
#include "dbwsim/platform_registry.hh"
#include "suite.hh"

namespace dbwsim {
namespace testing {

struct GroundTruthSignal {
  const char* name;
  const char* unit;
};
/// x, y (m, world frame), yaw (rad), speed (m/s, forward, negative in reverse), yaw_rate
/// (rad/s), distance (m driven since the start).
extern const GroundTruthSignal kGroundTruthSignals[6];

bool isGroundTruth(const std::string& name);
/// The report frame of a platform with this name, or nullptr.
const dbwsim::can::FrameSpec* reportFrame(dbwsim::Platform platform, const std::string& name);
/// The field of a frame with this name, or nullptr.
const dbwsim::can::Signal* frameField(const dbwsim::can::FrameSpec& frame, const std::string& name);
/// Every signal name of a platform: the ground truth, then Frame.field of its report frames.
std::vector<std::string> signalNames(dbwsim::Platform platform);
/// The names of a platform's report frames.
std::vector<std::string> reportFrameNames(dbwsim::Platform platform);

/// Samples of one signal, in time order.
struct Series {
  std::vector<double> t;
  std::vector<double> v;
};

struct UnknownId {
  double t;
  uint32_t id;
};

struct VehicleData {
  dbwsim::Platform platform = dbwsim::Platform::kFordCd4;
  bool decodable = false;                             ///< a platform we know
  std::map<std::string, Series> signals;              ///< by signal name
  std::map<std::string, std::vector<double>> frames;  ///< receive times, by report frame name
  std::vector<UnknownId> unknown_ids;  ///< frames on can_rx that are no report of the platform
};

/// What a run produced, by vehicle channel.
struct RunData {
  std::map<std::string, VehicleData> vehicles;
};

/// Which signals to keep: those named (per channel), or every one.
struct SignalWants {
  bool all = false;
  std::map<std::string, std::set<std::string>> names;  ///< channel -> signal names
  bool wants(const std::string& channel, const std::string& signal) const;
};

/// The signals an expectation list needs.
SignalWants wantsOf(const std::vector<Expectation>& expect);

/// Reads a run's odometry CSV and can_rx log (either may be "" or missing: a vehicle then
/// has no such samples). Frames of a channel not in `vehicles` are ignored.
/// @throws std::runtime_error naming the file and line for a malformed line.
RunData readRun(const std::string& odom_csv, const std::string& rx_log,
                const std::vector<WorldVehicle>& vehicles, const SignalWants& wants);

/// Writes every series as CSV, header `vehicle,signal,time,value`, rows by vehicle, signal
/// and time. Returns false when the file cannot be written.
bool writeSignalsCsv(const RunData& data, const std::string& path);

}  // namespace testing
}  // namespace dbwsim

#endif  // DBWSIM_SIM_TESTING_SIGNALS_HH_
