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

}  // namespace io
}  // namespace dbwsim

#endif  // DBWSIM_SIM_COMMON_FILES_HH_
