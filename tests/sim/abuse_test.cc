// The dbwsim executable given what a hostile or careless user gives it: endless or huge
// inputs, nested aliases and elements, physical nonsense, links where its partial files go,
// FIFOs nobody opens, closed pipes and full disks. Each gives one clear message and an honest
// exit status; nothing but the run's own outputs changes; memory stays bounded (each run is
// limited to 1 GB of address space).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../sim_io/tmpdir.hh"

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers reserve terabytes of address space for their shadow memory.
constexpr bool kLimitMemory = false;
#else
constexpr bool kLimitMemory = true;
#endif

struct Outcome {
  int status = -1;
  std::string output;  // standard output and standard error
};

// Runs dbwsim through the shell, limited to 1 GB of address space, with the test plugins on
// the plugin path. `redirect` decides where its output goes (with ours by default).
Outcome runShell(const std::string& cmd) {
  ::setenv("GAZEBO_PLUGIN_PATH", DBWSIM_TEST_PLUGIN_DIR, 1);
  Outcome out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.output.append(buf.data(), n);
  const int status = ::pclose(p);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

// The command line of dbwsim limited to 1 GB of address space.
std::string dbwsim(const std::string& args) {
  return std::string(kLimitMemory ? "ulimit -v 1048576; " : "") + DBWSIM_EXECUTABLE + " " + args;
}

Outcome runDbwsim(const std::string& args) {
  return runShell(dbwsim(args) + " 2>&1");
}

// The lines of dbwsim's own (not the vehicle plugins' log lines, nor the option parser's
// pointer to --help).
std::vector<std::string> ownLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("[INFO]", 0) == 0 || line.rfind("[ERROR]", 0) == 0) continue;
    if (line == "Run with --help for more information." || line.empty()) continue;
    lines.push_back(line);
  }
  return lines;
}

std::string checksum(const std::string& path) {
  const std::string text = readFile(path);
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (const unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return std::to_string(text.size()) + ":" + std::to_string(h);
}

// Every entry of a folder as it is: files by checksum, links by target (not followed).
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    struct stat st;
    ::lstat(e.path().c_str(), &st);
    const std::string name = e.path().filename().string();
    if (S_ISLNK(st.st_mode)) {
      out[name] = "link:" + fs::read_symlink(e.path()).string();
    } else if (S_ISREG(st.st_mode)) {
      out[name] = "file:" + std::to_string(st.st_ino) + ":" + checksum(e.path().string());
    } else if (S_ISFIFO(st.st_mode)) {
      out[name] = "fifo";
    } else if (S_ISDIR(st.st_mode)) {
      out[name] = "dir";
    } else {
      out[name] = "other";
    }
  }
  return out;
}

const char* const kLog = "(0.0) can0 060#0000000000000000\n(0.05) can0 060#0000000000000000\n";

std::string world(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<sdf version=\"1.7\">\n  <world name=\"w\">\n" + body +
         "\n  </world>\n</sdf>\n";
}

// The test vehicle with the given plugin parameters, at the given pose.
std::string vehicleWorld(const std::string& params, const std::string& pose = "0 0 0 0 0 0") {
  return world("    <include><uri>model://mkz</uri><pose>" + pose +
               "</pose>\n      <plugin name=\"dbw\" filename=\"libdbwsim_test_vehicle.so\">" +
               params + "</plugin></include>");
}

// ---------------------------------------------------------------------------------------
// Readers: logs, scenarios, worlds, options.

struct BadInput {
  const char* name;
  // Prepares the folder (with an outside folder for link targets); returns the arguments.
  std::function<std::string(const TmpDir&)> setup;
  int status;
  std::vector<std::string> expected;  // all in the one message
};

void PrintTo(const BadInput& c, std::ostream* os) {
  *os << c.name;
}

