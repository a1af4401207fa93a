#ifndef DBWSIM_SIM_IO_RECORDER_HH_
#define DBWSIM_SIM_IO_RECORDER_HH_

// Output files of a run: candump logs of the CAN topics, the ground-truth odometry CSV and the
// signals CSV the plot is drawn from. Every number has a fixed format, so two identical runs
// write byte-identical files. A file is written as FILE.partial and renamed to FILE only when
// the run ends well; a failed run leaves FILE.partial and no FILE.

#include <fstream>
#include <optional>
#include <string>

#include <nav_msgs/msg/odometry.hpp>

namespace dbwsim {
namespace io {

class OutputFile {
 public:
  /// Opens PATH.partial for writing (truncating it) and removes a stale PATH left by an
  /// earlier run. Throws InputError if the file cannot be created.
  explicit OutputFile(std::string path);
  ~OutputFile();  ///< abandons the file if neither commit() nor abandon() was called
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::ostream& stream() { return out_; }
  const std::string& path() const { return path_; }
  std::string partialPath() const { return path_ + ".partial"; }

  /// Flushes, closes and renames PATH.partial to PATH. On failure returns false and sets
  /// `error`; the partial file is left in place.
  bool commit(std::string& error);
  /// Closes the file and leaves it as PATH.partial.
  void abandon();

 private:
  std::string path_;
  std::ofstream out_;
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
