// The server on its own (no world): the test plays the vehicle, publishing on can_rx and
// taking frames from can_tx with beforeStep(). A slow reader's queue, a command split across
// reads, each client's share of a step, and the limits on connections.

#include <gtest/gtest.h>

#include <netinet/tcp.h>
#include <can_msgs/msg/frame.hpp>
#include <chrono>
#include <dbwsim_compat/host.hh>
#include <memory>
#include <rclcpp/rclcpp.hpp>
#include <string>
#include <thread>
#include <vector>

#include "clients.hh"
#include "socketcand_server.hh"

namespace {

using dbwsim::net::ServerOptions;
using dbwsim::net::SocketcandServer;
using dbwsim_test::Clock;
using dbwsim_test::Conn;
using dbwsim_test::key;
using std::chrono::milliseconds;

// A server with one channel "can0" on the root namespace, and what its vehicle gets on can_tx.
struct Fixture {
  explicit Fixture(ServerOptions opt = ServerOptions()) {
    opt.port = 0;
    server = std::make_unique<SocketcandServer>(
        opt, std::vector<dbwsim::net::ChannelSpec>{{"can0", "/"}});
    node = std::make_shared<rclcpp::Node>("server_test");
    tx_sub = node->create_subscription<can_msgs::msg::Frame>(
        "/can_bus_dbw/can_tx", rclcpp::QoS(100000),
        [this](const can_msgs::msg::Frame& f) { tx.push_back(key(f.id, f.data.data(), f.dlc)); });
    rx_pub = node->create_publisher<can_msgs::msg::Frame>("/can_bus_dbw/can_rx", 100000);
  }
  ~Fixture() { server->stop(); }

  // One step: what the clients sent enters can_tx. Returns the frames it published.
  std::vector<std::string> step() {
    const size_t before = tx.size();
    server->beforeStep(gazebo::common::Time(0, 0));
    dbwsim_compat::flushExecutor();
    return std::vector<std::string>(tx.begin() + static_cast<long>(before), tx.end());
  }
  // Steps until `n` frames have entered in all (true), or 5 s pass.
  bool stepUntil(size_t n) {
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (tx.size() < n && Clock::now() < end) {
      step();
      std::this_thread::sleep_for(milliseconds(1));
    }
    return tx.size() >= n;
  }
  uint16_t port() const { return server->port(); }

  std::unique_ptr<SocketcandServer> server;
  rclcpp::Node::SharedPtr node;
  rclcpp::Subscription<can_msgs::msg::Frame>::SharedPtr tx_sub;
  rclcpp::Publisher<can_msgs::msg::Frame>::SharedPtr rx_pub;
  std::vector<std::string> tx;
};

std::unique_ptr<Conn> openChannel(uint16_t port, bool rawmode, int rcvbuf = 0) {
  auto c = std::make_unique<Conn>(port, rcvbuf);
  EXPECT_TRUE(c->readUntil("< hi >"));
  c->send(rawmode ? "< open can0 >< rawmode >" : "< open can0 >");
  EXPECT_TRUE(c->readUntil(rawmode ? "< ok >< ok >" : "< ok >"));
  return c;
}

// Frame lines "< frame 123 ... 0A0B0C0D >" as the numbers their four data bytes hold.
std::vector<uint32_t> sequenceNumbers(const std::string& text) {
  std::vector<uint32_t> out;
  size_t at = 0;
  while ((at = text.find("< frame ", at)) != std::string::npos) {
    const size_t end = text.find('>', at);
    if (end == std::string::npos) break;
    const std::string data = text.substr(end - 9, 8);
    out.push_back(static_cast<uint32_t>(
        std::stoul(data.substr(6, 2) + data.substr(4, 2) + data.substr(2, 2) + data.substr(0, 2),
                   nullptr, 16)));
    at = end;
  }
  return out;
}

TEST(SocketcandServer, SlowReaderGetsTheNewestFramesInOrderWithTheGapCountedAsDropped) {
  ServerOptions opt;
  opt.client_queue_frames = 200;
  opt.send_buffer_bytes = 4096;
  opt.stream_delay = milliseconds(0);
  Fixture fx(opt);
  auto reader = openChannel(fx.port(), true, 4096);

  // 5000 numbered frames while the client does not read: its socket fills, then its queue.
  const uint32_t n = 5000;
  for (uint32_t i = 0; i < n; ++i) {
    can_msgs::msg::Frame f;
    f.id = 0x123;
    f.dlc = 4;
    for (int k = 0; k < 4; ++k) f.data[k] = static_cast<uint8_t>(i >> (8 * k));
    fx.rx_pub->publish(f);
    if (i % 500 == 499) {
      dbwsim_compat::flushExecutor();
      std::this_thread::sleep_for(milliseconds(20));  // the server writes what the socket takes
    }
  }
  dbwsim_compat::flushExecutor();
  std::this_thread::sleep_for(milliseconds(100));

  // Reading again, it gets what the sockets held (the oldest frames), then the newest ones.
  ASSERT_TRUE(reader->readUntil("87130000 >"));  // 4999, little-endian
  const std::vector<uint32_t> got = sequenceNumbers(reader->got());
  ASSERT_GE(got.size(), opt.client_queue_frames);
  for (size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1], got[i]) << "at " << i;
  for (size_t i = 0; i < opt.client_queue_frames; ++i)  // the queue's worth, up to the newest
    EXPECT_EQ(got[got.size() - 1 - i], n - 1 - i) << i;

