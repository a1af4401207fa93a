// The host stand-ins behave as the plugins expect of Gazebo, rclcpp and tf2.

#include <gtest/gtest.h>

#include <tf2/LinearMath/Matrix3x3.h>
#include <tf2/LinearMath/Quaternion.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <dbwsim_compat/host.hh>
#include <gazebo/common/common.hh>
#include <gazebo_ros/node.hpp>
#include <rclcpp/rclcpp.hpp>
#include <std_msgs/msg/int32.hpp>
#include <thread>
#include <vector>

namespace {

using gazebo::common::Time;

// Time keeps nsec in [0, 1e9) and lets sec carry the sign. For example, 0 - 1.5 s gives sec -2 and
// nsec 500000000, so Double() is -2 + 0.5 = -1.5; Time(-0.001) likewise becomes -1 s plus
// 999000000 ns.
TEST(CompatTime, ArithmeticKeepsNanosecondsNormalised) {
  struct Case {
    Time value;
    int32_t sec, nsec;
    double seconds;
  };
  const Case cases[] = {
      {Time(1, 500000000) + Time(0, 700000000), 2, 200000000, 2.2},
      {Time(1, 0) - Time(0, 1), 0, 999999999, 0.999999999},
      {Time(0, 0) - Time(1, 500000000), -2, 500000000, -1.5},
      {Time(2.25), 2, 250000000, 2.25},
      {Time(-0.001), -1, 999000000, -0.001},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.sec, c.sec);
    EXPECT_EQ(c.value.nsec, c.nsec);
    EXPECT_NEAR(c.value.Double(), c.seconds, 1e-12);
  }
  // A plain double in a comparison is read as seconds.
  EXPECT_TRUE(Time(1, 0) > 0.5);
  EXPECT_TRUE(Time(0, 100000000) <= 0.1);
  EXPECT_TRUE(Time::Zero == 0.0);
}

// Connect returns a pointer that keeps its callback connected. Once c2 leaves scope its callback
// is gone, so the second event adds only 1 (11 to 12) and one connection remains. After c1.reset()
// nothing is called.
TEST(CompatEvents, ConnectionLivesAsLongAsItsPointer) {
  int calls = 0;
  gazebo::event::EventT<void(int)> event;
  auto c1 = event.Connect([&](int v) { calls += v; });
  {
    auto c2 = event.Connect([&](int v) { calls += 10 * v; });
    event(1);
    EXPECT_EQ(calls, 11);
  }
  event(1);
  EXPECT_EQ(calls, 12);
  EXPECT_EQ(event.ConnectionCount(), 1u);
  c1.reset();
  event(1);
  EXPECT_EQ(calls, 12);
}

// Relative names get the namespace prefix, absolute ones stay as they are, and "~/" expands to
// namespace plus node name. Both remaps in the options apply to nested, and a relative target such
// as other resolves inside its namespace.
TEST(CompatNode, TopicNamesResolveInTheNamespace) {
  rclcpp::NodeOptions opts;
  opts.arguments({"-r", "remapped_in:=/elsewhere", "plain:=other"});
  rclcpp::Node root("n");
  // A namespace without a leading slash is made absolute, so car1 becomes /car1.
  rclcpp::Node ns("n", "car1");
  rclcpp::Node nested("n", "/fleet/car2/", opts);
  const struct {
    const rclcpp::Node* node;
    const char* topic;
    const char* resolved;
  } cases[] = {
      {&root, "can_bus_dbw/can_tx", "/can_bus_dbw/can_tx"},
      {&root, "/tf", "/tf"},
      {&ns, "can_bus_dbw/can_tx", "/car1/can_bus_dbw/can_tx"},
      {&ns, "/tf", "/tf"},
      {&ns, "~/private", "/car1/n/private"},
      {&nested, "ground_truth_odom", "/fleet/car2/ground_truth_odom"},
      {&nested, "remapped_in", "/elsewhere"},
      {&nested, "plain", "/fleet/car2/other"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.node->resolve_topic_name(c.topic), c.resolved) << c.topic;
  EXPECT_STREQ(nested.get_namespace(), "/fleet/car2");
  // The logger name is the namespace with its slashes turned to dots, followed by the node name.
  EXPECT_STREQ(nested.get_logger().get_name(), "fleet.car2.n");
}

// The plugin's name attribute becomes the node name. The <ros><namespace> element becomes the
// namespace, with a leading slash added. Each <remapping> becomes a rule whose relative target
// resolves in that namespace.
TEST(CompatNode, GazeboRosNodeTakesNameNamespaceAndRemapsFromSdf) {
  sdf::SDFPtr doc(new sdf::SDF());
  sdf::init(doc);
  ASSERT_TRUE(sdf::readString(
      "<sdf version='1.7'><model name='m'><link name='l'/><plugin name='dbw_iface' filename='x.so'>"
      "<ros><namespace>veh</namespace><remapping>can_bus_dbw/can_rx:=rx</remapping></ros>"
      "</plugin></model></sdf>",
      doc));
  auto node = gazebo_ros::Node::Get(doc->Root()->GetElement("model")->GetElement("plugin"));
  EXPECT_STREQ(node->get_name(), "dbw_iface");
  EXPECT_STREQ(node->get_namespace(), "/veh");
  EXPECT_EQ(node->resolve_topic_name("can_bus_dbw/can_rx"), "/veh/rx");
}

/// Polls `done` until it holds or `limit` has passed; whether it held. A stalled executor
/// then fails the test with a message instead of hanging the run.
template <class Done>
bool waitUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // done is checked before the deadline, so a condition that already holds returns true without
    // sleeping.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(CompatBus, KeepLastDropsOldestAndDeliversInPublicationOrder) {
  auto node = std::make_shared<rclcpp::Node>("bus_test", "/bus");
  std::vector<int> seen;
  std::atomic<bool> gate{false};
  auto pub_a = node->create_publisher<std_msgs::msg::Int32>("a", 10);
  auto pub_b = node->create_publisher<std_msgs::msg::Int32>("b", 10);
  // The first callback blocks until the test has published everything, so the queues fill.
  auto sub_a = node->create_subscription<std_msgs::msg::Int32>(
      "a", 3, [&](std_msgs::msg::Int32::ConstSharedPtr m) {
        // Waiting through waitUntil limits the block to 10 s, so an unset gate cannot stall the
        // executor for good.
        waitUntil([&] { return gate.load(); });
        seen.push_back(m->data);
      });
  auto sub_b = node->create_subscription<std_msgs::msg::Int32>(
      "b", 10, [&](const std_msgs::msg::Int32& m) { seen.push_back(m.data); });
  std_msgs::msg::Int32 m;
  m.data = 0;
  pub_a->publish(m);
  // Wait until the executor has taken message 0 into the blocked callback.
  if (!waitUntil([&] { return sub_a->delivered() > 0; })) {
    gate = true;
    FAIL() << "the executor did not deliver the first message within 10 s";
  }
  for (int i = 1; i <= 5; ++i) {
    m.data = i;
    pub_a->publish(m);  // a keeps 3 of these 5: 3, 4, 5
    m.data = 100 + i;
    pub_b->publish(m);
  }
  gate = true;
  // Returns once the queued callbacks have run, which the exact order checked below relies on.
  dbwsim_compat::flushExecutor();
  // Publication order was 1, 101, 2, 102, 3, 103, ...; a lost 1 and 2 to its depth of 3.
  const std::vector<int> expected = {0, 101, 102, 3, 103, 4, 104, 5, 105};
  EXPECT_EQ(seen, expected);
  // Messages 1 and 2 were pushed out of a's queue of depth 3.
  EXPECT_EQ(sub_a->dropped(), 2u);
  EXPECT_EQ(sub_b->dropped(), 0u);
}

