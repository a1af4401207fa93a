// A live client names a vehicle's channel by its namespace with or without the leading slash
// ("/fusion" as ROS writes it, or "fusion"): both reach that vehicle's can_tx. An unknown
// channel is refused with the list of the known ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <can_msgs/msg/frame.hpp>
#include <chrono>
#include <cstdio>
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
using dbwsim::host::SearchPaths;
using dbwsim::host::Simulation;
using dbwsim_test::Clock;
using dbwsim_test::Conn;

TEST(SocketcandChannels, NamespaceWithOrWithoutItsSlashOpensTheSameChannel) {
  const SearchPaths paths = SearchPaths::fromEnvironment();
  auto sim = Simulation::load(dbwsim::host::resolveWorldPath("fleet", paths), paths);
  RunHooks hooks;
  auto server = dbwsim::net::startSocketcand("0", *sim, hooks);

  auto node = std::make_shared<rclcpp::Node>("namespace_test");
  std::vector<uint32_t> mkz, fusion;
  const rclcpp::QoS qos(100);
  auto sub_mkz = node->create_subscription<can_msgs::msg::Frame>(
      "/mkz/can_bus_dbw/can_tx", qos, [&](const can_msgs::msg::Frame& f) { mkz.push_back(f.id); });
  auto sub_fusion = node->create_subscription<can_msgs::msg::Frame>(
      "/fusion/can_bus_dbw/can_tx", qos,
      [&](const can_msgs::msg::Frame& f) { fusion.push_back(f.id); });

  // Each spelling sends a frame of its own id on the Fusion's channel.
  const std::vector<std::pair<std::string, uint32_t>> spellings = {{"fusion", 0x101},
                                                                   {"/fusion", 0x102}};
  std::vector<std::unique_ptr<Conn>> clients;
  for (const auto& [name, id] : spellings) {
    clients.push_back(std::make_unique<Conn>(server->port()));
    Conn& c = *clients.back();
    ASSERT_TRUE(c.send("< open " + name + " >")) << name;
    ASSERT_TRUE(c.readUntil("< hi >< ok >")) << name << ": " << c.got();
    char send[64];
    std::snprintf(send, sizeof send, "< send %X 1 1 >", id);
    ASSERT_TRUE(c.send(send));
  }
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (fusion.size() < spellings.size() && Clock::now() < deadline) {
    if (server->beforeStep(sim->simTime())) {
      dbwsim_compat::flushExecutor();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::sort(fusion.begin(), fusion.end());
  EXPECT_EQ(fusion, (std::vector<uint32_t>{0x101, 0x102}));
  EXPECT_TRUE(mkz.empty());

  Conn unknown(server->port());
  ASSERT_TRUE(unknown.send("< open /nope >"));
  EXPECT_TRUE(unknown.readUntil("< error no such channel (channels: mkz, fusion")) << unknown.got();
  server->stop();
}

}  // namespace
