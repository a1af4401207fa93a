// Throughput and latency of the live CAN server on loopback.
//
//   client -> vehicle   one client writes send commands as fast as it can; the simulation
//                       side lets them in before each step and a subscriber on the
//                       vehicle's can_tx counts them (frames/s)
//   vehicle -> clients  a test publisher on a vehicle's can_rx, 1 and 4 reading clients,
//                       paced so that no client queue overflows (frames/s per client)
//   latency             the MKZ world in real time; a client sends a frame every 2-4 ms;
//                       time from its send() to the delivery on the vehicle's can_tx, where
//                       the plugin receives it (median, 99th percentile, max)
//   step rate           the MKZ world as fast as it runs (not paced), without the server,
//                       with it and no client, with one well-behaved client, and with
//                       hostile clients besides: garbage, connection churn, stalled readers,
//                       a flood of valid frames. Steps per second, the median of rounds
//                       taken in turn, so that a busy machine's drift hits each alike.
//
//   net_bench [throughput] [latency] [steps]   the sections to run (all by default);
//                       docs/live-can.md has the figures

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <can_msgs/msg/frame.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dbwsim_compat/host.hh>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <rclcpp/rclcpp.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/simulation.hh"
#include "socketcand_server.hh"

namespace {

using Clock = std::chrono::steady_clock;
using dbwsim::net::SocketcandServer;

int connectTo(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) std::perror("connect");
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

void sendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    const ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// Reads until `count` bytes of the handshake answers arrived.
void handshake(int fd, const std::string& channel) {
  std::string got;
  char buf[256];
  sendAll(fd, "< open " + channel + " >< rawmode >");
  while (got.size() < std::string("< hi >< ok >< ok >").size()) {
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) return;
    got.append(buf, static_cast<size_t>(n));
  }
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double clientToVehicle(size_t frames) {
  dbwsim::net::ServerOptions opt;
  opt.port = 0;
  SocketcandServer server(opt, {{"bench", "/bench"}});
  auto node = std::make_shared<rclcpp::Node>("bench_tx");
  std::atomic<size_t> got{0};
  auto sub = node->create_subscription<can_msgs::msg::Frame>(
      "/bench/can_bus_dbw/can_tx", rclcpp::QoS(100000),
      [&got](const can_msgs::msg::Frame&) { got.fetch_add(1, std::memory_order_relaxed); });
  const int fd = connectTo(server.port());
  handshake(fd, "bench");
  std::string batch;
  for (int i = 0; i < 1000; ++i) batch += "< send 7F0 8 1 2 3 4 5 6 7 8 >";
  const auto start = Clock::now();
  std::thread writer([&] {
    for (size_t sent = 0; sent < frames; sent += 1000) sendAll(fd, batch);
  });
  gazebo::common::Time t;
  while (got.load() < frames) {
    server.beforeStep(t);
    dbwsim_compat::flushExecutor();
    t += gazebo::common::Time(0, 1000000);
  }
  const double rate = static_cast<double>(frames) / seconds(Clock::now() - start);
  writer.join();
  ::close(fd);
  return rate;
}

double vehicleToClients(size_t frames, int clients) {
  dbwsim::net::ServerOptions opt;
  opt.port = 0;
  SocketcandServer server(opt, {{"bench", "/bench"}});
  auto node = std::make_shared<rclcpp::Node>("bench_rx");
  auto pub = node->create_publisher<can_msgs::msg::Frame>("/bench/can_bus_dbw/can_rx", 1000);
  std::vector<std::atomic<size_t>> got(static_cast<size_t>(clients));
  std::vector<std::thread> readers;
  std::atomic<bool> stop{false};
  for (int c = 0; c < clients; ++c) {
    const int fd = connectTo(server.port());
    handshake(fd, "bench");
    readers.emplace_back([fd, c, &got, &stop] {
      char buf[65536];
      while (!stop.load()) {
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        got[static_cast<size_t>(c)].fetch_add(static_cast<size_t>(std::count(buf, buf + n, '\n')),
                                              std::memory_order_relaxed);
      }
      ::close(fd);
    });
  }
  std::this_thread::sleep_for(opt.stream_delay + std::chrono::milliseconds(20));
  can_msgs::msg::Frame f;
  f.id = 0x123;
  f.dlc = 8;
  f.data = {1, 2, 3, 4, 5, 6, 7, 8};
  const auto slowest = [&] {
    size_t m = SIZE_MAX;
    for (auto& g : got) m = std::min(m, g.load());
    return m;
  };
  const auto start = Clock::now();
  size_t published = 0;
  while (published < frames) {
    if (published - slowest() > 1000) {  // keep every client queue below its bound
      std::this_thread::yield();
      continue;
    }
    for (int i = 0; i < 500; ++i) pub->publish(f);
    published += 500;
  }
  while (slowest() < frames) std::this_thread::yield();
  const double rate = static_cast<double>(frames) / seconds(Clock::now() - start);
  uint64_t dropped = server.stats().dropped;
  server.stop();
  stop = true;
  for (auto& r : readers) r.join();
  if (dropped) std::printf("  (%llu dropped)\n", static_cast<unsigned long long>(dropped));
  return rate;
}

void latency(double run_seconds) {
  const auto paths = dbwsim::host::SearchPaths::fromEnvironment();
  auto sim = dbwsim::host::Simulation::load(dbwsim::host::resolveWorldPath("mkz", paths), paths);
  dbwsim::net::ServerOptions opt;
  opt.port = 0;
  const auto& v = sim->vehicles().at(0);
  SocketcandServer server(opt, {{v.channel, v.ns}});
  dbwsim::host::RunHooks hooks;
  hooks.before_step.push_back(
      [&server](const gazebo::common::Time& t) { return server.beforeStep(t); });

  constexpr size_t kMax = 10000;
  std::vector<Clock::time_point> sent(kMax), delivered(kMax);
  std::vector<char> seen(kMax, 0);
  auto node = std::make_shared<rclcpp::Node>("bench_latency");
  auto sub = node->create_subscription<can_msgs::msg::Frame>(
      "/can_bus_dbw/can_tx", rclcpp::QoS(1000), [&](const can_msgs::msg::Frame& f) {
        if (f.id != 0x7F0) return;
        const size_t seq = f.data[0] | f.data[1] << 8;
        if (seq < kMax) {
          delivered[seq] = Clock::now();
          seen[seq] = 1;
        }
      });
  const int fd = connectTo(server.port());
  handshake(fd, v.channel);
  std::atomic<bool> done{false};
  size_t count = 0;
  std::thread client([&] {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> gap_us(2000, 4000);
    while (!done.load() && count < kMax) {
      std::this_thread::sleep_for(std::chrono::microseconds(gap_us(rng)));
      char cmd[64];
      std::snprintf(cmd, sizeof(cmd), "< send 7F0 2 %x %x >", static_cast<unsigned>(count & 0xFF),
                    static_cast<unsigned>(count >> 8));
      sent[count] = Clock::now();
      sendAll(fd, cmd);
      ++count;
    }
  });
  dbwsim::host::RunOptions run;
  run.duration = run_seconds;
  run.realtime = true;
  sim->run(run, hooks);
  done = true;
  client.join();
  dbwsim_compat::flushExecutor();
  std::vector<double> ms;
  for (size_t i = 0; i < count; ++i)
    if (seen[i]) ms.push_back(seconds(delivered[i] - sent[i]) * 1e3);
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  std::printf(
      "latency, real time, step %.1f ms: %zu frames, median %.3f ms, p99 %.3f ms, max %.3f ms\n",
      sim->stepSize() * 1e3, ms.size(), ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back());
  ::close(fd);
  server.stop();
}

// --- Step rate under hostile traffic ----------------------------------------------------

// Client threads that run until stop is set.
class Clients {
 public:
  ~Clients() { stop(); }
  void add(std::function<void(const std::atomic<bool>& stop)> body) {
    threads_.emplace_back([this, body] { body(stop_); });
  }
  void stop() {
    stop_ = true;
    for (auto& t : threads_) t.join();
    threads_.clear();
    stop_ = false;
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Hangs up with a reset, which also discards what the server has not read yet.
void resetClose(int fd) {
  const linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  ::close(fd);
}

void sendTimeout(int fd, int ms) {
  const timeval tv{0, ms * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

// Opens the channel in raw mode, reads every frame, sends brake and throttle commands at
// 50 Hz of wall time: a live driver.
void goodClient(uint16_t port, const std::string& channel, const std::atomic<bool>& stop) {
  const int fd = connectTo(port);
  sendTimeout(fd, 20);
  handshake(fd, channel);
  char buf[65536];
  auto next = Clock::now();
  while (!stop.load()) {
    if (Clock::now() >= next) {
      sendAll(fd, "< send 060 8 0 80 20 1 0 0 0 0 >< send 062 8 0 0 20 1 0 0 0 0 >");
      next += std::chrono::milliseconds(20);
    }
    ::recv(fd, buf, sizeof(buf), 0);  // at most 20 ms
  }
  ::close(fd);
}

// Random bytes with '<' and '>' among them: answered with errors, then disconnected;
// connects again at once.
void garbageClient(uint16_t port, const std::atomic<bool>& stop) {
  std::mt19937 rng(7);
  std::string junk(4096, ' ');
  while (!stop.load()) {
    const int fd = connectTo(port);
    sendTimeout(fd, 20);
    while (!stop.load()) {
      for (auto& c : junk) {
        const unsigned r = rng();
        c = r % 16 == 0 ? '<' : r % 16 == 1 ? '>' : static_cast<char>(r >> 8);
      }
      if (::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL) <= 0) break;
    }
    resetClose(fd);
  }
}

// Connects and hangs up with a reset, as fast as it can.
void churnClient(uint16_t port, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    resetClose(connectTo(port));
  }
}

// Opens the channel in raw mode with a small receive buffer and never reads again.
void stalledClient(uint16_t port, const std::string& channel, const std::atomic<bool>& stop) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int rcvbuf = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  sendAll(fd, "< open " + channel + " >< rawmode >");
  while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::close(fd);
}

// Valid frames (an id the vehicle ignores) as fast as the server takes them.
void floodClient(uint16_t port, const std::string& channel, const std::atomic<bool>& stop) {
  const int fd = connectTo(port);
  sendTimeout(fd, 20);
  handshake(fd, channel);
  std::string batch;
  for (int i = 0; i < 200; ++i) batch += "< send 7F0 8 1 2 3 4 5 6 7 8 >";
  char buf[65536];
  while (!stop.load()) {
    ::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL);
    ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
  }
  resetClose(fd);
}

// Thread ids of this process.
std::vector<int> threadIds() {
  std::vector<int> ids;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ids.push_back(std::atoi(e->d_name));
    ::closedir(d);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// CPU seconds a thread of this process used (user and system, in clock ticks).
double threadCpu(int tid) {
  std::FILE* f = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/stat").c_str(), "r");
  if (!f) return 0.0;
  char buf[1024];
  const size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  const char* p = std::strrchr(buf, ')');  // the name may hold spaces
  unsigned long utime = 0, stime = 0;
  if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                        &stime) != 2)
    return 0.0;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double threadCpuNow() {
  timespec ts;
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void stepRate(double sim_seconds, int rounds) {
  const auto paths = dbwsim::host::SearchPaths::fromEnvironment();
  auto sim = dbwsim::host::Simulation::load(dbwsim::host::resolveWorldPath("mkz", paths), paths);
  const std::string channel = sim->vehicles().at(0).channel;
  dbwsim::host::RunHooks none, hooks;
  dbwsim::net::ServerOptions opt;
  opt.port = 0;
  const std::vector<int> tids_before = threadIds();
  SocketcandServer server(opt, {{channel, sim->vehicles().at(0).ns}});
  std::vector<int> server_tids;  // the network thread
  for (int t : threadIds())
    if (!std::binary_search(tids_before.begin(), tids_before.end(), t)) server_tids.push_back(t);
  const auto serverCpu = [&] {
    double s = 0.0;
    for (int t : server_tids) s += threadCpu(t);
    return s;
  };
  hooks.before_step.push_back(
      [&server](const gazebo::common::Time& t) { return server.beforeStep(t); });
  const uint16_t port = server.port();

  struct Case {
    const char* name;
    bool server;
    std::function<void(Clients&)> start;
  };
  const auto good = [&](Clients& c) {
    c.add([&](const std::atomic<bool>& s) { goodClient(port, channel, s); });
  };
  const auto garbage = [&](Clients& c) {
    c.add([&](const std::atomic<bool>& s) { garbageClient(port, s); });
  };
  const auto churn = [&](Clients& c) {
    c.add([&](const std::atomic<bool>& s) { churnClient(port, s); });
  };
  const auto stalled = [&](Clients& c) {
    for (int i = 0; i < 4; ++i)
      c.add([&](const std::atomic<bool>& s) { stalledClient(port, channel, s); });
  };
  const auto flood = [&](Clients& c) {
    c.add([&](const std::atomic<bool>& s) { floodClient(port, channel, s); });
  };
  const std::vector<Case> cases = {
      {"no server", false, [](Clients&) {}},
      {"server, no client", true, [](Clients&) {}},
      {"1 good client", true, good},
      {"good + garbage (reconnecting)", true,
       [&](Clients& c) {
         good(c);
         garbage(c);
       }},
      {"good + connection churn", true,
       [&](Clients& c) {
         good(c);
         churn(c);
       }},
      {"good + 4 stalled readers", true,
       [&](Clients& c) {
         good(c);
         stalled(c);
       }},
      {"good + flood of valid frames", true,
       [&](Clients& c) {
         good(c);
         flood(c);
       }},
      {"good + all of the above", true,
       [&](Clients& c) {
         good(c);
         garbage(c);
         churn(c);
         stalled(c);
         flood(c);
       }},
  };

  dbwsim::host::RunOptions run;
  run.duration = sim_seconds;
  const size_t n = cases.size();
  std::vector<std::vector<double>> rates(n), step_cpu_us(n), server_load(n);
  std::vector<uint64_t> accepted(n), disconnected(n), dropped(n), frames_in(n);
  gazebo::common::Time drain_t;
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < n; ++i) {
      Clients clients;
      cases[i].start(clients);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));  // under way
      const auto before = server.stats();
      const double cpu0 = threadCpuNow(), server0 = serverCpu();
      const auto result = sim->run(run, cases[i].server ? hooks : none);
      const double cpu1 = threadCpuNow(), server1 = serverCpu();
      const auto after = server.stats();
      clients.stop();
      const double steps = static_cast<double>(result.steps);
      rates[i].push_back(steps / result.wall_time);
      step_cpu_us[i].push_back((cpu1 - cpu0) / steps * 1e6);
      server_load[i].push_back(100.0 * (server1 - server0) / result.wall_time);
      accepted[i] += after.accepted - before.accepted;
      disconnected[i] += after.disconnected - before.disconnected;
      dropped[i] += after.dropped - before.dropped;
      frames_in[i] += after.frames_in - before.frames_in;
      // Let the server reap the clients and take in what they left, so that nothing of
      // this case spills into the next one.
      for (int quiet = 0; quiet < 5;) {
        const auto s0 = server.stats();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        while (server.beforeStep(drain_t)) dbwsim_compat::flushExecutor();
        const auto s1 = server.stats();
        quiet = s1.accepted == s0.accepted && s1.frames_in == s0.frames_in ? quiet + 1 : 0;
      }
    }
  }
  std::printf("step rate, MKZ world, not paced, %.0f ms step, %d rounds of %.1f s simulated\n",
              sim->stepSize() * 1e3, rounds, sim_seconds);
  std::printf(
      "(medians of the rounds, and the best round; us/step: CPU time of the simulation thread\n"
      "per step; server: CPU time of its network thread over the run's wall time)\n");
  std::printf("  %-30s %8s %7s %8s %9s %7s %9s %8s %8s %9s\n", "clients", "steps/s", "vs none",
              "best", "us/step", "server", "accepted", "disconn", "dropped", "frames in");
  const double base = median(rates[0]);
  for (size_t i = 0; i < n; ++i) {
    const double best = *std::max_element(rates[i].begin(), rates[i].end());
    std::printf(
        "  %-30s %8.0f %6.0f%% %8.0f %9.1f %6.0f%% %9llu %8llu %8llu %9llu\n", cases[i].name,
        median(rates[i]), 100.0 * median(rates[i]) / base, best, median(step_cpu_us[i]),
        median(server_load[i]), static_cast<unsigned long long>(accepted[i]),
        static_cast<unsigned long long>(disconnected[i]),
        static_cast<unsigned long long>(dropped[i]), static_cast<unsigned long long>(frames_in[i]));
  }
  server.stop();
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, bool> run = {
      {"throughput", argc < 2}, {"latency", argc < 2}, {"steps", argc < 2}};
  for (int i = 1; i < argc; ++i) {
    if (!run.count(argv[i])) {
      std::fprintf(stderr, "usage: net_bench [throughput] [latency] [steps]\n");
      return 2;
    }
    run[argv[i]] = true;
  }
  if (run["throughput"]) {
    std::printf("client -> vehicle: %.0f frames/s\n", clientToVehicle(500000));
    std::printf("vehicle -> 1 client: %.0f frames/s\n", vehicleToClients(500000, 1));
    std::printf("vehicle -> 4 clients: %.0f frames/s each\n", vehicleToClients(200000, 4));
  }
  if (run["latency"]) latency(5.0);
  if (run["steps"]) stepRate(1.0, 10);
  return 0;
}
