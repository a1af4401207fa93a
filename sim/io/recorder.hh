#ifndef DBWSIM_SIM_IO_RECORDER_HH_
#define DBWSIM_SIM_IO_RECORDER_HH_

// Output files of a run: candump logs of the CAN topics, the ground-truth odometry CSV and the
// signals CSV the plot is drawn from. Every number has a fixed format, so two identical runs
// write byte-identical files. A regular file is written as FILE.partial and renamed to FILE
// only when the run ends well; a failed run leaves FILE.partial, and an earlier FILE stays
// until a completed run replaces it. A FIFO, a character device or "-" (standard output) is
// written straight through and never created, renamed or removed.

#include <atomic>
#include <fstream>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include <nav_msgs/msg/odometry.hpp>

namespace dbwsim {
namespace io {

/// One output of a run, as given on the command line.
struct OutputPath {
  std::string option;  ///< "--record-rx", ... (for messages)
  std::string path;
};

/// Checks a run's outputs before anything is written: each must be "-" (at most one), a
/// FIFO, a character device, a regular file or a new file in an existing folder; no two may
/// be the same file however spelled, and none may be one of the inputs (same device and
/// inode, so hard links count).
/// @throws InputError naming the output and the problem.
void checkOutputPaths(const std::vector<OutputPath>& outputs,
                      const std::vector<std::string>& inputs);

class OutputFile {
 public:
  /// A regular (or new) file: creates a new file PATH.partial for writing, or PATH.N.partial
  /// when something of that name exists (which is never opened, followed or removed); an
  /// earlier PATH is left alone until commit(). A FIFO or character device: opens PATH itself
  /// (a FIFO waits for its reader; with `stop` set a signal ends the wait with
  /// InputInterrupted). "-": writes to the file descriptor `stdout_fd` (standard output
  /// unless the caller moved it).
  /// @throws InputError if the file cannot be opened.
  explicit OutputFile(std::string path, int stdout_fd = 1, const std::atomic<bool>* stop = nullptr);
  ~OutputFile();  ///< abandons the file if neither commit() nor abandon() was called
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::ostream& stream() { return out_; }
  const std::string& path() const { return path_; }
  /// The file written until commit(): PATH.partial or a fresh PATH.N.partial.
  std::string partialPath() const { return partial_; }
  /// True for a FIFO, a character device or standard output, which cannot be marked partial.
  bool straightThrough() const { return straight_; }

  /// Flushes and closes the file; a regular file's PATH.partial is renamed to PATH. On
  /// failure returns false and sets `error`; the partial file is left in place.
  bool commit(std::string& error);
  /// Closes the file and leaves it as PATH.partial.
  void abandon();

 private:
  /// Closes the file; false when a write or the close failed.
  bool close();

  std::string path_;
  std::string partial_;
  bool straight_ = false;
  int error_ = 0;                        // errno of a failed write or close
  std::unique_ptr<std::streambuf> buf_;  // a descriptor's buffer
  std::ostream out_{nullptr};
  bool done_ = false;
};

/// "vehicle,time,x,y,z,qx,qy,qz,qw,vx,vy,vz,wx,wy,wz,child_frame"
extern const char* const kOdomCsvHeader;
/// One row (no newline): vehicle, time = header stamp in seconds (6 decimals), position (m, 6
/// decimals), orientation quaternion (9 decimals), linear and angular twist (6 decimals), and
/// the message's child frame id (quoted only if it holds a comma, quote or line break).
std::string formatOdomRow(const std::string& vehicle, const nav_msgs::msg::Odometry& odom);

/// "vehicle,time,x,y,yaw,speed,steering_angle,gear"
extern const char* const kSignalsCsvHeader;
/// One row per odometry message, for the plot: position (m), yaw (rad, from the orientation),
/// speed (m/s, the odometry's forward speed), and the steering wheel angle (rad) and gear code
/// of the latest steering and gear reports seen on can_rx (empty until one arrives).
std::string formatSignalsRow(const std::string& vehicle, const nav_msgs::msg::Odometry& odom,
                             std::optional<double> steering_angle, std::optional<int> gear);

}  // namespace io
}  // namespace dbwsim

#endif  // DBWSIM_SIM_IO_RECORDER_HH_
