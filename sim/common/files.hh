#ifndef DBWSIM_SIM_COMMON_FILES_HH_
#define DBWSIM_SIM_COMMON_FILES_HH_

#include <sys/stat.h>

#include <string>

namespace dbwsim {
namespace io {

/// True when the path names a regular file (following links).
inline bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

/// True when the path names a FIFO or a character device (following links): an output
/// written straight through, never created, renamed or removed.
inline bool isStreamFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
}

/// The path that stands for standard output.
inline bool isStdoutPath(const std::string& path) {
  return path == "-";
}

}  // namespace io
}  // namespace dbwsim

#endif  // DBWSIM_SIM_COMMON_FILES_HH_
