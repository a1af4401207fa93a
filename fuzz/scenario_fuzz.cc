// libFuzzer target for the scenario reader: arbitrary bytes read as a scenario file, then
// compiled and driven as a run would for every platform whose frames can be sent.
//
// Besides the sanitizers (and libFuzzer's memory limit, which aliases that copy must not
// reach), the target checks: an error is one line naming the file; a scenario read has
// setpoints in time order within the longest run, and its driver sends at most one frame per
// channel per tick.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "scenario.hh"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string asFile(const uint8_t* data, size_t size) {
  static const int fd = ::memfd_create("fuzz_scenario", 0);
  check(fd >= 0);
  check(::ftruncate(fd, 0) == 0);
  check(::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dbwsim::io;
  const std::string path = asFile(data, size);
  std::shared_ptr<const CompiledScenario> sc;
  try {
    sc = std::make_shared<const CompiledScenario>(compileScenarioFile(path));
  } catch (const InputError& e) {
    const std::string what = e.what();
    check(what.find('\n') == std::string::npos);
    check(what.rfind(path, 0) == 0);
    return 0;
  }
  double last = 0.0;
  for (const ScenarioChange& c : sc->changes) {
    check(c.at >= last && c.at <= 1e9);
    last = c.at;
  }
  for (const dbwsim::Platform p : {dbwsim::Platform::kFordCd4, dbwsim::Platform::kFordP5}) {
    try {
      CommandDriver driver(p, sc);
      // The first ticks, and one just after the last setpoint.
      for (int tick = 0; tick < 5; ++tick) check(driver.framesDue(tick * 0.02).size() <= 7);
      check(driver.framesDue(sc->last_at + 0.02).size() <= 7);
    } catch (const InputError&) {
      // A brake form the platform does not read.
    }
  }
  return 0;
}