std::vector<BadInput> badInputs() {
  std::vector<BadInput> cases;
  const auto replay = [](const char* name, std::string text, std::vector<std::string> expected) {
    return BadInput{name,
                    [text](const TmpDir& d) {
                      return "run mkz --replay " + d.write("in.log", text) + " --record-rx " +
                             d.file("rx.log");
                    },
                    1, std::move(expected)};
  };
  const auto scenario = [](const char* name, std::string text, std::vector<std::string> expected) {
    return BadInput{name,
                    [text](const TmpDir& d) {
                      return "run mkz --scenario " + d.write("s.yaml", text) + " --odom " +
                             d.file("odom.csv");
                    },
                    1, std::move(expected)};
  };
  const auto worldCase = [](const char* name, std::string text, std::vector<std::string> expected) {
    return BadInput{name,
                    [text](const TmpDir& d) {
                      return "run " + d.write("w.world", text) + " --duration 0.05 --odom " +
                             d.file("odom.csv");
                    },
                    1, std::move(expected)};
  };

  // candump logs
  cases.push_back(
      {"replay_of_dev_zero",
       [](const TmpDir& d) { return "run mkz --replay /dev/zero --record-rx " + d.file("rx.log"); },
       1,
       {"/dev/zero:1: line longer than 4 KiB", "\\x00\\x00"}});
  cases.push_back(replay("replay_line_of_8_MB", "(0.0) can0 " + std::string(8 << 20, 'A') + "\n",
                         {"in.log:1: line longer than 4 KiB", "(it starts \"(0.0) can0 AAA"}));
  cases.push_back(replay("replay_long_token_quoted_short",
                         "(0.0) can0 060#" + std::string(3000, '1') + "\n",
                         {"in.log:1: more than 8 data bytes", "111..."}));
  cases.push_back(replay("replay_time_1e300", std::string(kLog) + "(1e300) can0 060#00\n",
                         {"in.log:3: bad time stamp \"(1e300)\""}));
  cases.push_back(replay("replay_time_beyond_the_longest_run",
                         std::string(kLog) + "(1000000001.0) can0 060#00\n",
                         {"in.log:3: time is more than 1e9 s", "after the first line"}));
  cases.push_back(replay("replay_nul_bytes", std::string("(0.0) can0 060#00\0\0\n", 21),
                         {"in.log:1:", "\\x00"}));

  // scenarios: aliases that multiply, endless and huge lines, times beyond any run
  std::string laughs;
  for (char c = 'a'; c <= 'h'; ++c) {
    laughs += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 9; ++i) {
      laughs += (i ? "," : "") + (c == 'a' ? std::string("x") : "*" + std::string(1, c - 1));
    }
    laughs += "]\n";
  }
  cases.push_back(
      scenario("scenario_nested_aliases", laughs + "setpoints: [*h]\n", {"s.yaml:", "aliases"}));
  // An anchor of 10,000 nodes, each copy within bounds, copied again and again.
  std::string reused;
  for (char c = 'a'; c <= 'd'; ++c) {
    reused += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) {
      reused += (i ? "," : "") + (c == 'a' ? std::string("x") : "*" + std::string(1, c - 1));
    }
    reused += "]\n";
  }
  for (int i = 0; i < 50; ++i) reused += "copy" + std::to_string(i) + ": *d\n";
  cases.push_back(scenario("scenario_one_anchor_copied_many_times",
                           reused + "setpoints: [{at: 0}]\n", {"s.yaml:", "aliases copy more"}));
  cases.push_back(
      {"scenario_of_dev_zero",
       [](const TmpDir& d) { return "run mkz --scenario /dev/zero --odom " + d.file("odom.csv"); },
       1,
       {"/dev/zero:1: "}});
  cases.push_back(scenario("scenario_scalar_of_2_MB",
                           "name: " + std::string(2 << 20, 'n') + "\nsetpoints: [{at: 0}]\n",
                           {"s.yaml:1: line longer than 1 MiB"}));
  cases.push_back(scenario("scenario_at_1e300", "setpoints:\n  - {at: 1e300, gear: park}\n",
                           {"s.yaml:2:", "beyond the longest run (1e9 s)"}));
  cases.push_back(scenario("scenario_duration_1e300",
                           "duration: 1e300\nsetpoints:\n  - {at: 0, gear: park}\n",
                           {"s.yaml:1:", "beyond the longest run (1e9 s)"}));
  cases.push_back(scenario("scenario_long_value_quoted_short",
                           "setpoints:\n  - at: 0\n    gear: " + std::string(5000, 'g') + "\n",
                           {"s.yaml:3: gear must be", "got \"ggg", "g...\""}));

  // worlds: nesting before any recursive parse, physics values before ODE, start_gear
  const auto nested = [](int levels) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
      open += "<a>";
      close += "</a>";
    }
    return world("    " + open + "\n" + close);
  };
  cases.push_back(worldCase("world_nested_40000_deep", nested(40000),
                            {"w.world:4: elements nested more than 64 deep"}));
  cases.push_back(worldCase("world_nested_100_deep", nested(100),
                            {"w.world:4: elements nested more than 64 deep"}));
  cases.push_back(worldCase("world_gravity_1e20", world("    <gravity>0 0 -1e20</gravity>"),
                            {"w.world:4: gravity must be finite"}));
  std::string far = vehicleWorld("", "1e308 0 0 0 0 0");
  cases.push_back(worldCase("world_pose_1e308", far, {"w.world", "pose of model 'mkz'"}));
  cases.push_back(worldCase(
      "world_link_pose_1e300",
      world("    <model name=\"m\"><link name=\"l\"><pose>0 1e300 0 0 0 0</pose></link></model>"),
      {"w.world:4", "pose of link 'l'"}));
  cases.push_back(worldCase("start_gear_minus_one", vehicleWorld("<start_gear>-1</start_gear>"),
                            {"w.world", "start_gear must be a gear code 0 to 5", "got \"-1\""}));
  cases.push_back(worldCase("start_gear_not_a_number",
                            vehicleWorld("<start_gear>drive</start_gear>"),
                            {"w.world", "start_gear must be a gear code", "got \"drive\""}));

  // empty option values
  for (const auto& [name, option] :
       {std::pair<const char*, const char*>{"empty_record_rx", "--record-rx"},
        {"empty_socketcand", "--socketcand"},
        {"empty_replay", "--replay"},
        {"empty_plot", "--plot"}}) {
    const std::string opt = option;
    cases.push_back({name,
                     [opt](const TmpDir&) { return "run mkz " + opt + " \"\""; },
                     1,
                     {opt, "must not be empty"}});
  }
  cases.push_back({"dbc_output_empty",
                   [](const TmpDir&) { return std::string("dbc --platform ford_cd4 -o \"\""); },
                   1,
                   {"must not be empty"}});
  return cases;
}

class DbwsimAbusedInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(DbwsimAbusedInput, OneShortLocatedMessageNothingTouchedMemoryBounded) {
  const BadInput& c = GetParam();
  TmpDir dir;
  const std::string args = c.setup(dir);
  const auto before = snapshot(dir.path());
  const Outcome out = runDbwsim(args);
  EXPECT_EQ(out.status, c.status) << out.output.substr(0, 2000);
  const std::vector<std::string> lines = ownLines(out.output);
  ASSERT_EQ(lines.size(), 1u) << out.output.substr(0, 2000);
  for (const auto& e : c.expected) EXPECT_NE(lines[0].find(e), std::string::npos) << lines[0];
  EXPECT_LT(lines[0].size(), 400u) << "a short excerpt, not the input";
  EXPECT_EQ(out.output.find("bad_alloc"), std::string::npos);
  EXPECT_EQ(snapshot(dir.path()), before) << "no file created, changed or removed";
}

INSTANTIATE_TEST_SUITE_P(Cases, DbwsimAbusedInput, ::testing::ValuesIn(badInputs()),
                         [](const ::testing::TestParamInfo<BadInput>& i) { return i.param.name; });

// A vehicle plugin that refuses to start (a reference point that is not a number) is a plugin
// that failed: status 3, outputs left partial, and one consistent last word.
TEST(DbwsimAbuse, PluginThatRefusesToStartGivesStatus3AndPartialOutputs) {
  for (const char* param : {"<production_ref_lat>nan</production_ref_lat>",
                            "<production_ref_lon>inf</production_ref_lon>"}) {
    TmpDir dir;
    const std::string path = dir.write("w.world", vehicleWorld(param));
    const Outcome out =
        runDbwsim("run " + path + " --duration 0.1 --no-progress --odom " + dir.file("o.csv"));
    EXPECT_EQ(out.status, 3) << out.output;
    EXPECT_NE(out.output.find("it did not start"), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("the run completed, without plugin 'dbw'"), std::string::npos)
        << out.output;
    EXPECT_EQ(out.output.find("did not complete"), std::string::npos) << out.output;
    EXPECT_TRUE(exists(dir.file("o.csv.partial")));
    EXPECT_FALSE(exists(dir.file("o.csv")));
  }
}

