// The F-150 opened the way the simulator opens vehicle plugins, in one process with a CD4
// vehicle: each platform library keeps its own Kiv copy and platform code.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <dbwsim_compat/host.hh>
#include <memory>
#include <mutex>
#include <rclcpp/rclcpp.hpp>
#include <string>
#include <typeinfo>
#include <vector>

#include "dbwsim/ford_p5_plugin.hh"
#include "fake_model.hh"

namespace {

using RegisterFn = gazebo::ModelPlugin* (*)();

// Records the (platform, module) of the VersionReport frames and counts the Kiv reports
// published in one namespace.
struct Listener {
  explicit Listener(const std::string& ns) : node(std::make_shared<rclcpp::Node>("l", ns)) {
    sub = node->create_subscription<can_msgs::msg::Frame>(
        "can_bus_dbw/can_rx", rclcpp::QoS(rclcpp::KeepLast(10000)),
        [this](const can_msgs::msg::Frame& f) {
          std::lock_guard<std::mutex> lock(mutex);
          if (f.id == 0x07F) versions.push_back(f.data[1] * 100 + f.data[0]);
          if (f.id == 0x078) ++kiv_reports;
        });
  }
  std::shared_ptr<rclcpp::Node> node;
  rclcpp::Subscription<can_msgs::msg::Frame>::SharedPtr sub;
  std::mutex mutex;
  std::vector<int> versions;
  int kiv_reports = 0;
};

TEST(P5Load, F150BesideMkzInOneProcess) {
  // RTLD_GLOBAL as a plugin loader may: the two platform libraries must still not bind to
  // each other's shared Ford platform or Kiv code.
  void* f150_lib = dlopen(DBWSIM_F150_PATH, RTLD_NOW | RTLD_GLOBAL);
  void* mkz_lib = dlopen(DBWSIM_MKZ_PATH, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(f150_lib, nullptr) << dlerror();
  ASSERT_NE(mkz_lib, nullptr) << dlerror();
  auto create = [](void* lib) {
    auto fn = reinterpret_cast<RegisterFn>(dlsym(lib, "RegisterPlugin"));
    return std::unique_ptr<gazebo::ModelPlugin>(fn ? fn() : nullptr);
  };
  Listener f150_rx("/load_f150"), mkz_rx("/load_mkz_p5");
  {
    auto f150 = create(f150_lib);
    auto mkz = create(mkz_lib);
    ASSERT_NE(f150, nullptr);
    ASSERT_NE(mkz, nullptr);
    EXPECT_NE(dynamic_cast<gazebo::FordP5Plugin*>(f150.get()), nullptr);
    EXPECT_NE(std::string(typeid(*f150).name()).find("F150Plugin"), std::string::npos);
    auto model_a = boost::make_shared<dbwsim_test::FakeModel>();
    auto model_b = boost::make_shared<dbwsim_test::FakeModel>();
    f150->Load(model_a, dbwsim_test::pluginElement("<ros><namespace>/load_f150</namespace></ros>"));
    mkz->Load(model_b,
              dbwsim_test::pluginElement("<ros><namespace>/load_mkz_p5</namespace></ros>"));
    for (int step = 1; step <= 1010; ++step) {
      gazebo::common::UpdateInfo info;
      info.simTime = gazebo::common::Time(step / 1000, (step % 1000) * 1000000);
      dbwsim_compat::fireWorldUpdate(info);
      model_a->endStep();
      model_b->endStep();
    }
    dbwsim_compat::flushExecutor();
  }
  EXPECT_EQ(f150_rx.versions, (std::vector<int>{102, 103, 104, 105}));
  EXPECT_EQ(mkz_rx.versions, (std::vector<int>{1, 2, 3}));
  // 48 calls of the 50 Hz hook without Kiv commands: every one on P5; on CD4 the four before
  // the emulator's 0.1 s command time-out, then one in ten.
  EXPECT_EQ(f150_rx.kiv_reports, 48);
  EXPECT_EQ(mkz_rx.kiv_reports, 8);
  dlclose(mkz_lib);
  dlclose(f150_lib);
}

}  // namespace
