// The dbwsim executable on bad input: one clear message naming the file (and line when
// known), a non-zero exit, no crash.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "../sim_io/tmpdir.hh"

namespace {

// Result of one child run. The exit status and the captured text are kept together so a failed
// expectation can print the output alongside it.
struct Outcome {
  // Stays -1 only when popen itself fails. A real status is 0..255, or 128 plus a signal number,
  // so -1 never matches an expected status.
  int status = -1;
  std::string output;  // stdout and stderr
};

// Runs a shell command line with the test plugins on the plugin path.
Outcome runShell(const std::string& cmd) {
  ::setenv("GAZEBO_PLUGIN_PATH", DBWSIM_TEST_PLUGIN_DIR, 1);
  // The pipe is read to EOF before pclose, so the call blocks until the shell and anything else
  // holding the pipe's write end has finished.
  Outcome out;
  FILE* p = ::popen(cmd.c_str(), "r");
  // When popen fails, the default Outcome (status -1, empty output) is returned, so every status
  // expectation on it fails rather than passing by accident.
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.output.append(buf.data(), n);
  // pclose waits for the shell and gives back its raw wait status, not the exit code.
  const int status = ::pclose(p);
  // A normal exit gives its code. A death by signal becomes 128 plus the signal number, as the
  // shell reports it (SIGSEGV 11 gives 139), so a crash can never pass for the expected status 1.
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

// Runs dbwsim with its standard error sent where `redirect` says (with its output by default).
Outcome runDbwsim(const std::string& args, const std::string& redirect = "2>&1") {
  // The redirect goes last so it applies to dbwsim itself. With the default 2>&1, both streams end
  // up in Outcome::output.
  return runShell(std::string(DBWSIM_EXECUTABLE) + " " + args + " " + redirect);
}

// The SDF header, the sdf element and the world element take the first three lines, so the body
// starts on the fourth line. That is why the expected messages below cite FILE:4 for the first
// body element.
std::string world(const std::string& body) {
  return R"(<?xml version="1.0"?>
<sdf version="1.7">
  <world name="w">
)" + body +
         R"(
  </world>
</sdf>
)";
}

// Builds a one-line include of the given model with a plugin named dbw loaded from the given
// library. Because it is a single line, a message about it carries the line it was placed on.
std::string vehicle(const std::string& uri, const std::string& plugin) {
  return "    <include><uri>" + uri + "</uri><plugin name=\"dbw\" filename=\"" + plugin +
         "\"/></include>";
}

// One parameter of DbwsimBadInput: the arguments for a run that must fail, and what its output
// must contain.
struct BadInput {
  const char* name;
  std::string args;
  // Expected exit status of dbwsim.
  int status;
  std::vector<std::string> expected;  // all must appear in the output
  // When true, lines beginning with [INFO] are left out of the one-message count. Every other line
  // still counts.
  bool plugins_load = false;          // the world loads (with the plugin's own log lines) first
};

// GoogleTest calls this to print a parameter in failure messages. Printing the name avoids a raw
// byte dump of the struct.
void PrintTo(const BadInput& c, std::ostream* os) {
  *os << c.name;
}

class DbwsimBadInput : public ::testing::TestWithParam<BadInput> {};

// Each case runs dbwsim once and checks three things: the status, that every expected fragment
// appears somewhere in the output, and that the output has exactly one counted line.
TEST_P(DbwsimBadInput, OneClearMessageAndNonZeroExit) {
  const BadInput& c = GetParam();
  const Outcome out = runDbwsim(c.args);
  EXPECT_EQ(out.status, c.status) << out.output;
  // The fragments are searched independently, so they may sit anywhere in the output and in any
  // order.
  for (const auto& e : c.expected) EXPECT_NE(out.output.find(e), std::string::npos) << out.output;
  // One message (the vehicle plugin's own load lines aside, when the world got that far).
  std::istringstream lines(out.output);
  // getline yields no extra empty line after a trailing newline. An output of "[INFO]
  // loaded\nbad.log:2: ...\n" with plugins_load set therefore counts 1.
  int count = 0;
  for (std::string line; std::getline(lines, line);)
    if (!c.plugins_load || line.rfind("[INFO]", 0) != 0) ++count;
  EXPECT_EQ(count, 1) << out.output;
  // The run summary starts with the world's name, here "world w (". Its absence shows the run
  // stopped before reporting a summary.
  EXPECT_EQ(out.output.find("world w ("), std::string::npos) << "no run summary expected";
}