// Ctrl-C or SIGTERM while a FIFO waits for its other end (an input's writer, an output's
// reader) ends the run with status 130, at once.
TEST(DbwsimAbuse, SignalsEndAWaitForAFifo) {
  struct Case {
    const char* option;
    int signal;
  };
  for (const Case& c :
       {Case{"--replay", SIGINT}, Case{"--scenario", SIGTERM}, Case{"--record-rx", SIGINT}}) {
    SCOPED_TRACE(c.option);
    TmpDir dir;
    const std::string fifo = dir.file("f");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string log = dir.file("out.txt");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::freopen(log.c_str(), "w", stdout);
      ::dup2(::fileno(stdout), 2);
      ::execl(DBWSIM_EXECUTABLE, DBWSIM_EXECUTABLE, "run", "mkz", "--duration", "1", c.option,
              fifo.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The inputs and outputs open once the vehicle plugin has loaded (its log line).
    for (int i = 0; i < 600 && readFile(log).find("Simulating") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, c.signal);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 200 && (done = ::waitpid(pid, &status, WNOHANG)) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (done == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "still waiting 10 s after the signal";
    }
    const std::string output = readFile(log);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 130) << output;
    EXPECT_NE(output.find("interrupted"), std::string::npos) << output;
  }
}

// A recording that lost messages (its queue overflowed in a burst of replayed frames) is not
// passed off as complete: it stays FILE.partial, the run says so and ends with status 2; the
// other outputs complete. The test build's recordings fall at most 8 messages behind.
TEST(DbwsimAbuse, RecordingThatLostMessagesIsLeftPartial) {
  TmpDir dir;
  std::string burst;
  for (int i = 0; i < 20000; ++i) burst += "(0.0) can0 060#0000000000000000\n";
  const std::string log = dir.write("burst.log", burst);
  const std::string tx = dir.file("tx.log");
  const Outcome out =
      runShell(std::string(kLimitMemory ? "ulimit -v 1048576; " : "") +
               DBWSIM_SMALL_QUEUE_EXECUTABLE + " run mkz --duration 0.1 --replay " + log +
               " --record-tx " + tx + " --odom " + dir.file("o.csv") + " 2>&1");
  EXPECT_EQ(out.status, 2) << out.output;
  EXPECT_NE(out.output.find("dbwsim: " + tx + ": messages were lost while recording; left as " +
                            tx + ".partial"),
            std::string::npos)
      << out.output;
  EXPECT_FALSE(exists(tx));
  EXPECT_TRUE(exists(tx + ".partial"));
  EXPECT_TRUE(exists(dir.file("o.csv")));
}

