/*
 * Counts usable cores: hardware threads (at least 1), narrowed to the affinity mask when it can be
 * read, then to SLURM_CPUS_PER_TASK when that is smaller.
 */
#include "cores.hh"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace dbwsim {
namespace testing {

int usableCores() {
  int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
    cores = CPU_COUNT(&set);
  }
  if (const char* per_task = std::getenv("SLURM_CPUS_PER_TASK")) {
    char* end = nullptr;
    const long n = std::strtol(per_task, &end, 10);
    // Only a whole number from 1 up to below the count so far takes effect; "8x", "0" or a larger
    // value leaves it unchanged.
    if (end != per_task && *end == '\0' && n >= 1 && n < cores) cores = static_cast<int>(n);
  }
  return cores;
}

}  // namespace testing
}  // namespace dbwsim
