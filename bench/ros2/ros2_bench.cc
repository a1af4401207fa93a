// Throughput and latency of the ROS 2 bridge against the Fast DDS test peer (a separate
// process), on loopback, on DDS domain 90 (figures in docs/ros2.md).
//
//   ros2_bench [in] [latency] [out] [--peer PATH]
//
// in       the peer writes 200,000 frames on rt/can_bus_dbw/can_tx as fast as it can; frames/s
//          as they reach the vehicle's can_tx topic (first to last), stepping at 1 kHz paced
//          to the wall clock.
// latency  the peer writes 5,000 frames at 1,000/s, each carrying its CLOCK_MONOTONIC write
//          time; the delay to the vehicle's can_tx subscription (what the plugin's recvCan
//          sees), median and 99th percentile, real-time stepping.
// out      200,000 frames published on the vehicle's can_rx here, as fast as the bridge
//          writes them (at most 2,000 queued); frames/s as the peer receives them (first to
//          last).
//
// The bridge runs in this process with one vehicle in the root namespace and no world: what
// is measured is the bridge and DDS, not the physics.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <rclcpp/rclcpp.hpp>
#include <string>
#include <thread>
#include <vector>

#include <can_msgs/msg/frame.hpp>

#include "dbwsim_compat/host.hh"
#include "ros2/bridge.hh"

extern char** environ;

namespace {

constexpr uint32_t kDomain = 90;
std::string g_peer = DBWSIM_ROS2_PEER;

int64_t monotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Runs the peer with its output to a pipe; returns its pid and the read end.
pid_t spawnPeer(const std::vector<std::string>& args, FILE** out) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<std::string> all = {g_peer};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, g_peer.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  *out = fdopen(fds[0], "r");
  return pid;
}

std::string readAll(FILE* f) {
  std::string s;
  char buf[512];
  while (fgets(buf, sizeof buf, f) != nullptr) s += buf;
  fclose(f);
  return s;
}

int waitPeer(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Intake {
  std::mutex mu;
  std::vector<int64_t> latency_ns;
  size_t count = 0;
  int64_t first = 0, last = 0;
};

// Steps at 1 kHz of simulated time, paced to the wall clock, until `done`.
void stepLoop(dbwsim::ros2::Ros2Bridge& bridge, const std::atomic<bool>& done) {
  const auto start = std::chrono::steady_clock::now();
  for (int64_t step = 0; !done.load(); ++step) {
    gazebo::common::Time t(static_cast<int32_t>(step / 1000),
                           static_cast<int32_t>((step % 1000) * 1000000));
    if (bridge.beforeStep(t)) dbwsim_compat::flushExecutor();
    std::this_thread::sleep_until(start + std::chrono::milliseconds(step + 1));
  }
}

void benchIn(long count, double rate, bool latency) {
  dbwsim::ros2::BridgeOptions opt;
  opt.domain = kDomain;
  dbwsim::ros2::Ros2Bridge bridge(opt, {{"bench", "/", false}});
  auto node = std::make_shared<rclcpp::Node>("bench");
  Intake in;
  in.latency_ns.reserve(static_cast<size_t>(count));
  auto sub = node->create_subscription<can_msgs::msg::Frame>(
      "/can_bus_dbw/can_tx", rclcpp::QoS(1000), [&in](const can_msgs::msg::Frame& f) {
        const int64_t now = monotonicNs();
        int64_t sent;
        std::memcpy(&sent, f.data.data(), 8);
        std::lock_guard<std::mutex> lock(in.mu);
        if (in.count == 0) in.first = now;
        in.last = now;
        ++in.count;
        in.latency_ns.push_back(now - sent);
      });
  std::atomic<bool> done{false};
  std::thread stepper([&] { stepLoop(bridge, done); });
  FILE* out = nullptr;
  const pid_t pid = spawnPeer(
      {"source", std::to_string(kDomain), "5", "/", std::to_string(count), std::to_string(rate)},
      &out);
  const std::string text = readAll(out);
  const int rc = waitPeer(pid);
  // Let the last frames through.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard<std::mutex> lock(in.mu);
      if (in.count >= static_cast<size_t>(count)) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  done.store(true);
  stepper.join();
  bridge.stop();
  std::lock_guard<std::mutex> lock(in.mu);
  const dbwsim::ros2::BridgeStats s = bridge.stats();
  std::printf("peer (status %d): %s", rc, text.c_str());
  if (!latency) {
    const double secs = (in.last - in.first) * 1e-9;
    std::printf(
        "in: %zu of %ld frames reached can_tx in %.3f s: %.0f frames/s (intake dropped %llu)\n",
        in.count, count, secs, secs > 0 ? in.count / secs : 0.0,
        static_cast<unsigned long long>(s.intake_dropped));
  } else {
    std::vector<int64_t> l = in.latency_ns;
    std::sort(l.begin(), l.end());
    if (l.empty()) {
      std::printf("latency: no frames\n");
      return;
    }
    auto pct = [&](double p) { return l[std::min(l.size() - 1, size_t(p * l.size()))] * 1e-6; };
    std::printf(
        "latency write->intake over %zu frames at %.0f/s: median %.3f ms, p99 %.3f ms, "
        "max %.3f ms\n",
        l.size(), rate, pct(0.5), pct(0.99), l.back() * 1e-6);
  }
}

void benchOut(long count) {
  dbwsim::ros2::BridgeOptions opt;
  opt.domain = kDomain;
  opt.out_samples = 16384;
  dbwsim::ros2::Ros2Bridge bridge(opt, {{"bench", "/", false}});
  auto node = std::make_shared<rclcpp::Node>("bench_out");
  auto pub = node->create_publisher<can_msgs::msg::Frame>("/can_bus_dbw/can_rx", rclcpp::QoS(1000));
  FILE* out = nullptr;
  const pid_t pid =
      spawnPeer({"sink", std::to_string(kDomain), "5", "/", "60", std::to_string(count)}, &out);
  // Wait for the sink's "ready", then for discovery.
  char line[256];
  if (fgets(line, sizeof line, out) == nullptr) return;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  can_msgs::msg::Frame f;
  f.id = 0x065;
  f.dlc = 8;
  const auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) {
    f.data[0] = static_cast<uint8_t>(i);
    pub->publish(f);
    // Keep the queues from overflowing: wait for the executor to hand the frames to the
    // bridge and for the bridge to write all but 2,000 of them.
    if (i % 500 == 499) {
      dbwsim_compat::flushExecutor();
      for (;;) {
        const auto st = bridge.stats();
        if (static_cast<long>(st.frames_out + st.out_dropped) >= i - 2000) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  }
  dbwsim_compat::flushExecutor();
  const double pub_secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::string text = readAll(out);
  const int rc = waitPeer(pid);
  bridge.stop();
  const dbwsim::ros2::BridgeStats s = bridge.stats();
  std::printf(
      "out: published %ld frames in %.3f s; bridge wrote %llu (dropped %llu); peer (status "
      "%d): %s",
      count, pub_secs, static_cast<unsigned long long>(s.frames_out),
      static_cast<unsigned long long>(s.out_dropped), rc, text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> what;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--peer" && i + 1 < argc)
      g_peer = argv[++i];
    else
      what.push_back(argv[i]);
  }
  if (what.empty()) what = {"in", "latency", "out"};
  signal(SIGPIPE, SIG_IGN);
  for (const auto& w : what) {
    if (w == "in") benchIn(200000, 0, false);
    if (w == "latency") benchIn(5000, 1000, true);
    if (w == "out") benchOut(200000);
  }
  rclcpp::shutdown();
  return 0;
}