// ---------------------------------------------------------------------------------------
// Writers: whatever already has the partial file's name is left alone, and write errors are
// reported.

struct WriterCase {
  const char* name;
  // Prepares `d` (and `outside`, a second folder for link targets); returns the arguments.
  std::function<std::string(const TmpDir& d, const TmpDir& outside)> setup;
  int status;
  const char* message;           // in the output
  std::vector<std::string> own;  // entries the run may create or change
  std::function<void(const TmpDir&)> check;
};

void PrintTo(const WriterCase& c, std::ostream* os) {
  *os << c.name;
}

bool isRegularNotLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<WriterCase> writerCases() {
  std::vector<WriterCase> cases;
  const auto recorded = [](const TmpDir& d) {
    ASSERT_TRUE(isRegularNotLink(d.file("q.log")));
    EXPECT_NE(readFile(d.file("q.log")).find(" can0 "), std::string::npos);
    EXPECT_TRUE(exists(d.file("q.log.1.partial")) == false);
  };
  cases.push_back({"partial_name_is_a_hard_link_to_the_input",
                   [](const TmpDir& d, const TmpDir&) {
                     d.write("in2.log", kLog);
                     fs::create_hard_link(d.file("in2.log"), d.file("q.log.partial"));
                     return "run mkz --duration 0.2 --replay " + d.file("in2.log") +
                            " --record-rx " + d.file("q.log");
                   },
                   0,
                   "wrote ",
                   {"q.log"},
                   recorded});
  cases.push_back({"partial_name_is_a_symlink_to_a_file_elsewhere",
                   [](const TmpDir& d, const TmpDir& outside) {
                     outside.write("victim.txt", "precious\n");
                     fs::create_symlink(outside.file("victim.txt"), d.file("q.log.partial"));
                     return "run mkz --duration 0.2 --record-rx " + d.file("q.log");
                   },
                   0,
                   "wrote ",
                   {"q.log"},
                   recorded});
  cases.push_back({"partial_name_is_a_dangling_symlink",
                   [](const TmpDir& d, const TmpDir& outside) {
                     fs::create_symlink(outside.file("created_through_link"),
                                        d.file("q.log.partial"));
                     return "run mkz --duration 0.2 --record-rx " + d.file("q.log");
                   },
                   0,
                   "wrote ",
                   {"q.log"},
                   [](const TmpDir& d) { EXPECT_TRUE(isRegularNotLink(d.file("q.log"))); }});
  cases.push_back({"partial_name_is_a_fifo",
                   [](const TmpDir& d, const TmpDir&) {
                     ::mkfifo(d.file("q.log.partial").c_str(), 0600);
                     return "run mkz --duration 0.2 --record-rx " + d.file("q.log");
                   },
                   0,
                   "wrote ",
                   {"q.log"},
                   recorded});
  cases.push_back(
      {"failed_run_with_the_partial_name_taken_names_the_fresh_one",
       [](const TmpDir& d, const TmpDir&) {
         d.write("q.log.partial", "an earlier partial recording\n");
         return "run " +
                d.write("w.world", vehicleWorld("<production_ref_lat>nan</production_ref_lat>")) +
                " --duration 0.1 --record-rx " + d.file("q.log");
       },
       3,
       "q.log is left as ",
       {"q.log.1.partial"},
       [](const TmpDir& d) { EXPECT_TRUE(isRegularNotLink(d.file("q.log.1.partial"))); }});
  cases.push_back({"dbc_partial_name_is_a_symlink",
                   [](const TmpDir& d, const TmpDir& outside) {
                     outside.write("victim.txt", "precious\n");
                     fs::create_symlink(outside.file("victim.txt"), d.file("out.dbc.partial"));
                     return "dbc --platform ford_cd4 -o " + d.file("out.dbc");
                   },
                   0,
                   "",
                   {"out.dbc"},
                   [](const TmpDir& d) {
                     ASSERT_TRUE(isRegularNotLink(d.file("out.dbc")));
                     EXPECT_EQ(readFile(d.file("out.dbc")).rfind("VERSION", 0), 0u);
                   }});
  cases.push_back({"dbc_to_a_folder",
                   [](const TmpDir& d, const TmpDir&) {
                     return "dbc --platform ford_cd4 -o " + d.path() + "/.";
                   },
                   1,
                   "is a folder; name a file in it",
                   {},
                   nullptr});
  cases.push_back({"dbc_to_a_full_disk",
                   [](const TmpDir&, const TmpDir&) {
                     return std::string("dbc --platform ford_cd4 2>&1 >/dev/full");
                   },
                   2,
                   "cannot write to standard output: No space left on device",
                   {},
                   nullptr});
  cases.push_back({"decode_to_a_full_disk",
                   [](const TmpDir& d, const TmpDir&) {
                     return "decode " + d.write("in.log", kLog) +
                            " --platform ford_cd4 2>&1 >/dev/full";
                   },
                   2,
                   "No space left on device",
                   {},
                   nullptr});
  return cases;
}