// The cases and their files are built when the suite is instantiated, before any test runs. The
// paths "dir + /name" assume writeFile puts a bare name into tempDir().
std::vector<BadInput> badInputs() {
  const std::string dir = tempDir();
  std::vector<BadInput> cases;
  // The path does not exist; the message must name the file and say so.
  cases.push_back({"missing_world", "run " + dir + "/nope.world", 1, {"nope.world", "no such"}});
  // The temporary folder itself is passed as the world, which must be refused as not a regular
  // file.
  cases.push_back({"directory_as_world", "run " + dir, 1, {dir, "not a regular file"}});
  // The model element is never closed before </world>, so the XML parser fails. The message must
  // carry the file name followed by a colon.
  writeFile("broken.world",
            "<?xml version=\"1.0\"?>\n<sdf version=\"1.7\">\n  <world name=\"w\">\n"
            "    <model name=\"m\">\n  </world>\n</sdf>\n");
  cases.push_back(
      {"malformed_xml", "run " + dir + "/broken.world", 1, {"broken.world:", "XML syntax error"}});
  // A vehicle include whose model URI cannot be resolved; the message must name both the file and
  // the model.
  writeFile("unknown_model.world",
            world(vehicle("model://no_such_car", "libdbwsim_test_vehicle.so")));
  cases.push_back({"unknown_model",
                   "run " + dir + "/unknown_model.world",
                   1,
                   {"unknown_model.world", "no_such_car"}});
  // A model that has only a link but still carries the vehicle plugin. The message must name the
  // file at the fourth line, the model, and both steer_fl_joint and wheel_rr_joint.
  writeFile("no_joints.world",
            world("    <model name=\"cart\"><link name=\"base_footprint\"/>"
                  "<plugin name=\"dbw\" filename=\"libdbwsim_test_vehicle.so\"/></model>"));
  cases.push_back({"model_without_joints",
                   "run " + dir + "/no_joints.world",
                   1,
                   {"no_joints.world:4", "cart", "steer_fl_joint", "wheel_rr_joint"}});
  // A mesh collision; the message must name the collision 'c' and say the geometry is not
  // supported.
  writeFile("mesh.world", world("    <model name=\"rock\"><link name=\"l\"><collision name=\"c\">"
                                "<geometry><mesh><uri>rock.dae</uri></mesh></geometry>"
                                "</collision></link></model>"));
  cases.push_back({"unsupported_geometry",
                   "run " + dir + "/mesh.world",
                   1,
                   {"mesh.world", "'c'", "not supported"}});
  // Two includes of mkz named a and b. The newline between them puts b on the fifth line, and the
  // message must cite that line and b as the vehicle whose namespace / is already taken.
  writeFile("same_ns.world",
            world("    <include><uri>model://mkz</uri><name>a</name>"
                  "<plugin name=\"dbw\" filename=\"libdbwsim_test_vehicle.so\"/></include>\n"
                  "    <include><uri>model://mkz</uri><name>b</name><pose>0 5 0 0 0 0</pose>"
                  "<plugin name=\"dbw\" filename=\"libdbwsim_test_vehicle.so\"/></include>"));
  cases.push_back({"two_vehicles_one_namespace",
                   "run " + dir + "/same_ns.world",
                   1,
                   {"same_ns.world:5", "'b'", "namespace /"}});
  // Collisions and inertials ODE would abort on or complain about itself.
  const auto link_world = [&](const std::string& file, const std::string& link) {
    // The model opens on the fourth line with its pose. The newline after it puts the link on the
    // fifth line, which is the line every link_world case expects. The 0.01 s duration keeps a run
    // that wrongly starts short.
    writeFile(file, world("    <model name=\"m\"><pose>0 0 1 0 0 0</pose>\n" + link + "</model>"));
    return "run " + dir + "/" + file + " --duration 0.01";
  };
  // Wraps one geometry element in a link 'l' with a collision 'c', the names the expected messages
  // quote back.
  const auto collision = [](const std::string& geometry) {
    return "<link name=\"l\"><collision name=\"c\"><geometry>" + geometry +
           "</geometry></collision></link>";
  };
  cases.push_back({"negative_box_size",
                   link_world("box.world", collision("<box><size>-1 1 1</size></box>")),
                   1,
                   {"box.world:5", "collision 'c' of link 'l'", "box size must be positive"}});
  cases.push_back(
      {"zero_cylinder_radius",
       link_world("cyl.world",
                  collision("<cylinder><radius>0</radius><length>1</length></cylinder>")),
       1,
       {"cyl.world:5", "'c'", "cylinder radius must be positive"}});
  cases.push_back(
      {"negative_cylinder_length",
       link_world("cyl_len.world",
                  collision("<cylinder><radius>0.5</radius><length>-2</length></cylinder>")),
       1,
       {"cyl_len.world:5", "cylinder length must be positive"}});
  cases.push_back({"zero_sphere_radius",
                   link_world("sphere.world", collision("<sphere><radius>0</radius></sphere>")),
                   1,
                   {"sphere.world:5", "sphere radius must be positive"}});
  // An inertial with zero mass; the message must name link 'l'.
  cases.push_back(
      {"zero_mass",
       link_world("mass.world", "<link name=\"l\"><inertial><mass>0</mass></inertial></link>"),
       1,
       {"mass.world:5", "link 'l'", "mass must be positive"}});
  // A bad model after a vehicle: reported alone, before any plugin loads.
  writeFile("after_vehicle.world",
            world(vehicle("model://mkz", "libdbwsim_test_vehicle.so") +
                  "\n    <model name=\"m\"><link name=\"l\"><collision name=\"c\"><geometry>"
                  "<box><size>-1 1 1</size></box></geometry></collision></link></model>"));
  // The vehicle sits on the fourth line and the bad model on the fifth. plugins_load stays false,
  // so even a plugin [INFO] line would break the one-message count; the check must come before any
  // plugin loads.
  cases.push_back({"bad_model_after_vehicle",
                   "run " + dir + "/after_vehicle.world",
                   1,
                   {"after_vehicle.world:5", "box size must be positive"}});
  // A misspelled world element; it must be reported with its line and name, not ignored.
  writeFile("gravty.world", world("    <gravty>0 0 -9.8</gravty>"));
  cases.push_back({"misspelled_world_element",
                   "run " + dir + "/gravty.world",
                   1,
                   {"gravty.world:4", "gravty"}});
  // The world open tag is 16 characters long, so replacing 17 also removes its newline. The
  // physics element then shares the fourth line with the vehicle include, and the message must
  // cite bad_step.world:4.
  std::string step_world = world(vehicle("model://mkz", "libdbwsim_test_vehicle.so"));
  step_world.replace(
      step_world.find("<world name=\"w\">"), 17,
      "<world name=\"w\">\n<physics type=\"ode\"><max_step_size>abc</max_step_size></physics>");
  writeFile("bad_step.world", step_world);
  cases.push_back({"bad_physics_value",
                   "run " + dir + "/bad_step.world",
                   1,
                   {"bad_step.world:4", "max_step_size"}});
  // The first line is valid and the second has a non-hex identifier, so the error must cite
  // bad.log:2. plugins_load is set because the mkz world's plugins may log before the log is read.
  writeFile("bad.log", "(1.000000) can0 060#0000000000000000\n(1.020000) can0 zz#00\n");
  cases.push_back(
      {"malformed_log_line", "run mkz --replay " + dir + "/bad.log", 1, {"bad.log:2"}, true});
  // The third line uses a key the scenario does not accept. The message must give that line and
  // the key.
  writeFile("bad.yaml", "setpoints:\n  - at: 0\n    brakes: {pedal: 0.3}\n");
  cases.push_back({"bad_scenario_entry",
                   "run mkz --scenario " + dir + "/bad.yaml",
                   1,
                   {"bad.yaml:3", "brakes"},
                   true});
  // Reuses the log but addresses it to a namespace no vehicle has. Only the namespace is required
  // in the message.
  cases.push_back(
      {"unknown_replay_namespace", "run mkz --replay nope=" + dir + "/bad.log", 1, {"nope"}, true});
  return cases;
}

