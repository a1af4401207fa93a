// The server under malformed and hostile input while a well-behaved client drives the MKZ:
// that client gets every frame its vehicle published, in order, none dropped; the others are
// answered, refused or disconnected, and counted.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <can_msgs/msg/frame.hpp>
#include <chrono>
#include <dbwsim_compat/host.hh>
#include <mutex>
#include <rclcpp/rclcpp.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/simulation.hh"
#include "socketcand_server.hh"

namespace {

using dbwsim::host::RunHooks;
using dbwsim::host::RunOptions;
using dbwsim::host::SearchPaths;
using dbwsim::host::Simulation;
using dbwsim::net::SocketcandServer;
using Clock = std::chrono::steady_clock;

/// A blocking TCP client with time-outs.
class Conn {
 public:
  explicit Conn(uint16_t port, int rcvbuf = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~Conn() { close(); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  bool connected() const { return connected_; }
  /// Drops the connection with a reset, as a crashing client would (and without the
  /// TIME_WAIT that slows a burst of orderly closes down on loopback).
  void reset() {
    const linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    close();
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool send(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      const ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  /// Reads until `text` has arrived (true) or the peer closed or 5 s passed (false).
  bool readUntil(const std::string& text) {
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (got_.find(text) == std::string::npos) {
      if (!readSome(end)) return false;
    }
    return true;
  }
  /// Reads until the peer closes (true) or 5 s pass (false).
  bool readToEnd() {
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (!eof_) {
      if (!readSome(end)) return eof_;
    }
    return true;
  }
  const std::string& got() const { return got_; }
  int fd() const { return fd_; }

 private:
  bool readSome(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    got_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  std::string got_;
};

// "ID DATA" of a frame, as the good client reads it and as the test records it.
std::string key(uint32_t id, const uint8_t* data, size_t len) {
  char buf[40];
  int n = std::snprintf(buf, sizeof(buf), "%03X ", id);
  for (size_t i = 0; i < len; ++i) n += std::snprintf(buf + n, sizeof(buf) - n, "%02X", data[i]);
  return std::string(buf, static_cast<size_t>(n));
}

/// Reads frame lines on its own thread, as fast as they come.
class GoodClient {
 public:
  explicit GoodClient(uint16_t port) : conn_(port) {
    EXPECT_TRUE(conn_.readUntil("< hi >"));
    conn_.send("< open can0 >");
    EXPECT_TRUE(conn_.readUntil("< hi >< ok >"));
    conn_.send("< rawmode >");
    EXPECT_TRUE(conn_.readUntil("< hi >< ok >< ok >"));
    thread_ = std::thread([this] { run(); });
  }
  ~GoodClient() {
    stop_ = true;
    thread_.join();
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mu_);
    return frames_.size();
  }
  std::vector<std::string> frames() {
    std::lock_guard<std::mutex> lock(mu_);
    return frames_;
  }

 private:
  void run() {
    std::string pending;
    char buf[8192];
    while (!stop_) {
      pollfd p{conn_.fd(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(conn_.fd(), buf, sizeof(buf), 0);
      if (n <= 0) return;
      pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        // "< frame ID SECS.USECS DATA >"
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        char id[16] = "", stamp[32] = "", data[32] = "";
        if (std::sscanf(line.c_str(), "< frame %15s %31s %31s >", id, stamp, data) < 2) continue;
        if (data[0] == '>') data[0] = '\0';
        std::lock_guard<std::mutex> lock(mu_);
        frames_.push_back(std::string(id) + " " + data);
      }
    }
  }
  Conn conn_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> frames_;
  std::thread thread_;
};

TEST(SocketcandHostile, WellBehavedClientUnharmedWhileOthersAreAnsweredRefusedOrDropped) {
  const SearchPaths paths = SearchPaths::fromEnvironment();
  auto sim = Simulation::load(dbwsim::host::resolveWorldPath("mkz", paths), paths);
  ASSERT_TRUE(sim->pluginErrors().empty());
  const auto& v = sim->vehicles().at(0);
  ASSERT_EQ(v.channel, "can0");

  dbwsim::net::ServerOptions opt;
  opt.port = 0;
  SocketcandServer server(opt, {{v.channel, v.ns}});
  RunHooks hooks;
  hooks.before_step.push_back(
      [&server](const gazebo::common::Time& t) { return server.beforeStep(t); });

  // Every frame published on the vehicle's can_rx, by the vehicle or the test publisher.
  auto node = std::make_shared<rclcpp::Node>("hostile_test");
  std::vector<std::string> published;
  auto rx = node->create_subscription<can_msgs::msg::Frame>(
      "/can_bus_dbw/can_rx", rclcpp::QoS(100000), [&published](const can_msgs::msg::Frame& f) {
        published.push_back(key(f.id, f.data.data(), f.dlc));
      });
  auto test_pub = node->create_publisher<can_msgs::msg::Frame>("/can_bus_dbw/can_rx", 1000);
  uint32_t bulk_seq = 0;

  GoodClient good(server.port());

  // A client that never reads, with a small receive buffer so that it fills quickly.
  Conn stalled(server.port(), 4096);
  stalled.send("< open can0 >< rawmode >");

  // Hostile actions, one between each batch of steps.
  const std::string huge(2000, 'a');
  std::vector<std::function<void()>> hostile = {
      [&] {  // garbage: answered, then disconnected after too many errors in a row
        Conn c(server.port());
        std::string junk;
        for (int i = 0; i < 400; ++i) junk += static_cast<char>((i * 73 + 11) % 256);
        junk += "<x><y><z><1><2><3><4><5><6><7><8><9>";
        c.send(junk);
        EXPECT_TRUE(c.readToEnd());
        EXPECT_NE(c.got().find("< error unknown command >"), std::string::npos) << c.got();
        EXPECT_NE(c.got().find("malformed commands in a row"), std::string::npos) << c.got();
      },
      [&] {  // a huge command is answered and skipped; the connection stays
        Conn c(server.port());
        c.send("<" + huge + "> < echo >");
        EXPECT_TRUE(c.readUntil("< echo >")) << c.got();
        EXPECT_NE(c.got().find("< error command too long >"), std::string::npos) << c.got();
      },
      [&] {  // 70 KiB without '>': disconnected
        Conn c(server.port());
        c.send("< send " + std::string(70 * 1024, '1'));
        EXPECT_TRUE(c.readToEnd());
        EXPECT_NE(c.got().find("too many bytes without '>'"), std::string::npos) << c.got();
      },
      [&] {  // each bad command answered, the connection kept
        Conn c(server.port());
        c.send("< send 60 1 0 >< open nosuch >< open can0 >< send xyz 1 0 >"
               "< send 60 9 1 2 3 4 5 6 7 8 9 >< send 60 2 zz 0 >< frobnicate >< open can0 >"
               "< send 7f0 2 1 2 >< echo >");
        EXPECT_TRUE(c.readUntil("< echo >")) << c.got();
        for (const char* e : {"open a channel first", "no such channel", "id is not a CAN id",
                              "more than 8 data bytes", "data byte is not hex", "unknown command",
                              "a channel is open already"}) {
          EXPECT_NE(c.got().find(std::string("< error ") + e), std::string::npos) << e;
        }
      },
      [&] {  // a thousand connections opened and dropped
        for (int i = 0; i < 1000; ++i) {
          Conn c(server.port());
          EXPECT_TRUE(c.connected());
          if (i % 2) c.reset();  // half of them hang up with a reset
        }
      },
      [&] {  // over the client limit: refused with a message
        std::vector<std::unique_ptr<Conn>> idle;
        for (int i = 0; i < 20; ++i) {
          idle.push_back(std::make_unique<Conn>(server.port()));
          idle.back()->readUntil("<");
        }
        size_t refused = 0;
        for (auto& c : idle) refused += c->got().find("too many clients") != std::string::npos;
        EXPECT_EQ(refused, 20 - (opt.max_clients - 2));  // the good and the stalled client
      },
  };

  RunOptions run;
  run.duration = 0.05;
  const int batches = 30;
  for (int b = 0; b < batches; ++b) {
    sim->run(run, hooks);
    for (int i = 0; i < 300; ++i) {
      can_msgs::msg::Frame f;
      f.id = 0x700;
      f.dlc = 4;
      for (int k = 0; k < 4; ++k) f.data[k] = static_cast<uint8_t>(bulk_seq >> (8 * k));
      ++bulk_seq;
      test_pub->publish(f);
    }
    dbwsim_compat::flushExecutor();
    if (static_cast<size_t>(b) < hostile.size()) hostile[b]();
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (good.count() < published.size() && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(sim->steps(), static_cast<uint64_t>(batches * 50));

  const std::vector<std::string> received = good.frames();
  ASSERT_EQ(received.size(), published.size());
  EXPECT_EQ(received, published);
  EXPECT_GT(published.size(), static_cast<size_t>(batches * 300));

  const auto clients = server.clients();
  ASSERT_GE(clients.size(), 2u);
  EXPECT_EQ(clients[0].channel, "can0");
  EXPECT_EQ(clients[0].dropped, 0u);
  EXPECT_EQ(clients[0].frames_out, published.size());
  EXPECT_EQ(clients[0].end, "connected");
  EXPECT_GT(clients[1].dropped, 0u);  // the stalled client
  EXPECT_EQ(clients[1].frames_in, 0u);

  const auto stats = server.stats();
  EXPECT_GE(stats.accepted, 1000u);
  EXPECT_GE(stats.refused, 1u);
  EXPECT_EQ(stats.disconnected, 2u);  // the garbage and the unterminated client
  EXPECT_EQ(stats.frames_in, 1u);     // the one valid send, on its own channel
  EXPECT_EQ(stats.dropped, clients[1].dropped);
  server.stop();
}

}  // namespace
