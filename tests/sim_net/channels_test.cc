// Two vehicles of the fleet, one channel each: what a client sends on one channel reaches
// only that vehicle's can_tx, and only that vehicle reacts; a client of the other channel
// gets its own vehicle's reports and nothing of the first one's.

#include <gtest/gtest.h>

#include <algorithm>
#include <can_msgs/msg/frame.hpp>
#include <chrono>
#include <dbwsim_compat/host.hh>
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
using dbwsim::host::Vehicle;
using dbwsim_test::Clock;
using dbwsim_test::Conn;
using dbwsim_test::FrameReader;
using dbwsim_test::key;

constexpr int kPark = 1, kDrive = 4;

// "< send ... >" of a brake or throttle command (fraction, enabled) and of a gear command.
std::string pedalCmd(uint32_t id, double fraction) {
  const unsigned v = static_cast<unsigned>(fraction * 65535 + 0.5);
  char buf[64];
  std::snprintf(buf, sizeof(buf), "< send %03X 8 %X %X 20 1 0 0 0 0 >", id, v & 0xFF, v >> 8);
  return buf;
}
std::string gearCmd(int gear) {
  return "< send 066 8 " + std::to_string(gear) + " 0 0 0 0 0 0 0 >";
}
// The frame as key() writes it, from its send command.
std::string keyOf(const std::string& send) {
  unsigned id = 0, dlc = 0, b[8] = {};
  std::sscanf(send.c_str(), "< send %x %u %x %x %x %x %x %x %x %x >", &id, &dlc, &b[0], &b[1],
              &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]);
  uint8_t data[8];
  for (int i = 0; i < 8; ++i) data[i] = static_cast<uint8_t>(b[i]);
  return key(id, data, dlc);
}

// Gear of the last gear report among frame keys, -1 when there is none.
int lastGear(const std::vector<std::string>& frames) {
  for (auto it = frames.rbegin(); it != frames.rend(); ++it)
    if (it->compare(0, 4, "067 ") == 0) return std::stoi(it->substr(4, 2), nullptr, 16) & 0x7;
  return -1;
}

size_t countId(const std::vector<std::string>& frames, const std::string& id) {
  return static_cast<size_t>(std::count_if(frames.begin(), frames.end(), [&](const std::string& f) {
    return f.compare(0, id.size() + 1, id + " ") == 0;
  }));
}