// The case name becomes the test name. GoogleTest requires it to be unique and made of letters,
// digits and underscores, which every name above keeps.
INSTANTIATE_TEST_SUITE_P(Inputs, DbwsimBadInput, ::testing::ValuesIn(badInputs()),
                         [](const ::testing::TestParamInfo<BadInput>& i) { return i.param.name; });

// A plugin that fails is reported with its name; the world runs without it and the exit
// status says so.
TEST(DbwsimPlugins, FailingPluginsAreReportedAndTheRunGoesOn) {
  // One failing plugin library and a fragment its reason must contain.
  struct Case {
    std::string filename;
    std::string expected;
  };
  // Four ways a plugin can fail: a missing library, a library without RegisterPlugin, a Load that
  // throws, and a world plugin given where a model plugin is expected.
  for (const Case& c :
       {Case{"libno_such_plugin.so", "cannot load library"},
        Case{"libdbwsim_test_not_a_plugin.so", "has no RegisterPlugin"},
        Case{"libdbwsim_test_load_throws.so", "Load failed: no <wheel_radius> given"},
        Case{"libdbwsim_test_world_plugin.so", "not a model plugin"}}) {
    // writeFile returns the full path. Since the include sits on the fourth line of the world, the
    // report must start with PATH:4: plugin 'dbw' (FILE).
    const std::string path =
        writeFile("plugin_" + c.filename + ".world", world(vehicle("model://mkz", c.filename)));
    const Outcome out = runDbwsim("run " + path + " --duration 0.1");
    // Status 3 separates a run that completed without a plugin from refused input (1) and a run
    // that failed while running (4).
    EXPECT_EQ(out.status, 3) << out.output;
    EXPECT_NE(out.output.find(path + ":4: plugin 'dbw' (" + c.filename + ")"), std::string::npos)
        << out.output;
    EXPECT_NE(out.output.find(c.expected), std::string::npos) << out.output;
    // The vehicle's plugin column in the output shows "(no plugin)" for the vehicle that lost its
    // plugin.
    EXPECT_NE(out.output.find("(no plugin)"), std::string::npos) << out.output;
    // The last word names the plugin and says the run itself completed.
    EXPECT_NE(out.output.find("the run completed, without plugin 'dbw' (" + c.filename +
                              ") of vehicle mkz"),
              std::string::npos)
        << out.output;
    // The wording must not claim the run failed, because the simulation itself finished.
    EXPECT_EQ(out.output.find("run failed"), std::string::npos) << out.output;
  }
}

TEST(DbwsimOptions, UnknownOptionsAndValuesAreRejected) {
  // Each argument set must be refused with status 1: an unknown option, a negative, non-numeric,
  // nan or infinite duration, out-of-range stamp offsets, the --plot option, an unknown command,
  // and no arguments at all.
  for (const char* args :
       {"run mkz --no-such-option", "run mkz --duration -1", "run mkz --duration abc",
        "run mkz --duration nan", "run mkz --duration inf", "run mkz --stamp-offset -1",
        "run mkz --stamp-offset 9e9",
        "run mkz --plot out.svg", "frobnicate", ""}) {
    const Outcome out = runDbwsim(args);
    EXPECT_EQ(out.status, 1) << args << "\n" << out.output;
    // A non-empty output means the refusal was explained rather than silent.
    EXPECT_FALSE(out.output.empty()) << args;
  }
}

// Options may come before or after the world; a folder named like a bundled world does not
// hide it; --version answers alone.
TEST(DbwsimOptions, WorldMayComeAfterTheOptions) {
  // TmpDir gives the test its own folder; the file and write helpers build paths inside it.
  TmpDir dir;
  const std::string log =
      dir.write("in.log", "(5.0) can0 060#0000000000000000\n(5.1) can0 060#0000000000000000\n");
  // A folder named mkz, like the bundled world, which the second run must not mistake for the
  // world.
  std::filesystem::create_directory(dir.file("mkz"));
  // The world name comes last, after repeated --replay options, and must still be taken as the
  // world.
  const Outcome out =
      runDbwsim("run --replay " + log + " --replay " + log + " --duration 0.2 --no-progress mkz");
  EXPECT_EQ(out.status, 0) << out.output;
  EXPECT_NE(out.output.find("worlds/mkz.world"), std::string::npos) << out.output;
  // Running from inside the folder that holds the mkz directory must still pick the bundled
  // worlds/mkz.world.
  const Outcome here =
      runShell("cd " + dir.path() + " && " + DBWSIM_EXECUTABLE + " run mkz --duration 0.1 2>&1");
  EXPECT_EQ(here.status, 0) << here.output;
  EXPECT_NE(here.output.find("worlds/mkz.world"), std::string::npos) << here.output;
  const Outcome version = runDbwsim("--version");
  EXPECT_EQ(version.status, 0);
  // The version output must begin with "dbwsim ", and the status must be 0 with nothing else
  // required.
  EXPECT_EQ(version.output.rfind("dbwsim ", 0), 0u) << version.output;
}

