// The stand-ins refuse what the real rclcpp and tf2 refuse, and do not wait where rclcpp does
// not wait.

#include <gtest/gtest.h>

#include <tf2/LinearMath/Matrix3x3.h>
#include <tf2/LinearMath/Quaternion.h>
#include <atomic>
#include <chrono>
#include <dbwsim_compat/host.hh>
#include <future>
#include <gazebo_ros/node.hpp>
#include <memory>
#include <rclcpp/rclcpp.hpp>
#include <sdf/sdf.hh>
#include <std_msgs/msg/int32.hpp>
#include <string>
#include <thread>

namespace {

using rclcpp::exceptions::InvalidNodeNameError;

TEST(CompatNodeName, InvalidNamesAreRefusedWithTheNameAndTheRule) {
  const struct {
    std::string name;
    const char* rule;
    size_t index;
  } bad[] = {
      {"", "must not be empty", 0},
      {"2mkz", "must not start with a number", 0},
      {"dbw-mkz", "other than alphanumerics or '_'", 3},
      {"dbw.mkz", "other than alphanumerics or '_'", 3},
      {"dbw mkz", "other than alphanumerics or '_'", 3},
      {"9-a", "other than alphanumerics or '_'", 1},  // characters are checked first
      {std::string(256, 'a'), "should not exceed '255'", 254},
  };
  for (const auto& c : bad) {
    try {
      rclcpp::Node node(c.name, "/names");
      ADD_FAILURE() << "accepted '" << c.name << "'";
    } catch (const InvalidNodeNameError& e) {
      EXPECT_NE(std::string(e.what()).find("'" + c.name + "'"), std::string::npos) << e.what();
      EXPECT_NE(e.error_msg.find(c.rule), std::string::npos) << e.what();
      EXPECT_EQ(e.invalid_index, c.index) << c.name;
    }
  }
  for (const std::string& good : {std::string("dbw"), std::string("_dbw"), std::string("dbw_mkz_2"),
                                  std::string("A9"), std::string(255, 'a')}) {
    EXPECT_NO_THROW(rclcpp::Node(good, "/names")) << good;
  }
}

sdf::ElementPtr pluginNamed(const std::string& name) {
  const std::string xml = "<sdf version='1.6'><model name='car'><plugin name='" + name +
                          "' filename='libdbw.so'/></model></sdf>";
  sdf::SDFPtr doc(new sdf::SDF());
  sdf::init(doc);
  EXPECT_TRUE(sdf::readString(xml, doc)) << xml;
  return doc->Root()->GetElement("model")->GetElement("plugin");
}

// gazebo_ros takes the plugin's name as the node name as it is; nothing rewrites it.
TEST(CompatNodeName, GazeboRosNodeOfAnInvalidPluginNameThrows) {
  EXPECT_THROW(gazebo_ros::Node::Get(pluginNamed("dbw-mkz")), InvalidNodeNameError);
  EXPECT_THROW(gazebo_ros::Node::Get(pluginNamed("1dbw")), InvalidNodeNameError);
  EXPECT_STREQ(gazebo_ros::Node::Get(pluginNamed("dbw_mkz"))->get_name(), "dbw_mkz");
}

// Dropping a subscription whose callback is running returns at once; the callback finishes
// on what it holds, and nothing more is delivered.
TEST(CompatBus, DroppingASubscriptionDoesNotWaitForItsRunningCallback) {
  auto node = std::make_shared<rclcpp::Node>("drop_test", "/drop");
  auto pub = node->create_publisher<std_msgs::msg::Int32>("t", 10);
  std::atomic<bool> entered{false}, gate{false};
  std::atomic<int> calls{0};
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  std::atomic<int> seen_in_callback{0};
  auto sub = node->create_subscription<std_msgs::msg::Int32>(
      "t", 10, [&, held](std_msgs::msg::Int32::ConstSharedPtr) {
        entered = true;
        while (!gate.load()) std::this_thread::yield();
        seen_in_callback = *held;
        ++calls;
      });
  held.reset();
  std_msgs::msg::Int32 m;
  pub->publish(m);
  while (!entered.load()) std::this_thread::yield();
  pub->publish(m);  // queued behind the running callback; discarded with the subscription

  auto dropped = std::async(std::launch::async, [&] { sub.reset(); });
  const bool returned = dropped.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "dropping the subscription waited for its callback";
  EXPECT_FALSE(watch.expired()) << "the running callback's captures are gone";
  gate = true;
  dropped.wait();
  dbwsim_compat::flushExecutor();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(seen_in_callback.load(), 7);
  EXPECT_TRUE(watch.expired());
}

// A thread that holds its wake-ups (the host, during a step) still gets every message
// delivered: when it releases them, and at once if it flushes while holding.
TEST(CompatBus, HeldWakeupsAreNotLost) {
  auto node = std::make_shared<rclcpp::Node>("held_test", "/held");
  auto pub = node->create_publisher<std_msgs::msg::Int32>("t", 10);
  std::atomic<int> calls{0};
  auto sub = node->create_subscription<std_msgs::msg::Int32>(
      "t", 10, [&](std_msgs::msg::Int32::ConstSharedPtr) { ++calls; });
  dbwsim_compat::flushExecutor();  // the executor is idle, waiting for work
  std_msgs::msg::Int32 m;
  auto waitFor = [&](int n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (calls.load() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return calls.load();
  };
  {
    const dbwsim_compat::HeldWakeups held;
    for (int i = 0; i < 3; ++i) pub->publish(m);
    // Flushing on the holding thread wakes the executor first (else this never returns).
    dbwsim_compat::flushExecutor();
    EXPECT_EQ(calls.load(), 3);
    for (int i = 0; i < 2; ++i) pub->publish(m);
  }
  EXPECT_EQ(waitFor(5), 5) << "messages published while held were not delivered on release";
}

// Entries are reached through rows and columns only, as in tf2.
TEST(CompatTf2, MatrixRowsAndColumns) {
  tf2::Quaternion q;
  q.setRPY(0.0, 0.0, M_PI / 2.0);  // yaw a quarter turn: x goes to y
  const tf2::Matrix3x3 m(q);
  const double rows[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(m[i].x(), rows[i][0], 1e-12);
    EXPECT_NEAR(m[i].y(), rows[i][1], 1e-12);
    EXPECT_NEAR(m.getRow(i).z(), rows[i][2], 1e-12);
    const tf2::Vector3 col = m.getColumn(i);
    EXPECT_NEAR(col.x(), rows[0][i], 1e-12);
    EXPECT_NEAR(col.y(), rows[1][i], 1e-12);
    EXPECT_NEAR(col.z(), rows[2][i], 1e-12);
  }
}

}  // namespace
