// What recording a run into MCAP costs, measured on the dbwsim executable in child processes:
//
//   1. Peak resident memory against the length of the recording: `run mkz --replay LOG` with a
//      log of 10^5 or 10^6 command frames (ten per millisecond), with and without
//      `--record`. The recorder keeps one chunk in memory, so the figures should not grow
//      with the number of frames.
//   2. Real-time factor of `run mkz --scenario examples/demo_mkz.yaml` (40 s, 1 ms steps)
//      without output, with the candump and odometry outputs, and with `--record`, alternated: the
//      run's own figure from its summary line (the stepping only), and the process's CPU time (user
//      + system, all threads, so the recorder's work on the executor thread counts). The best of
//      the rounds is kept, the one least disturbed by other load on the machine.
//
//   mcap_bench [SCRATCH_FOLDER] [ROUNDS] [all|memory|rtf]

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
  double cpu_s = 0;
  double rtf = 0;  // from the run's summary line
  int status = -1;
};

// Runs the command with its standard output into `out` (or discarded) and standard error
// discarded; its peak resident set and CPU time from wait4().
Result runChild(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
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
  r.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  if (out != "/dev/null") {
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("real-time factor ");
    if (at != std::string::npos) r.rtf = std::atof(text.c_str() + at + 17);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string exe = DBWSIM_EXECUTABLE;
  const std::string dir =
      argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "dbwsim_mcap_bench").string();
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string what = argc > 3 ? argv[3] : "all";
  std::filesystem::create_directories(dir);
  const std::string mcap = dir + "/run.mcap";

  if (what != "rtf")
    std::printf("%-46s %12s %12s %12s %6s\n", "case", "frames", "MCAP MB", "peak RSS MB", "exit");
  for (const long lines : {100000L, 1000000L}) {
    if (what == "rtf") break;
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
  // Without any output, with the candump logs and odometry CSV (the same subscriptions and
  // executor hand-over, text instead of MCAP), and with --record.
  const char* const names[] = {"no output", "candump + odom", "--record"};
  double best_rtf[3] = {0, 0, 0}, best_cpu[3] = {1e9, 1e9, 1e9};
  for (int i = 0; i < rounds && what != "memory"; ++i) {
    for (int variant = 0; variant < 3; ++variant) {
      std::vector<std::string> args = {exe, "run", "mkz", "--no-progress", "--scenario", scenario};
      if (variant == 1) {
        for (const char* a : {"--record-rx", "rx.log", "--record-tx", "tx.log", "--odom", "o.csv"})
          args.push_back(a[0] == '-' ? std::string(a) : dir + "/" + a);
      } else if (variant == 2) {
        args.push_back("--record");
        args.push_back(mcap);
      }
      const Result r = runChild(args, dir + "/summary.txt");
      if (r.status != 0) std::printf("run failed with status %d\n", r.status);
      std::printf("  round %d %-16s real-time factor %6.2f, CPU %6.3f s\n", i + 1, names[variant],
                  r.rtf, r.cpu_s);
      std::fflush(stdout);
      best_rtf[variant] = std::max(best_rtf[variant], r.rtf);
      best_cpu[variant] = std::min(best_cpu[variant], r.cpu_s);
    }
  }
  if (what != "memory") {
    std::printf("\nrun mkz --scenario demo_mkz.yaml (%.0f s), best of %d:\n", sim_s, rounds);
    for (int v = 0; v < 3; ++v) {
      std::printf(
          "  %-16s real-time factor %6.2f (ratio %.3f), CPU %.3f s (ratio %.3f, %+.2f us "
          "per step)\n",
          names[v], best_rtf[v], best_rtf[v] / best_rtf[0], best_cpu[v], best_cpu[0] / best_cpu[v],
          (best_cpu[v] - best_cpu[0]) / steps * 1e6);
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
