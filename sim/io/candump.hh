#ifndef DBWSIM_SIM_IO_CANDUMP_HH_
#define DBWSIM_SIM_IO_CANDUMP_HH_

// candump -L log lines: "(1436509052.249713) can0 123#DEADBEEF".
//
// The identifier has 3 hex digits for a standard frame and 8 for an extended one; an 8-digit
// identifier with the error flag (0x20000000) set is an error frame; one with a bit set above
// the error flag is refused (candump never writes one, and it cannot be recorded back). "#R" marks
// a remote frame (optionally followed by one DLC digit), "##" a CAN FD frame, which the simulated
// buses do not carry and which is therefore rejected. Data bytes may be separated by dots as
// can-utils allows. A trailing " R" or " T" direction marker, as python-can writes, is accepted and
// ignored.

#include <atomic>
#include <cstdint>
#include <fstream>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <can_msgs/msg/frame.hpp>

#include "names.hh"

namespace dbwsim {
namespace io {

class LineReader;

/// A problem with one of the run's input or output files. what() is the complete message,
/// "FILE:LINE: problem" (or "FILE: problem" when no line applies), with control characters
/// (from a bad input line, say) escaped as \xNN so that it stays one printable line.
class InputError : public std::runtime_error {
 public:
  InputError(const std::string& file, int line, const std::string& problem);
  const std::string& file() const { return file_; }
  int line() const { return line_; }  ///< 1-based; 0 when the problem is not on one line
  const std::string& problem() const { return problem_; }

 private:
  std::string file_;
  int line_;
  std::string problem_;
};

/// One parsed line. The time is kept as integer nanoseconds so that differences between
/// lines of a log with epoch stamps are exact.
struct CandumpLine {
  int64_t time_ns = 0;
  std::string channel;
  can_msgs::msg::Frame frame;  ///< header left default; dlc = number of data bytes (or RTR DLC)
};

/// Parses one line. On failure returns false and sets `problem` to a short description.
bool parseCandumpLine(const std::string& text, CandumpLine& out, std::string& problem);

/// Formats one frame as a candump -L line without the newline: time with 6 decimals
/// (from nanoseconds in the second form, rounded to the microsecond),
/// standard ids as 3 upper-case hex digits, extended ids as 8, data in upper-case hex
/// (dlc bytes, at most 8), remote frames as "#R" (with the DLC digit when it is not 0).
std::string formatCandumpLine(double time_s, const std::string& channel,
                              const can_msgs::msg::Frame& frame);
std::string formatCandumpLine(int64_t time_ns, const std::string& channel,
                              const can_msgs::msg::Frame& frame);

/// One frame of a log read for replay.
struct LoggedFrame {
  double time = 0.0;     ///< seconds after the first line of the file
  int64_t stamp_ns = 0;  ///< the line's own time stamp, ns
  std::string channel;
  can_msgs::msg::Frame frame;
  int line = 0;  ///< 1-based line number in the file
};

/// Longest log line read, in bytes: a candump line is well under 100.
constexpr size_t kMaxCandumpLine = 4096;
/// Latest time of a log line after its first line, s: the longest run (--duration).
constexpr double kMaxLogSeconds = 1e9;

/// Reads a candump -L log one line at a time, so that memory stays the same whatever the
/// log's length (a line longer than kMaxCandumpLine is an error). Blank lines are skipped.
/// Frames come in file order, which must be time order: a line stamped earlier than the line
/// before it, or more than kMaxLogSeconds after the first, is an error. The path "-" reads
/// standard input, line by line as it arrives.
class CandumpReader {
 public:
  /// `stop`, when given, cuts a wait for a FIFO's writer or for more data (InputInterrupted).
  /// @throws InputError when the file cannot be opened.
  explicit CandumpReader(const std::string& path, const std::atomic<bool>* stop = nullptr);
  ~CandumpReader();
  /// The next frame, or false at the end of the log.
  /// @throws InputError naming the file, the line and the problem (malformed line, CAN FD
  /// frame, time going backwards or too far, line too long, read error).
  bool next(LoggedFrame& out);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<LineReader> in_;
  std::string text_;
  bool first_ = true;
  int64_t first_ns_ = 0;
  int64_t prev_ns_ = 0;
};

/// Reads a whole candump -L file (a small one: see CandumpReader for long logs).
/// @throws InputError as CandumpReader does.
std::vector<LoggedFrame> readCandumpFile(const std::string& path);

/// Writes candump -L lines to a stream, one per frame, stamped with the given simulation
/// time (plus a fixed offset, for tools that treat a zero stamp specially) and channel.
class CandumpWriter {
 public:
  explicit CandumpWriter(std::ostream& out) : out_(out) {}
  void write(double time_s, const std::string& channel, const can_msgs::msg::Frame& frame,
             int64_t offset_ns = 0);
  uint64_t count() const { return count_; }

 private:
  std::ostream& out_;
  uint64_t count_ = 0;
};

/// Simulation seconds to a message stamp (nanoseconds rounded to the nearest) and back.
builtin_interfaces::msg::Time stampFromSeconds(double t);
double secondsFromStamp(const builtin_interfaces::msg::Time& stamp);

}  // namespace io
}  // namespace dbwsim

#endif  // DBWSIM_SIM_IO_CANDUMP_HH_
