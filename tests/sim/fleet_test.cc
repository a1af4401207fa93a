// Several vehicles in one world, each driven by its own scenario through dbwsim's own input
// side and recorded by its own output side (the CAN log and the odometry CSV), with the
// shared "/tf" listened to beside them. The vehicles must stay apart: each reaches the
// state its own commands ask for, speaks only its own dialect with its own versions, and
// carries its own frame names.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tf2_msgs/msg/tf_message.hpp>
#include <vector>

#include "harness.hh"
#include "platform.hh"
#include "run_io.hh"

namespace {

using namespace dbwsim_test;
using dbwsim::Platform;

struct OdomRow {
  double time, x, y, vx, wz;
  std::string child_frame;
};

struct RxFrame {
  double time;
  can_msgs::msg::Frame frame;
};

struct TfSeen {
  std::string parent;
  ignition::math::Vector3d last_pos;
  size_t count = 0;
};

/// What one run recorded, per vehicle channel.
struct Recording {
  std::map<std::string, std::vector<OdomRow>> odom;
  std::map<std::string, std::vector<RxFrame>> rx;
  std::map<std::string, TfSeen> tf;  // by child frame
  std::vector<std::string> plugin_errors;
};

std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::stringstream in(line);
  std::string item;
  while (std::getline(in, item, sep)) out.push_back(item);
  return out;
}

/// "(TIME) CHANNEL ID#DATA" lines as dbwsim records them (standard ids, data frames).
void parseRx(const std::string& text, Recording& rec) {
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto parts = split(line, ' ');
    ASSERT_EQ(parts.size(), 3u) << line;
    const size_t hash = parts[2].find('#');
    ASSERT_NE(hash, std::string::npos) << line;
    RxFrame f;
    f.time = std::stod(parts[0].substr(1));
    f.frame.id = static_cast<uint32_t>(std::stoul(parts[2].substr(0, hash), nullptr, 16));
    const std::string data = parts[2].substr(hash + 1);
    f.frame.dlc = static_cast<uint8_t>(data.size() / 2);
    for (size_t i = 0; i < f.frame.dlc; ++i)
      f.frame.data[i] = static_cast<uint8_t>(std::stoul(data.substr(2 * i, 2), nullptr, 16));
    rec.rx[parts[1]].push_back(f);
  }
}

void parseOdom(const std::string& text, Recording& rec) {
  std::stringstream in(text);
  std::string line;
  std::getline(in, line);
  ASSERT_EQ(line, "vehicle,time,x,y,z,qx,qy,qz,qw,vx,vy,vz,wx,wy,wz,child_frame");
  while (std::getline(in, line)) {
    const auto c = split(line, ',');
    ASSERT_EQ(c.size(), 16u) << line;
    rec.odom[c[0]].push_back({std::stod(c[1]), std::stod(c[2]), std::stod(c[3]), std::stod(c[9]),
                              std::stod(c[14]), c[15]});
  }
}

/// Loads a bundled world, drives each named vehicle by its scenario (YAML text) for
/// `duration` simulated seconds, and returns what was recorded.
Recording runWorld(const std::string& world, const std::map<std::string, std::string>& scenarios,
                   double duration) {
  Recording rec;
  const SearchPaths paths = testPaths();
  auto sim = Simulation::load(dbwsim::host::resolveWorldPath(world, paths), paths);
  rec.plugin_errors = sim->pluginErrors();

  const TmpDir dir;
  dbwsim::io::RunIoOptions opt;
  for (const auto& [channel, yaml] : scenarios)
    opt.scenario.push_back(channel + "=" + dir.write(channel + ".yaml", yaml));
  opt.record_rx = dir.file("rx.log");
  opt.odom = dir.file("odom.csv");
  std::vector<dbwsim::io::RunIoVehicle> vehicles;
  for (const auto& v : sim->vehicles())
    vehicles.push_back({v.ns, dbwsim::io::platformForPlugin(v.plugin_filename)});

  std::mutex mu;
  auto tf_node = std::make_shared<rclcpp::Node>("fleet_test_tf");
  auto tf_sub = tf_node->create_subscription<tf2_msgs::msg::TFMessage>(
      "/tf", 1000000, [&](tf2_msgs::msg::TFMessage::ConstSharedPtr m) {
        std::lock_guard<std::mutex> lock(mu);
        for (const auto& t : m->transforms) {
          TfSeen& seen = rec.tf[t.child_frame_id];
          seen.parent = t.header.frame_id;
          seen.last_pos.Set(t.transform.translation.x, t.transform.translation.y,
                            t.transform.translation.z);
          ++seen.count;
        }
      });
  {
    dbwsim::io::RunIo io(opt, vehicles);
    RunHooks hooks;
    const double step = sim->stepSize();
    hooks.before_step.push_back([&io, step](const gazebo::common::Time& t) {
      return io.beforeStep(t.Double(), t.Double() + step);
    });
    RunOptions options;
    options.duration = duration;
    sim->run(options, hooks);
    std::stringstream err;
    EXPECT_TRUE(io.finish(true, err)) << err.str();
  }
  dbwsim_compat::flushExecutor();
  tf_sub.reset();
  parseRx(readFile(opt.record_rx), rec);
  parseOdom(readFile(opt.odom), rec);
  return rec;
}