TEST(CompatBus, TopicKeepsOneMessageType) {
  rclcpp::Node node("types", "/types");
  auto p = node.create_publisher<std_msgs::msg::Int32>("t", 1);
  // The topic keeps the type of its first publisher, so a publisher of another type on t throws.
  EXPECT_THROW(node.create_publisher<builtin_interfaces::msg::Time>("t", 1), std::runtime_error);
}

TEST(CompatLogging, ThrottleFollowsTheSimulationClock) {
  rclcpp::Node node("throttle", "/throttle");
  int printed = 0;
  auto emit = [&] {
    testing::internal::CaptureStderr();
    RCLCPP_WARN_THROTTLE(node.get_logger(), *node.get_clock(), 500, "warn %d", 7);
    const std::string out = testing::internal::GetCapturedStderr();
    if (!out.empty()) {
      ++printed;
      EXPECT_NE(out.find("[WARN]"), std::string::npos);
      // The bracketed name is the logger name, made of namespace throttle and node throttle.
      EXPECT_NE(out.find("[throttle.throttle]: warn 7"), std::string::npos);
    }
  };
  const double times[] = {10.0, 10.2, 10.499, 10.5, 10.9, 11.0, 11.0};
  const int expected[] = {1, 1, 1, 2, 2, 3, 3};
  for (size_t i = 0; i < 7; ++i) {
    dbwsim_compat::setSimTime(Time(times[i]));
    emit();
    EXPECT_EQ(printed, expected[i]) << "at " << times[i];
  }
}

TEST(CompatTf2, MatrixNormalisesAndRoundTripsQuaternions) {
  const double s = std::sqrt(0.5);
  const tf2::Quaternion cases[] = {
      {0, 0, 0, 1}, {0, 0, s, s}, {0.1, -0.2, 0.3, 0.9}, {0, 0, 2 * s, 2 * s}, {1, 0, 0, 0}};
  for (const auto& q : cases) {
    tf2::Quaternion out;
    tf2::Matrix3x3(q).getRotation(out);
    tf2::Quaternion unit = q.normalized();
    // q and -q are the same rotation
    const double sign =
        (out.w() * unit.w() + out.x() * unit.x() + out.y() * unit.y() + out.z() * unit.z()) < 0
            ? -1.0
            : 1.0;
    EXPECT_NEAR(out.x(), sign * unit.x(), 1e-12);
    EXPECT_NEAR(out.y(), sign * unit.y(), 1e-12);
    EXPECT_NEAR(out.z(), sign * unit.z(), 1e-12);
    EXPECT_NEAR(out.w(), sign * unit.w(), 1e-12);
  }
  // Roll, pitch and yaw within range come back as they were set.
  double r, p, y;
  tf2::Quaternion q;
  q.setRPY(0.1, -0.2, 1.3);
  tf2::Matrix3x3(q).getRPY(r, p, y);
  EXPECT_NEAR(r, 0.1, 1e-12);
  EXPECT_NEAR(p, -0.2, 1e-12);
  EXPECT_NEAR(y, 1.3, 1e-12);
}

}  // namespace
