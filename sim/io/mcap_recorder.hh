#ifndef DBWSIM_SIM_IO_MCAP_RECORDER_HH_
#define DBWSIM_SIM_IO_MCAP_RECORDER_HH_

// A run recorded into one MCAP file that Foxglove opens and `ros2 bag play` replays:
//
//   topic                              type / encoding                         schema
//   /NS/can_bus_dbw/can_tx, can_rx     can_msgs/msg/Frame, cdr                 ros2msg
//   /NS/ground_truth_odom              nav_msgs/msg/Odometry, cdr              ros2msg
//   /tf                                tf2_msgs/msg/TFMessage, cdr             ros2msg
//   /clock                             rosgraph_msgs/msg/Clock, cdr            ros2msg
//   /NS/dbw/FRAME (e.g. SteeringReport) the frame's fields, json (frame_json)  jsonschema
//
// NS is the vehicle's namespace (none for a vehicle in the root namespace), so the names are
// those a ROS 2 recording of the same vehicles would have. Every command and report frame of
// the vehicle's platform is also written decoded on its own channel, created when the frame
// is first seen (unless the recorder is made without them). /clock carries the simulation
// time every 10 ms of it (from 0).
//
// Log and publish times are simulation time plus the stamp offset, the same times the candump
// recordings give: what the vehicle publishes during a step carries the time that step
// reaches, a command the time the step it is delivered before starts from. The file is
// written as it goes (McapWriter: one chunk in memory) and follows the rules of the other
// outputs (OutputFile: FILE.partial until committed).
//
// Usage, on the thread that steps the world:
//
//   McapRecorder rec(path, vehicles, offset_ns);   // after the plugins load: subscribes
//   before every step:  rec.beforeStep(t, t + step);
//   at the end:         bool ok = rec.finish(run_ok, std::cerr);
//
// RunIo drives one for `dbwsim run --record`; it flushes the executor itself and calls
// advance() instead of beforeStep().

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "run_io.hh"

namespace dbwsim {
namespace io {

class McapRecorder {
 public:
  /// Opens the output (a regular file as PATH.partial) and subscribes to every vehicle's
  /// topics and to /tf on a node of its own. "-" writes to `stdout_fd`. Without
  /// `decoded_frames` only the ROS 2 channels are written (all `cdr`): rosbag2 plays a file
  /// only when all its channels share one message encoding.
  /// @throws InputError if the file cannot be created.
  McapRecorder(const std::string& path, const std::vector<RunIoVehicle>& vehicles,
               int64_t stamp_offset_ns = 0, int stdout_fd = 1, bool decoded_frames = true);
  ~McapRecorder();  ///< a recorder not finished leaves PATH.partial (with its summary)
  McapRecorder(const McapRecorder&) = delete;
  McapRecorder& operator=(const McapRecorder&) = delete;

  /// Lets the executor deliver what the last step published, then advance(t, step_end).
  void beforeStep(double t, double step_end);
  /// With every earlier message delivered: messages delivered from now on are stamped as
  /// commands at t and as vehicle output at step_end; writes /clock when it is due at t.
  void advance(double t, double step_end);

  /// Stops recording and writes the summary. With ok and no message lost, commits the file
  /// (PATH.partial renamed to PATH); else leaves it partial with one message on `err`.
  /// Returns true when the file was committed. Call once.
  bool finish(bool ok, std::ostream& err);

  const std::string& path() const;
  /// True when the output is a FIFO, a device or standard output.
  bool straightThrough() const;
  uint64_t messageCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace io
}  // namespace dbwsim

#endif  // DBWSIM_SIM_IO_MCAP_RECORDER_HH_
