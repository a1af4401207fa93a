// The server under malformed and hostile input while a well-behaved client drives the MKZ:
// that client gets every frame its vehicle published, in order, none dropped; the others are
// answered, refused or disconnected, and counted.

#include <gtest/gtest.h>

#include <can_msgs/msg/frame.hpp>
#include <chrono>
#include <dbwsim_compat/host.hh>
#include <functional>
#include <memory>
#include <rclcpp/rclcpp.hpp>
#include <string>
#include <thread>
#include <vector>

#include "clients.hh"
#include "host/simulation.hh"
#include "socketcand_server.hh"

namespace {

using dbwsim::host::RunHooks;
using dbwsim::host::RunOptions;
using dbwsim::host::SearchPaths;
using dbwsim::host::Simulation;
using dbwsim::net::SocketcandServer;
using dbwsim_test::Clock;
using dbwsim_test::Conn;
using dbwsim_test::key;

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

  dbwsim_test::FrameReader good(server.port(), v.channel);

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
        c.send(
            "< send 60 1 0 >< open nosuch >< open can0 >< send xyz 1 0 >"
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
      [&] {  // over the client limit: newcomers wait, the oldest idle ones make room
        const uint64_t evicted = server.stats().evicted;
        std::vector<std::unique_ptr<Conn>> idle;
        for (int i = 0; i < 20; ++i) {
          idle.push_back(std::make_unique<Conn>(server.port()));
          EXPECT_TRUE(idle.back()->readUntil("< hi >")) << i;
        }
        // The good and the stalled client keep their places.
        EXPECT_EQ(server.stats().evicted - evicted, 20 - (opt.max_clients - 2));
        EXPECT_TRUE(idle.front()->readToEnd());
        EXPECT_NE(idle.front()->got().find("< error server full"), std::string::npos);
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
  EXPECT_EQ(stats.evicted, 20 - (opt.max_clients - 2));
  EXPECT_EQ(stats.disconnected, 2u);  // the garbage and the unterminated client
  EXPECT_EQ(stats.frames_in, 1u);     // the one valid send, on its own channel
  EXPECT_EQ(stats.dropped, clients[1].dropped);
  server.stop();
}

}  // namespace
