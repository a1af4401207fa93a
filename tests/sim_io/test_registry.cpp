#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform.hh"
#include "tmpdir.hh"

namespace {

using namespace dbwsim::io;

std::string sourceFile(const std::string& relative) {
  return readFile(std::string(DBWSIM_SOURCE_DIR) + "/" + relative);
}

// Every vehicle of the registry: its bundled world loads its plugin, and its model (generated
// by models/make_models.py) has the mass, wheel radius and wheelbase that its platform's
// records give the plugin and its Kiv controller.
TEST(Registry, VehicleDataAgreesWithTheModels) {
  const std::regex mass("<mass>([0-9.]+)</mass>");
  const std::regex radius("<radius>([0-9.]+)</radius>");
  const std::regex front("<link name=\"wheel_f[lr]\">\\s*<pose>([0-9.]+) ");
  const std::regex plugin("<plugin [^>]*filename=\"([^\"]+)\"");
  for (const Vehicle& v : kVehicles) {
    SCOPED_TRACE(v.name);
    const std::string model = sourceFile(std::string("models/") + v.name + "/model.sdf");
    ASSERT_FALSE(model.empty());
    double total = 0.0;
    for (auto it = std::sregex_iterator(model.begin(), model.end(), mass);
         it != std::sregex_iterator(); ++it) {
      total += std::stod((*it)[1]);
    }
    EXPECT_NEAR(total, v.params().vehicle.mass, 1e-6);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(model, m, radius));
    EXPECT_DOUBLE_EQ(std::stod(m[1]), v.params().vehicle.wheel_radius);
    ASSERT_TRUE(std::regex_search(model, m, front));
    EXPECT_DOUBLE_EQ(std::stod(m[1]), v.params().vehicle.wheelbase);

    const std::string world = sourceFile(std::string("worlds/") + v.name + ".world");
    ASSERT_TRUE(std::regex_search(world, m, plugin));
    const Vehicle* found = vehicleForPlugin(m[1]);
    ASSERT_NE(found, nullptr) << m[1];
    EXPECT_EQ(found, &v);
    EXPECT_EQ(platformForPlugin(std::string("/x/lib") + v.plugin + ".so"), v.platform);
  }
  EXPECT_EQ(vehicleForPlugin("libdbwsim_test_vehicle.so"), nullptr);
}

}  // namespace
