// The templates of `dbwsim test` with the real executable: a forked case that dies or is
// killed fails alone, the template goes on forking, a world that cannot load hands its cases
// back, and the pool leaves no process behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "../sim_io/tmpdir.hh"
#include "case_fork.hh"

namespace {

namespace fs = std::filesystem;
using dbwsim::testing::TemplatePool;

std::string world(const char* name) {
  return std::string(DBWSIM_SOURCE_DIR) + "/worlds/" + name + ".world";
}

std::vector<std::string> runArgs(const std::string& w, const std::string& physics, double duration,
                                 const std::string& odom) {
  std::vector<std::string> args = {
      "run", w, "--no-progress", "--physics", physics, "--duration", std::to_string(duration)};
  if (!odom.empty()) {
    args.push_back("--odom");
    args.push_back(odom);
  }
  return args;
}

// Polls a ticket until it reaches a state other than the ones given, or 60 s pass.
TemplatePool::State waitBeyond(TemplatePool& pool, long ticket,
                               std::initializer_list<TemplatePool::State> states) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const TemplatePool::State s = pool.poll(ticket);
    bool in = false;
    for (TemplatePool::State x : states) in = in || x == s;
    if (!in || std::chrono::steady_clock::now() > until) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool alive(pid_t pid) {
  return ::kill(pid, 0) == 0;
}

TEST(CaseFork, ACaseThatDiesFailsAloneAndTheTemplateForksOn) {
  TmpDir s;
  pid_t long_pid = -1;
  {
    TemplatePool pool(DBWSIM_EXECUTABLE, s.path());
    const TemplatePool::Key key{world("mkz"), "fast", false};
    // A case that would run for a long time dies abruptly (as when the system kills it).
    const long crashed = pool.start(key, runArgs(key.world, "fast", 1e6, ""), s.file("a.out"));
    ASSERT_GT(crashed, 0);
    ASSERT_EQ(waitBeyond(pool, crashed, {TemplatePool::State::kWaiting}),
              TemplatePool::State::kRunning);
    ASSERT_EQ(::kill(pool.pid(crashed), SIGKILL), 0);
    ASSERT_EQ(waitBeyond(pool, crashed, {TemplatePool::State::kRunning}),
              TemplatePool::State::kEnded);
    EXPECT_TRUE(WIFSIGNALED(pool.status(crashed)));
    EXPECT_EQ(WTERMSIG(pool.status(crashed)), SIGKILL);
    pool.release(crashed);

    // The next case of the same template runs and records as `dbwsim run` would.
    const long fine =
        pool.start(key, runArgs(key.world, "fast", 0.5, s.file("odom.csv")), s.file("b.out"));
    ASSERT_GT(fine, 0);
    ASSERT_EQ(
        waitBeyond(pool, fine, {TemplatePool::State::kWaiting, TemplatePool::State::kRunning}),
        TemplatePool::State::kEnded);
    EXPECT_TRUE(WIFEXITED(pool.status(fine)) && WEXITSTATUS(pool.status(fine)) == 0)
        << readFile(s.file("b.out"));
    EXPECT_NE(readFile(s.file("b.out")).find("0.500 s simulated"), std::string::npos)
        << readFile(s.file("b.out"));
    EXPECT_TRUE(fs::exists(s.file("odom.csv")));

    // A hung case killed by the runner is reaped by its template and reported ended.
    const long hung = pool.start(key, runArgs(key.world, "fast", 1e6, ""), s.file("c.out"));
    ASSERT_EQ(waitBeyond(pool, hung, {TemplatePool::State::kWaiting}),
              TemplatePool::State::kRunning);
    long_pid = pool.pid(hung);
    const long other = pool.start(key, runArgs(key.world, "fast", 1e6, ""), s.file("d.out"));
    ASSERT_EQ(waitBeyond(pool, other, {TemplatePool::State::kWaiting}),
              TemplatePool::State::kRunning);
    long_pid = pool.pid(other);
    pool.kill(hung);
    // `other` is still running when the pool ends: the pool kills it.
  }
  // Nothing is left: the template has reaped it and is gone itself.
  ASSERT_GT(long_pid, 0);
  EXPECT_FALSE(alive(long_pid));
}

TEST(CaseFork, AWorldThatCannotLoadHandsItsCasesBack) {
  TmpDir s;
  const std::string broken = s.file("broken.world");
  std::ofstream(broken) << "<sdf version='1.6'><world name='w'><model name='m'>";
  TemplatePool pool(DBWSIM_EXECUTABLE, s.path());
  const TemplatePool::Key key{broken, "ode", false};
  const long ticket = pool.start(key, runArgs(broken, "ode", 1, ""), s.file("a.out"));
  ASSERT_GT(ticket, 0);
  EXPECT_EQ(waitBeyond(pool, ticket, {TemplatePool::State::kWaiting}), TemplatePool::State::kLost);
  pool.release(ticket);
  // The key is known to fail now: the caller starts its cases itself.
  EXPECT_EQ(pool.start(key, runArgs(broken, "ode", 1, ""), s.file("b.out")), 0);
}

}  // namespace
