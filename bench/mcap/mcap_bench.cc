// What recording a run into MCAP costs, measured on the dbwsim executable in child processes:
//
//   1. Peak resident memory against the length of the recording: `run mkz --replay LOG` with a
//      log of 10^5 or 10^6 command frames (ten per millisecond), with and without
//      `--record`. The recorder keeps one chunk in memory, so the figures should not grow
//      with the number of frames.
//   2. Real-time factor of `run mkz --scenario examples/demo_mkz.yaml` (40 s, 1 ms steps)
//      without and with `--record`, alternated; the best wall time of each is kept, which is
//      the least disturbed by other load on the machine. The difference per step is the
//      recording's cost per step.
//
//   mcap_bench [SCRATCH_FOLDER] [ROUNDS]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Command frames, ten per millisecond, cycling through the CD4 commands a driver sends.
void writeLog(const std::string& path, long lines) {
  std::ofstream out(path);
  const char* const frames[] = {"060#CD4C100100000000", "062#0000000000000000",
                                "064#2C01016400000000", "066#04"};
  char buf[96];
  for (long i = 0; i < lines; ++i) {
    const long us = i * 100;  // 0.1 ms apart
    std::snprintf(buf, sizeof buf, "(%ld.%06ld) can0 %s\n", us / 1000000, us % 1000000,
                  frames[i % 4]);
    out << buf;
  }
}

struct Result {
  double peak_mb = 0;
  double wall_s = 0;
  int status = -1;
};

// Runs the command with its output discarded; its peak resident set from wait4().
Result runChild(const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int raw = 0;
  struct rusage usage {};
  ::wait4(pid, &raw, 0, &usage);
  Result r;
  r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string exe = DBWSIM_EXECUTABLE;
  const std::string dir =
      argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "dbwsim_mcap_bench").string();
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::filesystem::create_directories(dir);
  const std::string mcap = dir + "/run.mcap";

  std::printf("%-46s %12s %12s %12s %6s\n", "case", "frames", "MCAP MB", "peak RSS MB", "exit");
  for (const long lines : {100000L, 1000000L}) {
    const std::string log = dir + "/log.log";
    writeLog(log, lines);
    const std::string seconds = std::to_string(lines / 10000 + 1);
    for (const bool record : {false, true}) {
      std::vector<std::string> args = {exe, "run", "mkz", "--no-progress", "--replay", log};
      if (record) {
        args.push_back("--record");
        args.push_back(mcap);
      }
      const Result r = runChild(args);
      const double mb = record ? static_cast<double>(std::filesystem::file_size(mcap)) / 1e6 : 0.0;
      std::printf("%-46s %12ld %12.1f %12.1f %6d\n",
                  ("run mkz --replay, " + seconds + " s" + (record ? ", --record" : "")).c_str(),
                  lines, mb, r.peak_mb, r.status);
      std::fflush(stdout);
      std::filesystem::remove(mcap);
    }
  }

  const std::string scenario = std::string(DBWSIM_SOURCE_DIR) + "/examples/demo_mkz.yaml";
  const double sim_s = 40.0, steps = 40000.0;
  double best[2] = {1e9, 1e9};
  for (int i = 0; i < rounds; ++i) {
    for (const bool record : {false, true}) {
      std::vector<std::string> args = {exe, "run", "mkz", "--no-progress", "--scenario", scenario};
      if (record) {
        args.push_back("--record");
        args.push_back(mcap);
      }
      const Result r = runChild(args);
      if (r.status != 0) std::printf("run failed with status %d\n", r.status);
      best[record] = std::min(best[record], r.wall_s);
    }
  }
  std::printf(
      "\nrun mkz --scenario demo_mkz.yaml (%.0f s), best of %d, wall time of the process:\n", sim_s,
      rounds);
  std::printf("  without --record: %.3f s (real-time factor %.1f)\n", best[0], sim_s / best[0]);
  std::printf("  with --record:    %.3f s (real-time factor %.1f)\n", best[1], sim_s / best[1]);
  std::printf("  ratio of real-time factors: %.3f; recording cost per 1 ms step: %.2f us\n",
              best[0] / best[1], (best[1] - best[0]) / steps * 1e6);
  std::filesystem::remove_all(dir);
  return 0;
}
