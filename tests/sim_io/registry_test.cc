#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "dbwsim/platform_registry.hh"
#include "dbwsim/platform_version.hh"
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
  for (const VehicleEntry& v : kVehicles) {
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
    const VehicleEntry* found = vehicleForPlugin(m[1]);
    ASSERT_NE(found, nullptr) << m[1];
    EXPECT_EQ(found, &v);
    EXPECT_EQ(platformForPlugin(std::string("/x/lib") + v.plugin + ".so"), v.platform);
  }
  EXPECT_EQ(vehicleForPlugin("libdbwsim_test_vehicle.so"), nullptr);
}

// What the registry's platforms must have besides their definition: a DBC file and a frame page
// in the guide (both generated from the tables; their tests check the contents), a Kiv record
// of their own, a firmware number that names no other platform, and vehicles with bundled
// worlds. A platform without a vehicle of its own is named here with the reason.
TEST(Registry, EveryPlatformHasItsFilesAndVehicles) {
  const std::set<std::string> without_vehicle = {"fca_wk2"};  // simulated through tests only
  std::set<std::string> names;
  std::set<int32_t> versions;
  for (const dbwsim::PlatformEntry& p : dbwsim::kPlatforms) {
    const dbwsim::PlatformDefinition& def = *p.def;
    SCOPED_TRACE(def.name);
    EXPECT_TRUE(names.insert(def.name).second) << "two platforms share a name";
    EXPECT_EQ(&dbwsim::definitionOf(p.platform), p.def);
    EXPECT_EQ(dbwsim::platformFromName(def.name), p.platform);
    ASSERT_NE(codecsFor(p.platform), nullptr);
    EXPECT_STREQ(def.kiv->name, def.name) << "the Kiv record is another platform's";
    EXPECT_FALSE(def.frames.empty());
    EXPECT_FALSE(def.brake.cmd_types.empty());
    if (def.version_platform >= 0) {
      EXPECT_LT(def.version_platform, static_cast<int32_t>(orvane_dbw_common::P_COUNT));
      EXPECT_TRUE(versions.insert(def.version_platform).second) << "firmware number reused";
    }
    EXPECT_FALSE(sourceFile(std::string("dbc/") + def.name + ".dbc").empty());
    const std::string page = sourceFile(std::string("docs/frames/") + def.name + ".md");
    EXPECT_NE(page.find(std::string("dbc/") + def.name + ".dbc"), std::string::npos)
        << "docs/frames/" << def.name << ".md is missing or not generated from its DBC file";

    int vehicles = 0;
    for (const VehicleEntry& v : kVehicles) {
      if (v.platform != p.platform) continue;
      ++vehicles;
      EXPECT_FALSE(sourceFile(std::string("worlds/") + v.name + ".world").empty()) << v.name;
    }
    EXPECT_EQ(vehicles == 0, without_vehicle.count(def.name) == 1)
        << "a platform has vehicles, or is named in without_vehicle, not both";
  }
  // Every vehicle's platform is registered.
  for (const VehicleEntry& v : kVehicles)
    EXPECT_EQ(names.count(dbwsim::platformName(v.platform)), 1u);
}

// The brake meaning table and the Kiv record agree: a platform whose controller brakes with a
// deceleration reads deceleration commands, one that brakes with a torque reads no
// deceleration; a fraction of full braking is read only by a platform with a pedal table full
// braking (torque) or a deceleration maximum; hysteresis goes with a pedal reading.
TEST(Registry, BrakeMeaningsAgreeWithTheKivRecords) {
  for (const dbwsim::PlatformEntry& p : dbwsim::kPlatforms) {
    const dbwsim::PlatformDefinition& def = *p.def;
    SCOPED_TRACE(def.name);
    const dbwsim::BrakeForm full = def.fullBrake();
    ASSERT_TRUE(full == dbwsim::BrakeForm::kTorque || full == dbwsim::BrakeForm::kDecel);
    EXPECT_EQ(def.brake.reads(dbwsim::BrakeForm::kDecel), full == dbwsim::BrakeForm::kDecel);
    EXPECT_EQ(def.kiv->speed.max_decel_request > 0.001f, full == dbwsim::BrakeForm::kDecel);
    if (def.brake.boo == dbwsim::BrakeOnOff::kHysteresis) {
      EXPECT_TRUE(def.brake.reads(dbwsim::BrakeForm::kPedal));
    }
    std::set<int> types;
    for (const dbwsim::BrakeCmdType& t : def.brake.cmd_types) {
      EXPECT_TRUE(types.insert(t.type).second) << "type " << int(t.type) << " twice";
      EXPECT_LT(t.type, 16) << "cmd_type is a 4-bit field";
    }
    // Every form the host can send reaches the platform as a type it reads.
    const PlatformCodecs& c = *codecsFor(p.platform);
    for (dbwsim::BrakeForm form : dbwsim::kBrakeForms) {
      if (!c.sends_brake(form)) continue;
      const can_msgs::msg::Frame f = c.brake(form, 0.5, true);
      EXPECT_NE(def.brake.find(static_cast<uint8_t>(f.data[2] >> 4)), nullptr)
          << dbwsim::brakeFormName(form);
    }
  }
}

// Every frame field the documentation names as Frame.field exists in some platform's tables.
TEST(Registry, FrameFieldsTheDocsNameExist) {
  std::set<std::string> known;
  for (const dbwsim::PlatformEntry& p : dbwsim::kPlatforms) {
    for (const dbwsim::can::FrameSpec& f : p.def->frames) {
      for (const dbwsim::can::Signal& s : f.signals)
        known.insert(std::string(f.name) + "." + s.name);
    }
  }
  const std::regex field("\\b([A-Z][A-Za-z0-9]*(Report|Cmd|Cfg))\\.([a-z_0-9]+)\\b");
  int seen = 0;
  for (const char* doc : {"README.md", "docs/guide.md", "docs/cli.md", "docs/testing.md",
                          "docs/host.md", "docs/physics.md", "docs/ros2.md", "docs/live-can.md",
                          "docs/scale-out.md", "docs/design.md"}) {
    const std::string text = sourceFile(doc);
    EXPECT_FALSE(text.empty()) << doc;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), field);
         it != std::sregex_iterator(); ++it) {
      ++seen;
      EXPECT_EQ(known.count((*it)[1].str() + "." + (*it)[3].str()), 1u)
          << doc << " names " << (*it)[0] << ", which no platform's tables have";
    }
  }
  EXPECT_GT(seen, 10);
}

}  // namespace
