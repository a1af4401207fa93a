#ifndef DBWSIM_SIM_IO_DECODE_HH_
#define DBWSIM_SIM_IO_DECODE_HH_

// `dbwsim decode FILE.log --platform NAME`: every frame of a candump -L log, decoded into
// named fields with units by the platform's own codecs. One output line per frame:
//
//   (0.020000) can0 064#2C01010000000000  SteeringCmd angle_cmd=30.0 deg enable=1 ...
//
// The candump part is the line as read (time stamp rounded to 6 decimals). Frames the platform does
// not know are shown as "unknown id"; remote, extended and error frames are marked as such (a
// vehicle ignores them); a frame shorter than its layout says so. The log is read a line at a
// time ("-" is standard input), and a log that is not a regular file is printed line by line
// as it arrives, so a live `candump -L` stream can be followed.

#include <ostream>
#include <string>

#include "candump.hh"
#include "platform.hh"

namespace dbwsim {
namespace io {

/// The decoded text of one frame (no newline), without the candump part.
std::string describeFrameText(const PlatformCodecs& codecs, const can_msgs::msg::Frame& frame);

/// Runs the decode command: returns 0 when every line was decoded; 1 with one message on
/// `err` for an unknown platform, a platform without codecs, or a log that cannot
/// be read (the message names the file, the line and the problem; the lines before it have
/// been printed on `out`); 2 when `out` could not be written (a full disk, a closed pipe).
int runDecode(const std::string& file, const std::string& platform, std::ostream& out,
              std::ostream& err);

}  // namespace io
}  // namespace dbwsim

#endif  // DBWSIM_SIM_IO_DECODE_HH_
