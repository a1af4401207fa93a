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
//
//   net_bench           prints one table (docs/live-can.md has the figures)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <can_msgs/msg/frame.hpp>
#include <chrono>
#include <cstdio>
#include <dbwsim_compat/host.hh>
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
        got[static_cast<size_t>(c)].fetch_add(
            static_cast<size_t>(std::count(buf, buf + n, '\n')), std::memory_order_relaxed);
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
  std::printf("latency, real time, step %.1f ms: %zu frames, median %.3f ms, p99 %.3f ms, max %.3f ms\n",
              sim->stepSize() * 1e3, ms.size(), ms[ms.size() / 2], ms[ms.size() * 99 / 100],
              ms.back());
  ::close(fd);
  server.stop();
}

}  // namespace

int main() {
  std::printf("client -> vehicle: %.0f frames/s\n", clientToVehicle(500000));
  std::printf("vehicle -> 1 client: %.0f frames/s\n", vehicleToClients(500000, 1));
  std::printf("vehicle -> 4 clients: %.0f frames/s each\n", vehicleToClients(200000, 4));
  latency(5.0);
  return 0;
}