class DbwsimAbusedOutput : public ::testing::TestWithParam<WriterCase> {};

TEST_P(DbwsimAbusedOutput, NothingButTheOutputsChangesAndErrorsAreReported) {
  const WriterCase& c = GetParam();
  TmpDir dir, outside;
  const std::string args = c.setup(dir, outside);
  const auto before = snapshot(dir.path());
  const auto outside_before = snapshot(outside.path());
  // A case may redirect itself.
  const Outcome out =
      args.find("2>&1") != std::string::npos ? runShell(dbwsim(args)) : runDbwsim(args);
  EXPECT_EQ(out.status, c.status) << out.output;
  EXPECT_NE(out.output.find(c.message), std::string::npos) << out.output;
  EXPECT_EQ(snapshot(outside.path()), outside_before) << "link targets untouched";
  auto after = snapshot(dir.path());
  auto expected = before;
  for (const std::string& own : c.own) {
    after.erase(own);
    expected.erase(own);
  }
  EXPECT_EQ(after, expected);
  if (c.check) c.check(dir);
}

// A reader that goes away: the run says so and fails with status 2 instead of dying of
// SIGPIPE; the outputs that could be completed are.
TEST(DbwsimAbuse, ClosedPipeOrFifoReaderIsAWriteError) {
  TmpDir dir;
  // Standard output to a pipe whose reader has exited.
  const std::string status_file = dir.file("status");
  runShell("(" + dbwsim("run mkz --duration 0.2 --odom " + dir.file("o.csv")) + " 2>" +
           dir.file("err") + "; echo $? >" + status_file + ") | true");
  EXPECT_EQ(readFile(status_file), "2\n");
  EXPECT_NE(readFile(dir.file("err")).find("cannot write to standard output: Broken pipe"),
            std::string::npos)
      << readFile(dir.file("err"));
  EXPECT_TRUE(exists(dir.file("o.csv")));

  // A FIFO output whose reader closes at once.
  const std::string fifo = dir.file("rx.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread reader([&] { ::close(::open(fifo.c_str(), O_RDONLY)); });
  const Outcome out =
      runDbwsim("run mkz --duration 0.5 --record-rx " + fifo + " --odom " + dir.file("o2.csv"));
  reader.join();
  EXPECT_EQ(out.status, 2) << out.output;
  EXPECT_NE(out.output.find(fifo + ": write error: Broken pipe"), std::string::npos) << out.output;
  EXPECT_TRUE(exists(dir.file("o2.csv")));
}

INSTANTIATE_TEST_SUITE_P(Cases, DbwsimAbusedOutput, ::testing::ValuesIn(writerCases()),
                         [](const ::testing::TestParamInfo<WriterCase>& i) {
                           return i.param.name;
                         });

}  // namespace