// Setpoints shared by the scenarios: brake held, DRIVE (or another gear), brake released.
std::string shiftTo(const std::string& gear) {
  return "setpoints:\n"
         "  - {at: 0.1, brake: 0.5}\n"
         "  - {at: 0.4, gear: " +
         gear +
         "}\n"
         "  - {at: 0.8, gear: release}\n"
         "  - {at: 1.0, brake: release}\n";
}

std::string kivAt(double speed, double yaw_rate) {
  char s[200];
  std::snprintf(s, sizeof s,
                "  - {at: 1.0, kiv: {speed: %g, yaw_rate: %g}, kiv_limits: {linear_accel: 2.0}}\n",
                speed, yaw_rate);
  return shiftTo("drive") + s;
}

/// Odometry rows of one vehicle from `from` seconds on.
std::vector<OdomRow> after(const std::vector<OdomRow>& rows, double from) {
  std::vector<OdomRow> out;
  for (const auto& r : rows)
    if (r.time >= from) out.push_back(r);
  return out;
}

/// A decoded field as a number in SI units (km/h to m/s, degrees to rad); NaN when absent.
double field(const dbwsim::io::DecodedFrame& d, const std::string& name) {
  for (const auto& f : d.fields) {
    if (f.name != name) continue;
    const double v = std::strtod(f.value.c_str(), nullptr);
    if (f.unit == "km/h") return v / 3.6;
    if (f.unit == "deg") return v * M_PI / 180.0;
    return v;
  }
  return std::nan("");
}

// The Kiv controller's speed settles within 0.3 m/s by then (2 m/s^2 limit, from 1 s on).
constexpr double kSettled = 8.0;
constexpr double kRunLength = 11.0;

TEST(HostTwoMkz, EachHoldsItsOwnKivSpeed) {
  const Recording rec =
      runWorld("two_mkz", {{"mkz_a", kivAt(4.0, 0.0)}, {"mkz_b", kivAt(7.0, 0.0)}}, kRunLength);
  ASSERT_TRUE(rec.plugin_errors.empty());
  for (const auto& [channel, target] :
       {std::pair<std::string, double>{"mkz_a", 4.0}, {"mkz_b", 7.0}}) {
    SCOPED_TRACE(channel);
    const auto settled = after(rec.odom.at(channel), kSettled);
    ASSERT_GT(settled.size(), 250u);
    for (const auto& r : settled) ASSERT_NEAR(r.vx, target, 0.3) << "at " << r.time;
    EXPECT_EQ(settled.back().child_frame, channel + "/base_footprint");
  }
}

/// One vehicle of the fleet: how it is driven and what it must show.
struct FleetCase {
  std::string channel;
  Platform platform;
  std::string scenario;
  // Vehicle data.
  double wheel_radius, wheelbase, steering_ratio;
  bool signed_wheel_speeds;
  // Its firmware versions, "PLATFORM.MODULE=MAJOR.MINOR.BUILD", in any order.
  std::set<std::string> versions;
  // The state it must settle in.
  int gear;
  double speed, speed_tol;               // forward speed, m/s
  std::optional<double> steering_angle;  // steering wheel, rad, when commanded
};

std::vector<FleetCase> fleetCases() {
  std::vector<FleetCase> cases;
  const std::set<std::string> cd4 = {"0.1=2.6.0", "0.2=2.6.0", "0.3=2.6.0"};
  std::set<std::string> fusion = cd4;
  fusion.insert("0.4=2.6.0");
  // The vehicles stand 6 m apart (mkz at y = 9 m down to pacifica at -9 m): the MKZ turns
  // left, away from the others, the F-150 to the right, behind the Fusion.
  cases.push_back({"mkz", Platform::kFordCd4, kivAt(4.0, 0.1), 0.33, 2.85, 14.8, false, cd4, 4, 4.0,
                   0.3, std::nullopt});
  cases.push_back({"fusion", Platform::kFordCd4, kivAt(7.0, 0.0), 0.33, 2.85, 14.8, true, fusion, 4,
                   7.0, 0.3, std::nullopt});
  // Direct pedals and steering: light throttle, the steering wheel at 90 degrees right.
  cases.push_back({"f150",
                   Platform::kFordP5,
                   shiftTo("drive") + "  - {at: 1.0, throttle: 0.15, steering: {angle_deg: -90}}\n",
                   0.4,
                   3.67,
                   18.0,
                   true,
                   {"1.2=1.5.0", "1.3=1.5.0", "1.4=1.5.0", "1.5=1.5.0"},
                   4,
                   2.0,
                   2.0,
                   -M_PI / 2});
  // Backwards on light throttle in REVERSE.
  cases.push_back({"pacifica",
                   Platform::kFcaRu,
                   shiftTo("reverse") + "  - {at: 1.0, throttle: 0.15}\n",
                   0.365,
                   3.08,
                   16.2,
                   true,
                   {"16.1=1.6.0", "16.2=1.6.0", "16.3=1.6.0", "16.4=1.6.0"},
                   2,
                   -3.0,
                   2.0,
                   std::nullopt});
  return cases;
}

