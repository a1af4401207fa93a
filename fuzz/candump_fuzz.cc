// libFuzzer target for the candump log reader: arbitrary bytes read as a log file, a line at a
// time, as a replay reads it.
//
// Besides the sanitizers, the target checks: an error is one line naming the file, with a
// short excerpt of the input only; every frame read has at most 8 data bytes and a CAN id;
// times start at 0, never decrease and stay within the longest run; and a frame written back
// as a log line reads back as the same frame.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "candump.hh"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The input as a file of its own, reopened by path on every run.
std::string asFile(const uint8_t* data, size_t size) {
  static const int fd = ::memfd_create("fuzz_candump", 0);
  check(fd >= 0);
  check(::ftruncate(fd, 0) == 0);
  check(::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dbwsim::io;
  const std::string path = asFile(data, size);
  try {
    CandumpReader reader(path);
    double last = 0.0;
    for (LoggedFrame f; reader.next(f);) {
      check(f.frame.dlc <= 8);
      check(f.frame.id <= 0x1FFFFFFFu);
      check(f.frame.is_extended || f.frame.is_error || f.frame.id <= 0x7FF);
      check(f.time >= last && f.time <= kMaxLogSeconds);
      last = f.time;
      CandumpLine back;
      std::string problem;
      check(parseCandumpLine(formatCandumpLine(f.stamp_ns, f.channel, f.frame), back, problem));
      check(back.frame.id == f.frame.id && back.frame.dlc == f.frame.dlc &&
            back.frame.is_rtr == f.frame.is_rtr && back.frame.is_extended == f.frame.is_extended &&
            back.frame.is_error == f.frame.is_error && back.channel == f.channel);
      for (size_t i = 0; !f.frame.is_rtr && i < f.frame.dlc; ++i) {
        check(back.frame.data[i] == f.frame.data[i]);
      }
    }
  } catch (const InputError& e) {
    const std::string what = e.what();
    check(what.find('\n') == std::string::npos);
    check(what.rfind(path + ":", 0) == 0);
    // The path, a line number, the problem and at most a short excerpt (4 bytes per escaped
    // control character).
    check(what.size() < path.size() + 400);
  }
  return 0;
}
