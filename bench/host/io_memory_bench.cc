// Peak resident memory of dbwsim's input side against the length of its input: `run --replay`
// and `decode` on candump logs of 10^4, 10^5 and 10^6 lines, and `run --scenario` on
// scenarios of 10^3 and 10^5 setpoints. Each case runs the real executable in a child
// process; its peak comes from wait4(). The logs are read a line at a time and the scenarios
// compiled to a compact form, so the figures should stay flat (logs) or within a few times
// the file's size (scenarios) above the executable's own footprint.
//
//   io_memory_bench [SCRATCH_FOLDER]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Frames at 1 ms, cycling through the CD4 commands a driver sends.
void writeLog(const std::string& path, long lines) {
  std::ofstream out(path);
  const char* const frames[] = {"060#CD4C100100000000", "062#0000000000000000",
                                "064#2C01016400000000", "066#04"};
  char buf[96];
  for (long i = 0; i < lines; ++i) {
    std::snprintf(buf, sizeof buf, "(%ld.%06ld) can0 %s\n", 1600000000L + i / 1000,
                  (i % 1000) * 1000L, frames[i % 4]);
    out << buf;
  }
}

void writeScenario(const std::string& path, long setpoints) {
  std::ofstream out(path);
  out << "name: long\nsetpoints:\n";
  for (long i = 0; i < setpoints; ++i) {
    out << "  - at: " << i * 0.01 << "\n";
    switch (i % 3) {
      case 0:
        out << "    throttle: 0.1\n";
        break;
      case 1:
        out << "    steering: {angle_deg: 10}\n";
        break;
      default:
        out << "    brake: {pedal: 0.2}\n    gear: drive\n";
        break;
    }
  }
}

// Runs the command with stdout and stderr discarded; returns its peak resident set in MB.
double peakMb(const std::vector<std::string>& args, int& status) {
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
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string exe = DBWSIM_EXECUTABLE;
  const std::string dir =
      argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "dbwsim_io_memory").string();
  std::filesystem::create_directories(dir);
  std::printf("%-44s %10s %12s %6s\n", "case", "input MB", "peak RSS MB", "exit");
  const auto report = [&](const std::string& name, const std::string& input,
                          const std::vector<std::string>& args) {
    int status = 0;
    const double mb = peakMb(args, status);
    std::printf("%-44s %10.1f %12.1f %6d\n", name.c_str(),
                input.empty() ? 0.0 : static_cast<double>(std::filesystem::file_size(input)) / 1e6,
                mb, status);
    std::fflush(stdout);
  };
  for (const long lines : {10000L, 100000L, 1000000L}) {
    const std::string log = dir + "/log_" + std::to_string(lines) + ".log";
    writeLog(log, lines);
    const std::string n = std::to_string(lines);
    report("run mkz --replay (" + n + " lines, 5 s)", log,
           {exe, "run", "mkz", "--no-progress", "--duration", "5", "--replay", log});
    report("decode --platform ford_cd4 (" + n + " lines)", log,
           {exe, "decode", log, "--platform", "ford_cd4"});
  }
  {
    const std::string log = dir + "/log_100000.log";
    report("run mkz --replay (100000 lines, all 100 s)", log,
           {exe, "run", "mkz", "--no-progress", "--replay", log});
  }
  for (const long setpoints : {1000L, 100000L}) {
    const std::string sc = dir + "/scenario_" + std::to_string(setpoints) + ".yaml";
    writeScenario(sc, setpoints);
    report("run mkz --scenario (" + std::to_string(setpoints) + " setpoints, 1 s)", sc,
           {exe, "run", "mkz", "--no-progress", "--duration", "1", "--scenario", sc});
  }
  report("run mkz (no input, 1 s)", "", {exe, "run", "mkz", "--no-progress", "--duration", "1"});
  std::filesystem::remove_all(dir);
  return 0;
}