std::string versionText(const can_msgs::msg::Frame& f) {
  auto u16 = [&](int i) { return f.data[i] | f.data[i + 1] << 8; };
  return std::to_string(f.data[1]) + "." + std::to_string(f.data[0]) + "=" +
         std::to_string(u16(2)) + "." + std::to_string(u16(4)) + "." + std::to_string(u16(6));
}

/// The odometry row closest in time to t.
const OdomRow& at(const std::vector<OdomRow>& rows, double t) {
  return *std::min_element(rows.begin(), rows.end(), [t](const OdomRow& a, const OdomRow& b) {
    return std::fabs(a.time - t) < std::fabs(b.time - t);
  });
}

// All vehicles of the fleet world at once, each on its own inputs: two under Kiv control at
// different speeds (one of them turning), one on direct throttle and steering, one backing
// up; they are placed so that they do not meet.
TEST(HostFleet, EachVehicleFollowsItsOwnCommandsInItsOwnDialect) {
  const std::vector<FleetCase> cases = fleetCases();
  std::map<std::string, std::string> scenarios;
  for (const auto& c : cases) scenarios[c.channel] = c.scenario;
  const Recording rec = runWorld("fleet", scenarios, kRunLength);
  ASSERT_EQ(cases.size(), 4u);
  EXPECT_TRUE(rec.plugin_errors.empty());

  std::set<std::string> prefixed;
  for (const FleetCase& c : cases) {
    SCOPED_TRACE(c.channel);
    const dbwsim::io::PlatformCodecs* codecs = dbwsim::io::codecsFor(c.platform);
    ASSERT_NE(codecs, nullptr);
    const auto& odom = rec.odom.at(c.channel);
    const auto& rx = rec.rx.at(c.channel);
    const std::string frame = c.channel + "/base_footprint";
    prefixed.insert(frame);

    // Its own commanded state, from the ground truth.
    const auto settled = after(odom, kSettled);
    ASSERT_GT(settled.size(), 250u);
    for (const auto& r : settled) ASSERT_NEAR(r.vx, c.speed, c.speed_tol) << "at " << r.time;

    // Only its own dialect, with its own firmware versions.
    std::set<std::string> versions;
    std::optional<int> gear;
    std::optional<double> steering;
    const RxFrame* last_steering = nullptr;
    const RxFrame* last_wheels = nullptr;
    for (const RxFrame& f : rx) {
      const auto d = codecs->describe(f.frame.id, f.frame.data.data());
      ASSERT_TRUE(d.known) << "id " << std::hex << f.frame.id;
      if (d.name == "VersionReport") versions.insert(versionText(f.frame));
      if (auto g = codecs->gear_state(f.frame)) gear = g;
      if (auto s = codecs->steering_angle(f.frame)) {
        steering = s;
        last_steering = &f;
      }
      if (d.name == "WheelSpeedReport") last_wheels = &f;
    }
    EXPECT_EQ(versions, c.versions);

    // Its reports agree with its ground truth: gear, steering against the yaw rate, the
    // steering report's speed, the rear wheel speeds.
    EXPECT_EQ(gear, c.gear);
    ASSERT_TRUE(steering && last_steering && last_wheels);
    if (c.steering_angle) {
      EXPECT_NEAR(*steering, *c.steering_angle, 0.01);
    }
    const OdomRow& truth = at(odom, last_steering->time);
    const double road = *steering / c.steering_ratio;
    EXPECT_NEAR(truth.wz, truth.vx * std::tan(road) / c.wheelbase,
                0.01 + 0.1 * std::fabs(truth.wz));
    const auto sd = codecs->describe(last_steering->frame.id, last_steering->frame.data.data());
    EXPECT_NEAR(field(sd, "speed"), std::fabs(truth.vx), 0.05);
    const auto wd = codecs->describe(last_wheels->frame.id, last_wheels->frame.data.data());
    const double rear = (field(wd, "rear_left") + field(wd, "rear_right")) / 2.0 * c.wheel_radius;
    const double v = at(odom, last_wheels->time).vx;
    EXPECT_NEAR(rear, c.signed_wheel_speeds ? v : std::fabs(v), 0.1);

    // Its frame names: odometry and TF carry its prefix, and the TF is its own pose.
    for (const auto& r : odom) ASSERT_EQ(r.child_frame, frame);
    ASSERT_EQ(rec.tf.count(frame), 1u);
    const TfSeen& tf = rec.tf.at(frame);
    EXPECT_EQ(tf.parent, "world");
    EXPECT_EQ(tf.count, odom.size());
    EXPECT_NEAR(tf.last_pos.X(), odom.back().x, 1e-5);
    EXPECT_NEAR(tf.last_pos.Y(), odom.back().y, 1e-5);
  }
  // No other frame on /tf: nothing unprefixed, nothing from a vehicle without a plugin.
  std::set<std::string> on_tf;
  for (const auto& [name, seen] : rec.tf) on_tf.insert(name);
  EXPECT_EQ(on_tf, prefixed);
}

}  // namespace
