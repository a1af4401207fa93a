#ifndef DBWSIM_SIM_IO_RUN_IO_HH_
#define DBWSIM_SIM_IO_RUN_IO_HH_

// The input and output side of one `dbwsim run`: replayed logs and scenarios going in on each
// vehicle's "can_bus_dbw/can_tx", recordings of both CAN topics and of the ground-truth
// odometry coming out, the plot, and the CAN figures of the summary.
//
// How the host uses it:
//
//   RunIoOptions opt;                       // from the command line (docs/cli.md)
//   std::vector<RunIoVehicle> vehicles;     // one per vehicle plugin, in world order
//   RunIo::checkOutputs(opt);               // before loading the world: throws InputError
//   RunIo io(opt, vehicles);                // throws InputError on any bad input file
//   double duration = cli_duration > 0 ? cli_duration : io.inputDuration();
//   hooks.before_step.push_back(
//       [&io](const gazebo::common::Time& t) { return io.beforeStep(t.Double(), t.Double() +
//       sim.stepSize()); });
//   run the world;
//   bool ok = io.finish(run_succeeded, std::cerr);  // commits or abandons the output files
//   for (auto& v : io.summary()) ...        // frames in/out, dropped, final gear per vehicle
//
// Construct it after the plugins are loaded and before the first step, on the thread that
// steps the world; call beforeStep, finish and summary from that thread only. It talks on
// the bus through a node of its own, with absolute topic names
// ("/NS/can_bus_dbw/can_tx", "/can_bus_dbw/can_rx" for the root namespace, ...).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <rclcpp/rclcpp.hpp>

#include "candump.hh"
#include "platform.hh"

namespace dbwsim {
namespace io {

struct RunIoVehicle {
  std::string ns;                    ///< ROS namespace of the vehicle's plugin: "", "/" or "/mkz"
  std::optional<Platform> platform;  ///< e.g. platformForPlugin(filename); nullopt if unknown
};

struct RunIoOptions {
  std::vector<std::string> replay;    ///< --replay FILE or NS=FILE, repeatable
  std::vector<std::string> scenario;  ///< --scenario FILE or NS=FILE, repeatable
  std::string record_rx;              ///< --record-rx FILE.log
  std::string record_tx;              ///< --record-tx FILE.log
  /// The topic --record-tx records, relative to each vehicle's namespace: its can_tx, or what
  /// it receives behind a fault bus.
  std::string record_tx_topic = "can_bus_dbw/can_tx";
  std::string odom;             ///< --odom FILE.csv
  std::string signals;          ///< --signals FILE.csv (the data the plot is drawn from)
  std::string plot;             ///< --plot FILE.png
  std::string record;           ///< --record FILE.mcap (McapRecorder)
  std::string record_ros;       ///< --record-ros FILE.mcap: its ROS 2 channels only
  std::string title;            ///< plot title; "" = the scenario's name or the world's
  std::string world;            ///< the world file: an input no output may overwrite
  int64_t stamp_offset_ns = 0;  ///< --stamp-offset: added to the recordings' stamps
  int stdout_fd = 1;            ///< where an output named "-" goes
  const std::atomic<bool>* stop = nullptr;  ///< set by Ctrl-C: abandons the loading of inputs
  /// Messages each recording may fall behind the bus before it loses some (and is then left
  /// partial). Tests make it small to force a loss.
  size_t record_depth = 10000;
  /// Paced to the wall clock for live clients: the CAN logs are written by a thread of their
  /// own either way, and when it falls more than a second's flood behind, a live run loses
  /// frames from the log (left as FILE.partial, with the message) rather than hold up the
  /// step; any other run waits for it, so nothing is lost.
  bool live = false;
};

/// Thrown by RunIo's constructor when `stop` was set while it read its inputs.
class LoadInterrupted : public std::runtime_error {
 public:
  LoadInterrupted() : std::runtime_error("interrupted while loading the inputs") {}
};

struct VehicleIoSummary {
  std::string channel;            ///< namespace without the leading slash, "can0" for the root
  uint64_t frames_in = 0;         ///< frames published on its can_tx (by anyone)
  uint64_t frames_out = 0;        ///< frames published on its can_rx
  uint64_t dropped = 0;           ///< messages lost by full queues on its CAN topics
  std::optional<int> final_gear;  ///< state of the last gear report on can_rx, if decodable
};

class RunIo {
 public:
  /// Checks the output paths against each other and the inputs (checkOutputPaths) and the
  /// plot's file name. Nothing is created or removed.
  /// @throws InputError naming the output and the problem.
  static void checkOutputs(const RunIoOptions& options);

  /// Checks every replay log (a regular file is read through once, a line at a time) and
  /// compiles every scenario, checks the outputs and opens them (a regular file as
  /// FILE.partial). The logs are read again, a line at a time, as the run reaches them.
  /// --replay FILE without NS sends each line to the vehicle whose channel equals the line's
  /// interface field, or to the only vehicle of a one-vehicle world. --scenario FILE without
  /// NS drives every vehicle.
  /// @throws InputError naming the file, line and problem for malformed input, an unknown
  /// NS, a scenario for a vehicle whose plugin is not a known vehicle, or an output file that
  /// cannot be used or created.
  /// @throws LoadInterrupted when options.stop is set while the inputs are read.
  RunIo(const RunIoOptions& options, const std::vector<RunIoVehicle>& vehicles);
  ~RunIo();
  RunIo(const RunIo&) = delete;
  RunIo& operator=(const RunIo&) = delete;

  /// How long the inputs want the run to last: the longest of each scenario's duration (or
  /// its last setpoint + 1 s) and each replay's last frame + 1 s; 0 without inputs.
  double inputDuration() const;

  /// Publishes the replay frames and scenario commands due at simulation time t (seconds; the
  /// time the step about to run starts from), stamped t, then waits until the executor has
  /// delivered them, so the step sees them. Call it before every step; step_end is the time
  /// that step reaches (the time of its world-update event). While recording it first waits
  /// for the messages of the previous step: recorded commands are stamped t, and the frames
  /// the vehicle publishes during the step are stamped step_end, the simulation time of the
  /// step in which they were published (whatever their header stamps say), which keeps the
  /// logs in time order and the same from run to run. Returns true when it published
  /// something; the caller then lets the executor deliver it before the step runs.
  /// @throws InputError for a malformed log line that the loading did not see (a log that is
  /// not a regular file, or one changed since).
  bool beforeStep(double t, double step_end);

  /// Ends the run: waits for the executor, stops recording, and with ok = true renames every
  /// output file into place and draws the plot; with ok = false leaves the files as
  /// FILE.partial. A recording that lost messages is not committed either. A FIFO, device or
  /// standard output cannot be marked partial; the message says so. After a completed run a
  /// replayed frame or a setpoint that came too late to be sent is a warning on `err`.
  /// Returns false (with one message per problem on `err`) if any output could not be
  /// completed. Call once.
  bool finish(bool ok, std::ostream& err);

  /// Per vehicle, in the order given to the constructor. Valid at any time; exact after
  /// finish().
  std::vector<VehicleIoSummary> summary() const;

  /// Files written (committed) by finish(), in option order; a FIFO, device or standard output
  /// with a note that it could not be marked partial.
  const std::vector<std::string>& written() const { return written_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<std::string> written_;
};

}  // namespace io
}  // namespace dbwsim

#endif  // DBWSIM_SIM_IO_RUN_IO_HH_