// NS is written with or without its leading slash (ROS writes "/mkz_b"): both reach the same
// vehicle, for replays and scenarios alike; an unknown one is refused with the known ones.
TEST(DbwsimOptions, NamespaceWithOrWithoutItsSlashAddressesTheSameVehicle) {
  TmpDir dir;
  const std::string log = dir.write("in.log", "(0.0) any 060#0000000000000000\n");
  // The gear setpoint at 0 s gives the recording a scenario frame to look for, next to the
  // replayed one.
  const std::string sc = dir.write("s.yaml", "setpoints:\n  - {at: 0, gear: park}\n");
  std::vector<std::string> recorded;
  // The tx file is named after the number of recordings so far, tx0.log then tx1.log, so the
  // second run cannot overwrite the first.
  for (const std::string ns : {"mkz_b", "/mkz_b"}) {
    const std::string tx = dir.file("tx" + std::to_string(recorded.size()) + ".log");
    const Outcome out = runDbwsim("run two_mkz --duration 0.05 --no-progress --replay " + ns + "=" +
                                  log + " --scenario " + ns + "=" + sc + " --record-tx " + tx);
    EXPECT_EQ(out.status, 0) << ns << "\n" << out.output;
    recorded.push_back(readFile(tx));
  }
  // Identical recordings show that both spellings drove the same vehicle with the same inputs.
  EXPECT_EQ(recorded[0], recorded[1]);
  // The recorded lines carry the vehicle's namespace where a replay log carries its interface, so
  // " mkz_b 060#" is the replayed frame sent to mkz_b.
  EXPECT_NE(recorded[0].find(" mkz_b 060#"), std::string::npos) << recorded[0];  // replayed
  EXPECT_NE(recorded[0].find(" mkz_b 066#"), std::string::npos) << recorded[0];  // scenario gear
  // Nothing addressed to mkz_b may reach mkz_a.
  EXPECT_EQ(recorded[0].find(" mkz_a "), std::string::npos) << recorded[0];
  // Each option gets the file kind it accepts, so only the namespace /nope is wrong. The refusal
  // must list the known vehicles.
  for (const std::string option : {"--replay", "--scenario"}) {
    const Outcome unknown = runDbwsim("run two_mkz --duration 0.05 " + option +
                                      " /nope=" + (option == "--replay" ? log : sc));
    EXPECT_EQ(unknown.status, 1) << unknown.output;
    EXPECT_NE(unknown.output.find("no vehicle with namespace \"/nope\" (vehicles: mkz_a, mkz_b)"),
              std::string::npos)
        << unknown.output;
  }
}

// Inputs later than the run's end are named in a warning, not silently dropped; recorded
// stamps carry --stamp-offset.
TEST(DbwsimRun, LateInputsAreWarnedAboutAndStampsOffset) {
  TmpDir dir;
  // The empty second line puts the 3 s frame on the third line of the log, so the warning must
  // cite late.log:3.
  const std::string log =
      dir.write("late.log", "(0.0) can0 060#0000000000000000\n\n(3.0) can0 060#0000000000000000\n");
  // The setpoint "at: 5" starts on the fourth line of the scenario, after "setpoints:", "- at: 0"
  // and "gear: park". It lies beyond the 0.5 s run.
  const std::string sc =
      dir.write("late.yaml", "setpoints:\n  - at: 0\n    gear: park\n  - at: 5\n    gear: drive\n");
  const std::string tx = dir.file("tx.log");
  const Outcome out =
      runDbwsim("run mkz --duration 0.5 --no-progress --replay " + log + " --scenario " + sc +
                " --record-tx " + tx + " --stamp-offset 1600000000");
  EXPECT_EQ(out.status, 0) << out.output;
  EXPECT_NE(out.output.find("warning: " + log + ":3: frame at 3.000000 s"), std::string::npos)
      << out.output;
  EXPECT_NE(out.output.find("warning: " + sc + ":4: setpoint at 5 s"), std::string::npos)
      << out.output;
  // The first recorded frame is stamped 0.0, and 0.0 plus the offset 1600000000 prints as
  // (1600000000.000000).
  EXPECT_EQ(readFile(tx).rfind("(1600000000.000000) can0 060#", 0), 0u) << readFile(tx);
}

// A replayed log that is not a regular file is checked as the run reads it: a bad line
// stops the run with FILE:LINE, status 1 and the outputs left .partial.
TEST(DbwsimRun, BadLineFoundDuringTheRunStopsIt) {
  TmpDir dir;
  const std::string fifo = dir.file("in.fifo");
  // A FIFO is not a regular file, so dbwsim cannot check it up front and must validate it while
  // reading.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until a reader opens it, so the writer runs on its own
  // thread while dbwsim is started.
  std::thread writer([&] {
    std::ofstream(fifo) << "(0.0) can0 060#0000000000000000\n(0.1) can0 060#00\n(0.2) can0 zz#\n";
  });
  const std::string rx = dir.file("rx.log");
  const Outcome out =
      runDbwsim("run mkz --duration 1 --no-progress --replay " + fifo + " --record-rx " + rx);
  // Joined only after dbwsim has exited. By then dbwsim has opened the FIFO, so the writer's open
  // has returned.
  writer.join();
  EXPECT_EQ(out.status, 1) << out.output;
  EXPECT_NE(out.output.find(fifo + ":3: bad identifier"), std::string::npos) << out.output;
  // The recording must not appear under its final name, only as .partial, because the run stopped
  // early.
  EXPECT_FALSE(exists(rx));
  EXPECT_TRUE(exists(rx + ".partial"));
}

// Two runs of the same world with the same scenario write byte-identical logs and odometry.
TEST(DbwsimRun, SameWorldAndScenarioGiveIdenticalRecordings) {
  // The scenario sets a 4 s duration of its own, which gives the line counts below their minimums.
  const std::string scenario = writeFile("drive.yaml", R"(duration: 4
setpoints:
  - at: 0
    brake: {pedal: 0.3}
    gear: DRIVE
  - at: 0.5
    brake: release
    throttle: 0.3
  - at: 2
    throttle: 0.05
    steering: {angle_deg: 90}
  - at: 3
    throttle: release
    brake: {pedal: 0.3}
)");
  // outputs[run][k] holds the rx log (k=0), the tx log (k=1) and the odometry CSV (k=2) of each
  // run.
  std::string outputs[2][3];
  for (int run = 0; run < 2; ++run) {
    // A separate base name per run keeps the second run from overwriting the first run's files.
    const std::string base = tempDir() + "/det" + std::to_string(run);
    const Outcome out =
        runDbwsim("run mkz --scenario " + scenario + " --record-rx " + base +
                  "_rx.log --record-tx " + base + "_tx.log --odom " + base + ".csv");
    ASSERT_EQ(out.status, 0) << out.output;
    outputs[run][0] = readFile(base + "_rx.log");
    outputs[run][1] = readFile(base + "_tx.log");
    outputs[run][2] = readFile(base + ".csv");
  }
  // 4 s of odometry at one row per 11 steps, and commands at 50 Hz.
  EXPECT_GT(std::count(outputs[0][2].begin(), outputs[0][2].end(), '\n'), 360);
  EXPECT_GT(std::count(outputs[0][1].begin(), outputs[0][1].end(), '\n'), 200);
  // EXPECT_TRUE on == prints only the index on a mismatch, not both whole recordings.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(outputs[0][i] == outputs[1][i]) << "output " << i;
}