  const auto clients = fx.server->clients();
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_GT(clients[0].dropped, 0u);
  EXPECT_EQ(clients[0].dropped + got.size(), n);  // everything else was dropped and counted
  EXPECT_EQ(clients[0].frames_out, got.size());
  EXPECT_EQ(fx.server->stats().dropped, clients[0].dropped);
}

TEST(SocketcandServer, CommandSplitAcrossReadsEntersOnceWholeWhereverItIsCut) {
  Fixture fx;
  auto sender = openChannel(fx.port(), false);
  const int one = 1;
  ::setsockopt(sender->fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  const std::string cmd = "< send 7F1 3 a bc 0 >";
  size_t echoes = 0;
  for (size_t cut = 1; cut < cmd.size(); ++cut) {
    // The echo's answer shows that the server has read the first piece before the second
    // is sent.
    sender->send("< echo >" + cmd.substr(0, cut));
    std::string echoed;
    for (size_t i = 0; i <= echoes; ++i) echoed += "< echo >";
    ASSERT_TRUE(sender->readUntil(echoed)) << cut;
    ++echoes;
    EXPECT_TRUE(fx.step().empty()) << "cut at " << cut;
    sender->send(cmd.substr(cut));
    ASSERT_TRUE(fx.stepUntil(cut)) << "cut at " << cut;
    EXPECT_EQ(fx.tx.back(), "7F1 0ABC00") << "cut at " << cut;
  }
  EXPECT_EQ(fx.tx.size(), cmd.size() - 1);
  EXPECT_EQ(sender->got().find("error"), std::string::npos) << sender->got();
}

TEST(SocketcandServer, EachClientHasABoundedShareOfAStepAndItsExcessIsCounted) {
  ServerOptions opt;
  opt.intake.per_step = 10;
  opt.intake.producer_frames = 20;
  Fixture fx(opt);
  auto flood = openChannel(fx.port(), false);
  auto driver = openChannel(fx.port(), false);

  // The flood first, then the driver's batch: both wait for the next step.
  const int sent = 2000;
  std::string text;
  for (int i = 0; i < sent; ++i) text += "< send 700 2 " + std::to_string(i % 100) + " 0 >";
  flood->send(text);
  driver->send("< send 60 1 1 >< send 62 1 2 >< send 66 1 3 >");
  std::this_thread::sleep_for(milliseconds(100));  // both read

  // Each step takes at most 10 of each client; the driver's three enter at the first step.
  std::vector<std::string> first = fx.step();
  EXPECT_LE(first.size(), 13u);
  EXPECT_EQ(std::count(first.begin(), first.end(), "060 01"), 1);
  EXPECT_EQ(std::count(first.begin(), first.end(), "066 03"), 1);
  size_t flood_in = first.size() - 3;
  for (int s = 0; s < 300; ++s) {
    const size_t n = fx.step().size();
    ASSERT_LE(n, 10u) << "step " << s;
    flood_in += n;
    std::this_thread::sleep_for(milliseconds(1));
  }

  // Every frame of the flood either entered or was dropped over the limit, and counted.
  const auto clients = fx.server->clients();
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0].frames_in, flood_in);
  EXPECT_GT(clients[0].over_limit, 0u);
  EXPECT_EQ(clients[0].frames_in + clients[0].over_limit, static_cast<uint64_t>(sent));
  EXPECT_EQ(clients[1].frames_in, 3u);
  EXPECT_EQ(clients[1].over_limit, 0u);
  EXPECT_EQ(fx.server->stats().over_limit, clients[0].over_limit);
}

TEST(SocketcandServer, SilentIdleAndSurplusConnectionsAreClosedWithAReason) {
  ServerOptions opt;
  opt.max_clients = 3;
  opt.handshake_timeout = milliseconds(300);
  opt.idle_timeout = milliseconds(600);
  opt.evict_after = milliseconds(0);
  Fixture fx(opt);

  {  // full: a new connection evicts the oldest one without a channel
    auto with_channel = openChannel(fx.port(), false);
    Conn silent1(fx.port()), silent2(fx.port());
    ASSERT_TRUE(silent1.readUntil("< hi >"));
    ASSERT_TRUE(silent2.readUntil("< hi >"));
    Conn newcomer(fx.port());
    EXPECT_TRUE(newcomer.readUntil("< hi >"));
    EXPECT_TRUE(silent1.readToEnd());
    EXPECT_NE(silent1.got().find("< error server full"), std::string::npos) << silent1.got();
    EXPECT_EQ(fx.server->stats().evicted, 1u);
  }
  {  // full of clients with a channel: refused
    auto a = openChannel(fx.port(), false);
    auto b = openChannel(fx.port(), false);
    auto c = openChannel(fx.port(), false);
    Conn refused(fx.port());
    EXPECT_TRUE(refused.readToEnd());
    EXPECT_EQ(refused.got(), "< error too many clients >\n");
  }
  {  // no channel in time; idle too long; a raw-mode reader that reads stays
    const auto t0 = Clock::now();
    Conn silent(fx.port());
    auto idle = openChannel(fx.port(), false);
    auto reader = openChannel(fx.port(), true);
    EXPECT_TRUE(silent.readToEnd());
    EXPECT_NE(silent.got().find("< error no channel opened within 0.3 s >"), std::string::npos)
        << silent.got();
    EXPECT_TRUE(idle->readToEnd());
    EXPECT_GE(Clock::now() - t0, milliseconds(600));
    EXPECT_NE(idle->got().find("< error idle for 0.6 s >"), std::string::npos) << idle->got();
    reader->send("< echo >");
    EXPECT_TRUE(reader->readUntil("< echo >"));  // still there after 0.6 s
    EXPECT_GE(fx.server->stats().timed_out, 2u);
  }
}

}  // namespace
