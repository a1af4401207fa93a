// Loading the vehicle plugins the way the simulator does: open the library, look up
// RegisterPlugin, and use the object only through the model plugin interface.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <dbwsim_compat/host.hh>
#include <memory>
#include <mutex>
#include <rclcpp/rclcpp.hpp>
#include <string>
#include <typeinfo>
#include <vector>

#include "dbwsim/ford_cd4_plugin.hh"
#include "fake_model.hh"

namespace {

using RegisterFn = gazebo::ModelPlugin* (*)();

// Owns one dlopen handle for the life of a test. RTLD_NOW resolves every symbol at open time, so
// an unresolved symbol makes the handle null here and leaves the reason in dlerror. RTLD_LOCAL
// keeps each library's symbols out of the lookup for libraries opened later, so two vehicles can
// be loaded side by side.
struct Library {
  explicit Library(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
  // A failed open leaves the handle null, and null is never passed to dlclose.
  ~Library() {
    if (handle) dlclose(handle);
  }
  void* handle;
};

// Returns nullptr when the library exports no RegisterPlugin. Otherwise the caller owns the new
// plugin, which the tests hold in a unique_ptr.
gazebo::ModelPlugin* create(const Library& lib) {
  auto fn = reinterpret_cast<RegisterFn>(dlsym(lib.handle, "RegisterPlugin"));
  return fn ? fn() : nullptr;
}

// Counts the VersionReport frames published in one namespace.
struct VersionCounter {
  // The node lives in the given namespace and the topic name is relative, so each counter hears
  // only the plugin loaded under that namespace. KeepLast(1000) keeps the frames published over a
  // thousand steps from being dropped before they are counted.
  explicit VersionCounter(const std::string& ns) : node(std::make_shared<rclcpp::Node>("vc", ns)) {
    sub = node->create_subscription<can_msgs::msg::Frame>("can_bus_dbw/can_rx",
                                                          rclcpp::QoS(rclcpp::KeepLast(1000)),
                                                          [this](const can_msgs::msg::Frame& f) {
                                                            if (f.id != 0x07F) return;
                                                            // The mutex guards modules against the subscription
                                                            // callback, which adds entries in arrival order.
                                                            std::lock_guard<std::mutex> lock(mutex);
                                                            modules.push_back(f.data[0]);
                                                          });
  }
  std::shared_ptr<rclcpp::Node> node;
  rclcpp::Subscription<can_msgs::msg::Frame>::SharedPtr sub;
  std::mutex mutex;
  std::vector<int> modules;
};

// typeid names are implementation-defined, so the class name is matched as a substring rather than
// compared whole.
TEST(CD4Load, RegisterPluginReturnsTheVehicle) {
  struct Case {
    const char* path;
    const char* class_name;
  };
  const Case cases[] = {{DBWSIM_MKZ_PATH, "MkzPlugin"}, {DBWSIM_FUSION_PATH, "FusionPlugin"}};
  for (const Case& c : cases) {
    Library lib(c.path);
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    std::unique_ptr<gazebo::ModelPlugin> plugin(create(lib));
    ASSERT_NE(plugin, nullptr) << c.path;
    EXPECT_EQ(plugin->GetType(), gazebo::MODEL_PLUGIN);
    EXPECT_NE(dynamic_cast<gazebo::FordCD4Plugin*>(plugin.get()), nullptr);
    EXPECT_NE(std::string(typeid(*plugin).name()).find(c.class_name), std::string::npos)
        << typeid(*plugin).name();
  }
}

// Both plugins share one world-update signal but publish under different namespaces. Different
// module lists for the two vehicles show that each library announces its own version table, even
// with both loaded in one process.
TEST(CD4Load, BothVehiclesInOneProcessAnnounceTheirOwnVersions) {
  Library mkz_lib(DBWSIM_MKZ_PATH);
  Library fusion_lib(DBWSIM_FUSION_PATH);
  ASSERT_NE(mkz_lib.handle, nullptr) << dlerror();
  ASSERT_NE(fusion_lib.handle, nullptr) << dlerror();
  auto model_a = boost::make_shared<dbwsim_test::FakeModel>();
  auto model_b = boost::make_shared<dbwsim_test::FakeModel>();
  VersionCounter mkz_rx("/load_mkz"), fusion_rx("/load_fusion");
  {
    std::unique_ptr<gazebo::ModelPlugin> mkz(create(mkz_lib));
    std::unique_ptr<gazebo::ModelPlugin> fusion(create(fusion_lib));
    mkz->Load(model_a, dbwsim_test::pluginElement("<ros><namespace>/load_mkz</namespace></ros>"));
    fusion->Load(model_b,
                 dbwsim_test::pluginElement("<ros><namespace>/load_fusion</namespace></ros>"));
    // Ten version ticks (one every 101 steps).
    for (int step = 1; step <= 1010; ++step) {
      gazebo::common::UpdateInfo info;
      // A step counts milliseconds, split into seconds and nanoseconds; step 1010 is 1 s plus
      // 10000000 ns.
      info.simTime = gazebo::common::Time(step / 1000, (step % 1000) * 1000000);
      dbwsim_compat::fireWorldUpdate(info);
      model_a->endStep();
      model_b->endStep();
    }
    dbwsim_compat::flushExecutor();
  }  // deleted through the model plugin interface, libraries still open
  EXPECT_EQ(mkz_rx.modules, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(fusion_rx.modules, (std::vector<int>{1, 2, 3, 4}));
}

}  // namespace