TEST(DbwsimRun, BundledWorldRunsWithItsOwnPluginsAndModels) {
  // No environment: the executable finds its own worlds, models and plugins.
  ::unsetenv("GAZEBO_PLUGIN_PATH");
  ::unsetenv("GAZEBO_MODEL_PATH");
  // popen is called directly because runShell would set GAZEBO_PLUGIN_PATH again. The unsetenv
  // calls also change the environment of every later test in this process.
  const std::string cmd = std::string(DBWSIM_EXECUTABLE) + " run mkz --duration 0.5 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) output.append(buf.data(), n);
  const int status = ::pclose(p);
  // Only WEXITSTATUS is checked; a death by signal reads as whatever those bits hold.
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("world mkz"), std::string::npos) << output;
  EXPECT_NE(output.find("0.500 s simulated"), std::string::npos) << output;
  // A pose or yaw that rounds to zero has no sign (the parked car's is a hair off zero).
  EXPECT_FALSE(std::regex_search(output, std::regex("-0\\.0+\\b"))) << output;
}

TEST(DbwsimRun, RealtimePacesToTheWallClock) {
  const auto start = std::chrono::steady_clock::now();
  // --realtime must pace 0.6 s of simulation to at least 0.6 s of wall time, measured around the
  // whole child run.
  const Outcome out = runDbwsim("run mkz --duration 0.6 --realtime");
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Only a refusal (status 1) stops the test. Any other status still lets the timing be checked.
  ASSERT_NE(out.status, 1) << out.output;
  EXPECT_GE(wall, 0.6);
  EXPECT_NE(out.output.find("0.600 s simulated"), std::string::npos) << out.output;
}

// An exception out of the run (here a plugin's world-update callback): one line, the
// outputs stay FILE.partial, status 4.
TEST(DbwsimRun, FailureDuringTheRunLeavesPartialOutputs) {
  // This plugin throws from its world-update callback once the world runs.
  const std::string path = writeFile(
      "update_throws.world", world(vehicle("model://mkz", "libdbwsim_test_update_throws.so")));
  const std::string odom = tempDir() + "/update_throws.csv";
  const Outcome out = runDbwsim("run " + path + " --duration 1 --odom " + odom);
  EXPECT_EQ(out.status, 4) << out.output;
  // The whole output must be this single line, with no summary and no other message.
  EXPECT_EQ(out.output, "dbwsim: wheel joint lost\n");
  // The final odometry file must not exist; only its .partial copy remains.
  EXPECT_FALSE(std::ifstream(odom).good());
  EXPECT_TRUE(std::ifstream(odom + ".partial").good());
}

// SIGINT ends the run early: the summary says so, the outputs stay FILE.partial, status 130.
TEST(DbwsimRun, InterruptLeavesPartialOutputs) {
  const std::string odom = tempDir() + "/interrupted.csv";
  const std::string log = tempDir() + "/interrupted.out";
  ::setenv("GAZEBO_PLUGIN_PATH", DBWSIM_TEST_PLUGIN_DIR, 1);
  // fork and execl are used instead of popen so the test holds the child's pid and can send it
  // SIGINT.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child sends stdout and then stderr into the log file, which the parent polls. _exit(127)
  // leaves at once if execl fails, so the child never goes on to run the parent's tests.
  if (pid == 0) {
    std::freopen(log.c_str(), "w", stdout);
    ::dup2(::fileno(stdout), 2);
    ::execl(DBWSIM_EXECUTABLE, DBWSIM_EXECUTABLE, "run", "mkz", "--duration", "1000", "--odom",
            odom.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Interrupt once the world has loaded and runs (the plugin logs its load line).
  for (int i = 0; i < 600 && readFile(log).find("Simulating") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The loop waits at most 600 x 50 ms = 30 s for "Simulating" in the log. The extra 300 ms lets
  // the run get going before the interrupt.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const std::string output = readFile(log);
  // WIFEXITED rules out death by the signal itself. dbwsim must catch SIGINT and exit with 130 on
  // its own.
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 130) << output;
  EXPECT_NE(output.find("(interrupted)"), std::string::npos) << output;
  EXPECT_FALSE(std::ifstream(odom).good());
  EXPECT_TRUE(std::ifstream(odom + ".partial").good());
}

// What a folder holds: name -> type and, for regular files, contents.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  // Maps each entry name to a tagged description. Files record their contents and devices their
  // number, so any changed byte or swapped device makes two snapshots differ.
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    struct stat st;
    ::lstat(e.path().c_str(), &st);
    const std::string name = e.path().filename().string();
    if (S_ISREG(st.st_mode)) {
      // The "file:" prefix keeps a file whose content is "dir" or "fifo" distinct from an entry of
      // that type.
      out[name] = "file:" + readFile(e.path().string());
    } else if (S_ISFIFO(st.st_mode)) {
      out[name] = "fifo";
    } else if (S_ISCHR(st.st_mode)) {
      out[name] = "chr:" + std::to_string(st.st_rdev);
    } else if (S_ISDIR(st.st_mode)) {
      out[name] = "dir";
    } else {
      out[name] = "other";
    }
  }
  return out;
}

// One parameter of DbwsimOutputs: a folder prepared by setup, and what the run must report and may
// touch.
struct OutputCase {
  const char* name;
  // Prepares the folder; returns the run's arguments ("" to skip the case, with `skip` set).
  std::function<std::string(const TmpDir&, std::string& skip)> setup;
  int status;
  const char* message;                       // must appear in the output
  // Names erased from both snapshots before they are compared; only these may differ after the
  // run.
  std::vector<std::string> own;              // names the run may create or change
  // Left null when the snapshot comparison is all a case needs.
  std::function<void(const TmpDir&)> check;  // further checks after the run
};

void PrintTo(const OutputCase& c, std::ostream* os) {
  *os << c.name;
}

