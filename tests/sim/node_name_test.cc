// A plugin whose name is not a valid ROS node name: rclcpp refuses the node, so Load throws,
// and the host drops that plugin with one located line naming it, as Gazebo does. The rest
// of the world still loads and runs.

#include <gtest/gtest.h>

#include <string>

#include "harness.hh"

namespace {

using namespace dbwsim_test;

TEST(HostLoading, PluginWithAnInvalidNodeNameIsDroppedWithAnErrorNamingIt) {
  std::string world = vehicleWorld("");
  const std::string plugin_tag = "<plugin name=\"dbw\"";
  world.replace(world.find(plugin_tag), plugin_tag.size(), "<plugin name=\"dbw-mkz\"");

  testing::internal::CaptureStderr();
  auto sim = Simulation::load(writeFile("bad_node_name.sdf", world), testPaths());
  const std::string err = testing::internal::GetCapturedStderr();

  const auto errors = sim->pluginErrors();
  ASSERT_EQ(errors.size(), 1u) << err;
  EXPECT_NE(errors[0].find("bad_node_name.sdf"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("plugin 'dbw-mkz'"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("Load failed: Invalid node name"), std::string::npos) << errors[0];
  EXPECT_EQ(errors[0].find('\n'), std::string::npos) << errors[0];
  ASSERT_EQ(sim->vehicles().size(), 1u);
  EXPECT_TRUE(sim->vehicles()[0].plugins.empty());

  RunOptions options;
  options.duration = 0.05;
  RunHooks hooks;
  sim->run(options, hooks);
}

}  // namespace