TEST(SocketcandChannels, ClientFramesReachOnlyTheirOwnVehicleAndReportsOnlyTheirOwnClients) {
  const SearchPaths paths = SearchPaths::fromEnvironment();
  auto sim = Simulation::load(dbwsim::host::resolveWorldPath("fleet", paths), paths);
  // The Fusion and the MKZ (the other vehicles of the fleet need not have plugins here). The
  // one driven is the Fusion, the fleet's second channel: a server that sent everything to
  // the first channel would move the MKZ instead.
  const Vehicle* a = nullptr;
  const Vehicle* b = nullptr;
  for (const auto& v : sim->vehicles()) {
    if (v.channel == "fusion") a = &v;
    if (v.channel == "mkz") b = &v;
  }
  ASSERT_TRUE(a && b);
  ASSERT_NE(a, &sim->vehicles().front());
  ASSERT_FALSE(a->plugins.empty()) << ::testing::PrintToString(a->plugin_errors);
  ASSERT_FALSE(b->plugins.empty()) << ::testing::PrintToString(b->plugin_errors);

  RunHooks hooks;
  auto server = dbwsim::net::startSocketcand("0", *sim, hooks);

  // What each vehicle got on can_tx and published on can_rx, and a test publisher on each
  // can_rx with an id of its own.
  auto node = std::make_shared<rclcpp::Node>("channels_test");
  std::vector<std::string> tx_a, tx_b, rx_a, rx_b;
  const auto recordTo = [](std::vector<std::string>& to) {
    return [&to](const can_msgs::msg::Frame& f) { to.push_back(key(f.id, f.data.data(), f.dlc)); };
  };
  const rclcpp::QoS qos(100000);
  auto subs = {
      node->create_subscription<can_msgs::msg::Frame>("/fusion/can_bus_dbw/can_tx", qos,
                                                      recordTo(tx_a)),
      node->create_subscription<can_msgs::msg::Frame>("/mkz/can_bus_dbw/can_tx", qos,
                                                      recordTo(tx_b)),
      node->create_subscription<can_msgs::msg::Frame>("/fusion/can_bus_dbw/can_rx", qos,
                                                      recordTo(rx_a)),
      node->create_subscription<can_msgs::msg::Frame>("/mkz/can_bus_dbw/can_rx", qos,
                                                      recordTo(rx_b)),
  };
  auto marker_a = node->create_publisher<can_msgs::msg::Frame>("/fusion/can_bus_dbw/can_rx", 100);
  auto marker_b = node->create_publisher<can_msgs::msg::Frame>("/mkz/can_bus_dbw/can_rx", 100);

  // A reader on each channel; a sender on the Fusion's, without raw mode.
  FrameReader reader_a(server->port(), "fusion");
  FrameReader reader_b(server->port(), "mkz");
  Conn sender(server->port());
  sender.send("< open fusion >");
  ASSERT_TRUE(sender.readUntil("< hi >< ok >"));

  // Every 20 ms: brake and DRIVE for 0.5 s, then throttle for 1 s. Each batch of commands
  // enters at the start of its 20 ms, however late the network thread reads it.
  std::vector<std::string> sent;
  RunOptions run;
  run.duration = 0.02;
  for (int cycle = 0; cycle < 75; ++cycle) {
    std::vector<std::string> cmds;
    if (cycle < 25) {
      cmds = {pedalCmd(0x060, 0.5), pedalCmd(0x062, 0.0), gearCmd(kDrive)};
    } else {
      cmds = {pedalCmd(0x060, 0.0), pedalCmd(0x062, 0.35)};
    }
    std::string batch;
    for (const auto& c : cmds) {
      batch += c;
      sent.push_back(keyOf(c));
    }
    ASSERT_TRUE(sender.send(batch));
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (tx_a.size() < sent.size() && Clock::now() < deadline) {
      if (server->beforeStep(sim->simTime())) {
        dbwsim_compat::flushExecutor();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    ASSERT_EQ(tx_a.size(), sent.size()) << "cycle " << cycle;
    sim->run(run, hooks);

    can_msgs::msg::Frame f;
    f.dlc = 1;
    f.data[0] = static_cast<uint8_t>(cycle);
    f.id = 0x7A5;
    marker_a->publish(f);
    f.id = 0x7B5;
    marker_b->publish(f);
    dbwsim_compat::flushExecutor();
  }
  EXPECT_EQ(sim->steps(), 75u * 20u);
  ASSERT_TRUE(reader_a.waitFor(rx_a.size()));
  ASSERT_TRUE(reader_b.waitFor(rx_b.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // anything extra shows up

  // The sender's frames on the Fusion's can_tx, in order, and none on the MKZ's.
  EXPECT_EQ(tx_a, sent);
  EXPECT_TRUE(tx_b.empty()) << tx_b.size() << " frames, first " << tx_b.front();

  // Each reader got exactly what its own vehicle's can_rx carried: its own test frames and
  // reports, none of the other channel's, and not the sender's frames.
  const std::vector<std::string> got_a = reader_a.frames(), got_b = reader_b.frames();
  EXPECT_EQ(got_a, rx_a);
  EXPECT_EQ(got_b, rx_b);
  EXPECT_EQ(countId(got_a, "7A5"), 75u);
  EXPECT_EQ(countId(got_a, "7B5"), 0u);
  EXPECT_EQ(countId(got_b, "7B5"), 75u);
  EXPECT_EQ(countId(got_b, "7A5"), 0u);
  EXPECT_EQ(countId(got_a, "060") + countId(got_b, "060"), 0u);
  EXPECT_GT(countId(got_b, "067"), 10u);  // the MKZ reports too

  // The Fusion shifted and drove off; the MKZ stayed parked where it was.
  EXPECT_EQ(lastGear(got_a), kDrive);
  EXPECT_EQ(lastGear(got_b), kPark);
  EXPECT_GT(a->distance, 0.2);
  EXPECT_LT(b->distance, 0.01);

  // The server's own account agrees.
  const auto clients = server->clients();
  ASSERT_EQ(clients.size(), 3u);
  EXPECT_EQ(clients[0].channel, "fusion");
  EXPECT_EQ(clients[0].frames_in, 0u);
  EXPECT_EQ(clients[1].channel, "mkz");
  EXPECT_EQ(clients[1].frames_in, 0u);
  EXPECT_EQ(clients[1].frames_out, got_b.size());
  EXPECT_EQ(clients[2].channel, "fusion");
  EXPECT_EQ(clients[2].frames_in, sent.size());
  EXPECT_EQ(clients[2].frames_out, 0u);
  EXPECT_EQ(server->stats().frames_in, sent.size());
  server->stop();
}

}  // namespace