// Two frames 0.05 s apart, both within the 0.2 s runs below.
const char* const kLog = "(0.0) can0 060#0000000000000000\n(0.05) can0 060#0000000000000000\n";

std::vector<OutputCase> outputCases() {
  std::vector<OutputCase> cases;
  // mknod of a character device is usually refused without privilege. The case is then skipped
  // instead of failing. Otherwise the run must still complete with status 0.
  cases.push_back({"character_device",
                   [](const TmpDir& d, std::string& skip) {
                     // A null device of our own: the tests must not touch the system's.
                     if (::mknod(d.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                       skip = "mknod not permitted here";
                       return std::string();
                     }
                     return "--record-rx " + d.file("null");
                   },
                   0,
                   "cannot be marked partial",
                   {},
                   nullptr});
  // The odometry output names an existing folder; the run must refuse it.
  cases.push_back({"directory",
                   [](const TmpDir& d, std::string&) {
                     std::filesystem::create_directory(d.file("sub"));
                     return "--odom " + d.file("sub");
                   },
                   1,
                   "is a folder",
                   {},
                   nullptr});
  // "/./a.log" spells the same not-yet-existing path differently. The run must still see both
  // outputs as one file.
  cases.push_back({"same_path_twice",
                   [](const TmpDir& d, std::string&) {
                     return "--record-rx " + d.file("a.log") + " --record-tx " + d.path() +
                            "/./a.log";
                   },
                   1,
                   "is the same file as --record-rx",
                   {},
                   nullptr});
  // b.log is a symlink to an existing a.log, so two different names resolve to one file.
  cases.push_back({"same_existing_file_through_a_link",
                   [](const TmpDir& d, std::string&) {
                     d.write("a.log", "earlier\n");
                     std::filesystem::create_symlink(d.file("a.log"), d.file("b.log"));
                     return "--record-rx " + d.file("a.log") + " --odom " + d.file("b.log");
                   },
                   1,
                   "is the same file as --record-rx",
                   {},
                   nullptr});
  // A hard link gives the replayed log a second name with the same inode. Comparing names alone
  // would miss it.
  cases.push_back({"output_is_the_replayed_log_by_a_hard_link",
                   [](const TmpDir& d, std::string&) {
                     d.write("in.log", kLog);
                     std::filesystem::create_hard_link(d.file("in.log"), d.file("out.log"));
                     return "--replay " + d.file("in.log") + " --record-tx " + d.file("out.log");
                   },
                   1,
                   "is the input",
                   {},
                   nullptr});
  // The scenario is named again as the --signals output.
  cases.push_back({"output_is_the_scenario",
                   [](const TmpDir& d, std::string&) {
                     d.write("s.yaml", "setpoints:\n  - {at: 0, gear: park}\n");
                     return "--scenario " + d.file("s.yaml") + " --signals " + d.file("s.yaml");
                   },
                   1,
                   "is the input",
                   {},
                   nullptr});
  // An input addressed to a vehicle (NS=FILE) is as much an input as a plain FILE.
  cases.push_back({"output_is_a_replayed_log_given_as_ns_file",
                   [](const TmpDir& d, std::string&) {
                     d.write("in.log", kLog);
                     std::filesystem::create_hard_link(d.file("in.log"), d.file("out.log"));
                     return "--replay mkz=" + d.file("in.log") + " --record-tx " +
                            d.file("out.log");
                   },
                   1,
                   "is the input",
                   {},
                   nullptr});
  cases.push_back({"output_is_a_scenario_given_as_ns_file",
                   [](const TmpDir& d, std::string&) {
                     d.write("s.yaml", "setpoints:\n  - {at: 0, gear: park}\n");
                     return "--scenario /mkz=" + d.file("s.yaml") + " --odom " + d.file("s.yaml");
                   },
                   1,
                   "is the input",
                   {},
                   nullptr});
  // The odometry folder is missing, so the run never starts. With own empty, the snapshot
  // comparison proves good.log kept its earlier contents.
  cases.push_back({"earlier_file_kept_when_the_run_does_not_start",
                   [](const TmpDir& d, std::string&) {
                     d.write("good.log", "a good earlier recording\n");
                     return "--record-rx " + d.file("good.log") + " --odom " +
                            d.file("missing/odom.csv");
                   },
                   1,
                   "does not exist (create it first",
                   {},
                   nullptr});
  // rx.log is listed in own, so only its content is checked. A leftover rx.log.partial would still
  // show up as an extra entry and fail the comparison.
  cases.push_back({"earlier_file_replaced_on_completion",
                   [](const TmpDir& d, std::string&) {
                     d.write("rx.log", "a good earlier recording\n");
                     return "--record-rx " + d.file("rx.log");
                   },
                   0,
                   "wrote ",
                   {"rx.log"},
                   [](const TmpDir& d) {
                     const std::string rx = readFile(d.file("rx.log"));
                     EXPECT_EQ(rx.find("earlier"), std::string::npos);
                     EXPECT_NE(rx.find(" can0 "), std::string::npos);
                   }});
  return cases;
}

class DbwsimOutputs : public ::testing::TestWithParam<OutputCase> {};

// Every output case leaves everything but the run's own outputs exactly as it was.
TEST_P(DbwsimOutputs, NothingButTheRunsOwnOutputsChanges) {
  const OutputCase& c = GetParam();
  TmpDir dir;
  std::string skip;
  // setup may leave skip set and return an empty argument string; the run is then never made.
  const std::string args = c.setup(dir, skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  // Taken after setup, so the files a case prepares are part of the baseline the run must leave
  // alone.
  const auto before = snapshot(dir.path());
  const Outcome out = runDbwsim("run mkz --duration 0.2 --no-progress " + args);
  EXPECT_EQ(out.status, c.status) << out.output;
  EXPECT_NE(out.output.find(c.message), std::string::npos) << out.output;
  auto after = snapshot(dir.path());
  auto expected = before;
  // The run's own outputs are removed from both maps, so only changes elsewhere in the folder are
  // compared.
  for (const std::string& own : c.own) {
    after.erase(own);
    expected.erase(own);
  }
  EXPECT_EQ(after, expected);
  if (c.check) c.check(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, DbwsimOutputs, ::testing::ValuesIn(outputCases()),
                         [](const ::testing::TestParamInfo<OutputCase>& i) {
                           return i.param.name;
                         });

// A failed run leaves FILE.partial and the earlier FILE as it was.
TEST(DbwsimOutputs, FailedRunKeepsTheEarlierFile) {
  TmpDir dir;
  // The world uses the plugin that throws while running, so the run ends with status 4.
  const std::string path =
      dir.write("throws.world", world(vehicle("model://mkz", "libdbwsim_test_update_throws.so")));
  const std::string odom = dir.write("odom.csv", "a good earlier recording\n");
  const Outcome out = runDbwsim("run " + path + " --duration 1 --odom " + odom);
  EXPECT_EQ(out.status, 4) << out.output;
  // The failed run must leave the earlier odometry file byte for byte as it was.
  EXPECT_EQ(readFile(odom), "a good earlier recording\n");
  EXPECT_TRUE(exists(odom + ".partial"));
}

// A FIFO is written straight through (a reader sees the log as it is written) and stays a
// FIFO; "-" puts one output alone on standard output, the summary going to standard error.
TEST(DbwsimOutputs, FifoAndStandardOutputAreWrittenStraightThrough) {
  TmpDir dir;
  const std::string fifo = dir.file("rx.fifo");
  // The FIFO must stay a FIFO after the run, without being replaced by a regular file or left as
  // .partial.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string streamed;
  // Reading a FIFO blocks until a writer opens it and ends when the writer closes it, so the
  // reader runs on its own thread.
  std::thread reader([&] { streamed = readFile(fifo); });
  const std::string err = dir.file("stderr.txt");
  const std::string log = dir.write("in.log", kLog);
  // Standard error goes to a file, so out.output holds standard output only, where the tx log is
  // written because of "-".
  const Outcome out = runDbwsim("run mkz --duration 0.2 --no-progress --record-rx " + fifo +
                                    " --replay " + log + " --record-tx -",
                                "2>" + err);
  reader.join();
  EXPECT_EQ(out.status, 0) << out.output << readFile(err);
  struct stat st;
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(exists(fifo + ".partial"));
  EXPECT_NE(streamed.find(" can0 "), std::string::npos);
  // Standard output holds the two replayed frames only; the summary went to standard error.
  EXPECT_EQ(out.output,
            "(0.000000) can0 060#0000000000000000\n(0.050000) can0 060#0000000000000000\n");
  const std::string summary = readFile(err);
  EXPECT_NE(summary.find("world mkz"), std::string::npos) << summary;
  EXPECT_NE(summary.find("wrote - (written straight through"), std::string::npos) << summary;
}

// `decode -` prints each line as it arrives: each decoded line is read before the next
// log line is written.
TEST(DbwsimDecode, FollowsStandardInputLineByLine) {
  // One pipe feeds the child's standard input and one carries its standard output back.
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child takes the read end of to_child as stdin and the write end of from_child as stdout.
  // It closes its copies of the other ends so the pipes reach EOF once the parent closes its side.
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::close(to_child[1]);
    ::close(from_child[0]);
    ::execl(DBWSIM_EXECUTABLE, DBWSIM_EXECUTABLE, "decode", "-", "--platform", "ford_cd4",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  // Reads one byte at a time, waiting at most 20 s for each. It returns false on a timeout, an
  // error or EOF, so a child that buffers its output fails the assertion instead of hanging the
  // test.
  const auto readLine = [&](std::string& line) {
    line.clear();
    for (char c;;) {
      pollfd p{from_child[0], POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0 || ::read(from_child[0], &c, 1) != 1) return false;
      if (c == '\n') return true;
      line += c;
    }
  };
  // Each frame is written only after the previous frame's decoded line has been read, so a decoder
  // that waits for EOF would time out.
  const char* const frames[] = {"(1.000000) can0 066#04\n", "(1.020000) can0 067#4400\n",
                                "(1.040000) can0 064#2C01016400000000\n"};
  // Each decoded line must contain the message name at the same index.
  const char* const names[] = {"GearCmd", "GearReport", "SteeringCmd"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(::write(to_child[1], frames[i], std::strlen(frames[i])),
              static_cast<ssize_t>(std::strlen(frames[i])));
    std::string line;
    ASSERT_TRUE(readLine(line)) << "no decoded line for " << frames[i];
    EXPECT_NE(line.find(names[i]), std::string::npos) << line;
  }
  ::close(to_child[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(from_child[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The shell commands of a markdown file's ```sh blocks, continuation lines joined; only the
// part from the line starting with `from` to the one starting with `to`, when given.
std::vector<std::string> shellCommands(const std::string& path, const std::string& from = "",
                                       const std::string& to = "") {
  std::istringstream in(readFile(path));
  std::vector<std::string> out;
  // With no from marker, the whole file is taken. The from line itself belongs to the part; the to
  // line does not.
  bool in_part = from.empty(), in_block = false;
  std::string command;
  for (std::string line; std::getline(in, line);) {
    // from is checked before to, so a line matching both ends the part.
    if (!from.empty() && line.rfind(from, 0) == 0) in_part = true;
    if (!to.empty() && line.rfind(to, 0) == 0) in_part = false;
    if (!in_part) continue;
    if (line.rfind("```", 0) == 0) {
      // A fence opens a block only when it is exactly ```sh and closes any open block. "```bash"
      // opens nothing, and a plain "```" closes a sh block.
      in_block = !in_block && line == "```sh";
      continue;
    }
    if (!in_block) continue;
    command += line;
    // A trailing backslash is dropped and the next line is appended directly. "a \" followed by "
    // b" becomes "a   b".
    if (!command.empty() && command.back() == '\\') {
      command.pop_back();
      continue;
    }
    // Leading spaces are removed from the joined command. Empty lines and lines starting with #
    // are dropped.
    const size_t start = command.find_first_not_of(' ');
    if (start != std::string::npos && command[start] != '#') out.push_back(command.substr(start));
    command.clear();
  }
  return out;
}

// The search resumes after the inserted text, so a replacement containing the pattern, such as
// "dbwsim" into "/x/dbwsim", cannot loop forever.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Every dbwsim command of docs/cli.md and of the README's embedded-host section works as
// written, from the top of a scratch copy of the source tree. Any other command must be
// marked as not run here.
TEST(DbwsimDocs, EveryCommandRunsAsWritten) {
  const std::string src = DBWSIM_SOURCE_DIR;
  std::vector<std::string> commands =
      shellCommands(src + "/README.md", "**Embedded host (default).**", "## Build options");
  ASSERT_FALSE(commands.empty());
  for (const std::string& c : shellCommands(src + "/docs/cli.md")) commands.push_back(c);
  TmpDir dir;
  // Links to the source folders let relative paths in the commands, such as
  // examples/replay_mkz.log, resolve from the scratch folder.
  for (const char* folder : {"worlds", "examples", "models"})
    std::filesystem::create_directory_symlink(src + "/" + folder, dir.file(folder));
  const std::string exe = DBWSIM_EXECUTABLE;
  int run = 0;
  for (std::string c : commands) {
    if (c.find("# not run by the docs test") != std::string::npos) continue;
    // Only commands starting with dbwsim, build/bin/dbwsim or mkdir are run. Any other command
    // must carry the not-run marker.
    const bool ours = c.rfind("dbwsim", 0) == 0 || c.rfind("build/bin/dbwsim", 0) == 0 ||
                      c.rfind("mkdir ", 0) == 0;
    EXPECT_TRUE(ours) << "neither a dbwsim command nor marked as not run: " << c;
    if (!ours) continue;
    // The order matters. build/bin/dbwsim is first reduced to dbwsim, and the leading "dbwsim" (6
    // characters) is then swapped for the built executable.
    replaceAll(c, "build/bin/dbwsim", "dbwsim");
    if (c.rfind("dbwsim", 0) == 0) c = exe + c.substr(6);
    replaceAll(c, "| dbwsim ", "| " + exe + " ");
    // The full platform placeholder with [options] is replaced before the generic " [options]".
    // Otherwise "dbc --platform ... [options]" would get --duration 0.1 appended.
    replaceAll(c, "dbc --platform ford_cd4|ford_p5|fca_wk2|fca_ru [options]",
               "dbc --platform ford_cd4");
    replaceAll(c, " [options]", " --duration 0.1");
    replaceAll(c, "WORLD", "mkz");
    replaceAll(c, "FILE.log", "examples/replay_mkz.log");
    replaceAll(c, "ford_cd4|ford_p5|fca_wk2|fca_ru", "ford_cd4");
    // Each command runs from the scratch folder through the shell, so pipes and && in it work.
    const Outcome out = runShell("cd " + dir.path() + " && " + c + " 2>&1");
    EXPECT_EQ(out.status, 0) << c << "\n" << out.output.substr(0, 2000);
    ++run;
  }
  // At least eight commands must have actually run, not merely been skipped.
  EXPECT_GE(run, 8);
}

}  // namespace

// A WK2 car (the test vehicle in tests/sim/wk2.world) driven by a replayed 50 Hz log in the
// WK2 dialect: a 3 m/s² brake request holds it while it leaves PARK (the brake-on-off rule
// of the deceleration form), throttle moves it, a 4 m/s² request stops it.
TEST(DbwsimWK2, TestVehicleDrivesAsCommandedInItsDialect) {
  TmpDir dir;
  std::string log;
  // 96 bytes holds the stamp with six decimals, the interface and a 19-character frame.
  char line[96];
  // 450 ticks at 0.02 s cover 9 s, matching --duration 9.
  for (int tick = 0; tick < 450; ++tick) {
    const double t = tick * 0.02;
    const auto add = [&](const char* frame) {
      std::snprintf(line, sizeof line, "(%.6f) can0 %s\n", t, frame);
      log += line;
    };
    if (t < 1.0)
      add("060#B80B600100000000");  // brake, type 6: 3000 x 0.001 m/s²
    else if (t < 4.0)
      add("062#CD4C200100000000");  // throttle, type 2: 0.3
    else
      add("060#A00F600100000000");                         // brake, type 6: 4 m/s²
    // DRIVE frames are sent only from 0.2 s to 0.8 s, while the brake frames are holding the car.
    if (t >= 0.2 && t < 0.8) add("066#0400000000000000");  // DRIVE
  }
  const std::string in = dir.write("wk2.log", log);
  const std::string rx = dir.path() + "/rx.log";
  const Outcome out = runDbwsim(std::string("run ") + DBWSIM_SOURCE_DIR +
                                "/tests/sim/wk2.world --no-progress --duration 9 --replay " + in +
                                " --record-rx " + rx);
  ASSERT_EQ(out.status, 0) << out.output;

  // Reads back what the vehicle sent, to check the gear report and the wheel speed.
  std::ifstream f(rx);
  bool drive = false;
  int max_wheel = 0, last_wheel = -1;
  std::string l;
  while (std::getline(f, l)) {
    const size_t hash = l.find('#');
    if (hash == std::string::npos) continue;
    // The identifier is taken as the three characters just before '#'.
    const std::string id = l.substr(hash - 3, 3);
    // byte(i) parses the i-th data byte from its two hex digits after the '#'.
    const auto byte = [&](int i) { return std::stoi(l.substr(hash + 1 + 2 * i, 2), nullptr, 16); };
    // Only the low three bits of the first data byte of the 067 frames are compared with 4.
    if (id == "067" && (byte(0) & 7) == 4) drive = true;
    if (id == "06A") {  // front-left wheel, 0.01 rad/s per count
      // The first two bytes form a little-endian 16-bit value. The int16_t cast keeps negative
      // speeds negative, and 300 counts mean 3 rad/s.
      last_wheel = static_cast<int16_t>(byte(0) | (byte(1) << 8));
      max_wheel = std::max(max_wheel, last_wheel);
    }
  }
  EXPECT_TRUE(drive) << "the gear report never showed DRIVE";
  EXPECT_GT(max_wheel, 300) << "the throttle did not move the car";
  // last_wheel stays -1 if no 06A frame was recorded, so a missing report fails here too.
  EXPECT_EQ(last_wheel, 0) << "the brake did not stop the car";
}
