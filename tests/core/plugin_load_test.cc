// Construction, Load (parameters, joint binding, ROS endpoints), incomplete models and the
// hand-over of incoming messages to the simulation thread.

#include <gtest/gtest.h>

#include <can_msgs/msg/frame.hpp>
#include <ostream>
#include <std_msgs/msg/int32.hpp>
#include <string>
#include <vector>

#include "plugin_fixture.hh"

namespace dbwsim_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Before Load all three time-outs are set, no CAN frame has arrived, the gear is 0 and nothing has
// touched the model.
TEST_F(PluginTest, ConstructedStateBeforeLoad) {
  EXPECT_TRUE(plugin_->throttle_timeout_);
  EXPECT_TRUE(plugin_->brake_timeout_);
  EXPECT_TRUE(plugin_->steering_timeout_);
  EXPECT_TRUE(plugin_->awaiting_can_);
  EXPECT_EQ(plugin_->gear_, 0);
  EXPECT_EQ(plugin_->imu_.orientation.w, 1.0);
  EXPECT_EQ(plugin_->imu_.header.frame_id, "");
  EXPECT_TRUE(log_->empty());
}

// Only the model element is given, so every parameter takes its default and Load still reports
// that it is running.
TEST_F(PluginTest, LoadWithoutParametersUsesDefaults) {
  testing::internal::CaptureStderr();
  load();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("[INFO]"));
  EXPECT_THAT(err, HasSubstr("Simulating drive-by-wire interface for model [car]"));

  // The default gear is park, not the 0 of construction.
  EXPECT_EQ(plugin_->gear_, gazebo::GEAR_PARK);
  EXPECT_FALSE(plugin_->pub_tf_);
  EXPECT_FALSE(plugin_->pub_odom_);
  // With pub_odom off no odometry publisher is created at all.
  EXPECT_EQ(plugin_->odom_pub_, nullptr);
  EXPECT_EQ(plugin_->tf_prefix_, "");
  // 45 N 81 W lies on the central meridian of zone 17; northing from pyproj (WGS-84, UTM 17).
  EXPECT_EQ(plugin_->utm_zone_, "17T");
  EXPECT_NEAR(plugin_->ref_easting_, 500000.0, 1e-6);
  EXPECT_NEAR(plugin_->ref_northing_, 4982950.400226552, 1e-3);
}

// Load looks up every joint and the link first and sets the steering force limits only after that.
TEST_F(PluginTest, LoadBindsJointsThenSetsSteeringForceLimits) {
  load();
  const std::vector<std::string> expected = {
      "car.GetJoint(steer_fl_joint)",  "car.GetJoint(steer_fr_joint)",
      "car.GetJoint(wheel_rl_joint)",  "car.GetJoint(wheel_rr_joint)",
      "car.GetJoint(wheel_fl_joint)",  "car.GetJoint(wheel_fr_joint)",
      "car.GetLink(base_footprint)",   "steer_fl_joint.SetParam(fmax)",
      "steer_fr_joint.SetParam(fmax)",
  };
  // The call log is compared as a whole, so both the set of calls and their order are checked.
  EXPECT_EQ(texts(load_calls_), expected);
  for (const Call& c : load_calls_) {
    if (c.what != "SetParam") continue;
    // The force limit goes on axis 0 of each steering joint.
    EXPECT_EQ(c.axis, 0u);
    EXPECT_EQ(c.value, 99999.0) << c.text();  // NaN if the value was not a double
  }
}

TEST_F(PluginTest, LoadReadsEveryParameter) {
  load(
      "<production_ref_lat>60.0</production_ref_lat>"
      "<production_ref_lon>5.0</production_ref_lon>"
      "<start_gear>3</start_gear><pub_tf>true</pub_tf><pub_odom>1</pub_odom>"
      "<tf_prefix>car1</tf_prefix>");
  // 60 N 5 E falls in the special zone 32V rather than the plain longitude zone.
  EXPECT_EQ(plugin_->utm_zone_, "32V");  // Norway exception
  // 5 E is west of zone 32's central meridian at 9 E, so the easting is below the 500000 m false
  // easting.
  EXPECT_LT(plugin_->ref_easting_, 500000.0);
  EXPECT_EQ(plugin_->gear_, gazebo::GEAR_NEUTRAL);
  // A boolean parameter accepts "true" as well as "1".
  EXPECT_TRUE(plugin_->pub_tf_);
  EXPECT_TRUE(plugin_->pub_odom_);
  ASSERT_NE(plugin_->odom_pub_, nullptr);
  // With no namespace the relative topic resolves to the root.
  EXPECT_STREQ(plugin_->odom_pub_->get_topic_name(), "/ground_truth_odom");
  EXPECT_EQ(plugin_->tf_prefix_, "car1");
}

class StartGear : public PluginTest, public ::testing::WithParamInterface<int> {};

// Stored as given, without validation.
TEST_P(StartGear, IsStoredUnchanged) {
  load("<start_gear>" + std::to_string(GetParam()) + "</start_gear>");
  EXPECT_EQ(plugin_->gear_, GetParam());
}
// Codes 5 and 9 are included to show that any integer is kept as given.
INSTANTIATE_TEST_SUITE_P(Codes, StartGear, ::testing::Values(0, 1, 2, 3, 4, 5, 9));

struct TopicCase {
  const char* ros;     // <ros> element, may be empty
  const char* prefix;  // where the relative topics end up
};

void PrintTo(const TopicCase& c, std::ostream* os) {
  *os << "namespace \"" << c.prefix << "\"";
}

class Topics : public PluginTest, public ::testing::WithParamInterface<TopicCase> {};

TEST_P(Topics, RelativeTopicsFollowTheNamespaceButTfStaysGlobal) {
  const std::string prefix = GetParam().prefix;
  // Both outputs are switched on so that the odometry topic's namespace can be checked too.
  load(std::string(GetParam().ros) + "<pub_tf>1</pub_tf><pub_odom>1</pub_odom>");
  EXPECT_STREQ(plugin_->can_pub_->get_topic_name(), (prefix + "/can_bus_dbw/can_rx").c_str());
  EXPECT_STREQ(plugin_->can_sub_->get_topic_name(), (prefix + "/can_bus_dbw/can_tx").c_str());
  EXPECT_STREQ(plugin_->turn_signal_sub_->get_topic_name(),
               (prefix + "/physical_turn_signal").c_str());
  ASSERT_NE(plugin_->odom_pub_, nullptr);
  EXPECT_STREQ(plugin_->odom_pub_->get_topic_name(), (prefix + "/ground_truth_odom").c_str());

  auto node = std::make_shared<rclcpp::Node>("probe");
  Collector<tf2_msgs::msg::TFMessage> tf(node, "/tf");
  Collector<nav_msgs::msg::Odometry> odom(node, prefix + "/ground_truth_odom");
  step(11);
  // One update at step 11 sends one TF message on the global /tf even when the node has a
  // namespace.
  EXPECT_EQ(tf.messages().size(), 1u);
  EXPECT_EQ(odom.messages().size(), 1u);

  // A command frame reaches the plugin only on the topic in its namespace.
  auto can = node->create_publisher<can_msgs::msg::Frame>("/elsewhere/can_bus_dbw/can_tx", 10);
  can->publish(can_msgs::msg::Frame());
  dbwsim_compat::flushExecutor();
  // Messages are handed over only at the start of a step, so a step is needed before awaiting_can_
  // can change.
  step();
  EXPECT_TRUE(plugin_->awaiting_can_);
  auto own = node->create_publisher<can_msgs::msg::Frame>(prefix + "/can_bus_dbw/can_tx", 10);
  own->publish(can_msgs::msg::Frame());
  dbwsim_compat::flushExecutor();
  step();
  EXPECT_FALSE(plugin_->awaiting_can_);
}
INSTANTIATE_TEST_SUITE_P(
    Namespaces, Topics,
    ::testing::Values(TopicCase{"", ""},
                      TopicCase{"<ros><namespace>/veh1</namespace></ros>", "/veh1"},
                      TopicCase{"<ros><namespace>veh2</namespace></ros>", "/veh2"}));

// omit is the set of model element names the fake model leaves out.
struct MissingCase {
  const char* name;
  std::set<std::string> omit;
};

void PrintTo(const MissingCase& c, std::ostream* os) {
  *os << c.name;
}

class IncompleteModel : public PluginTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(IncompleteModel, LoadNamesEveryMissingElementAndNeverSteps) {
  // The fake model is replaced before load so that the lookups during Load miss the omitted
  // elements.
  model_ = boost::make_shared<FakeModel>(log_, GetParam().omit);
  const std::string ns = std::string("/incomplete_") + GetParam().name;
  testing::internal::CaptureStderr();
  // Odometry and TF are requested so that their absence shows that Load stopped before wiring up
  // outputs.
  load("<ros><namespace>" + ns + "</namespace></ros><pub_odom>1</pub_odom><pub_tf>1</pub_tf>");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("[ERROR]"));
  // Every missing name is reported, not only the first one found missing.
  for (const std::string& name : GetParam().omit) EXPECT_THAT(err, HasSubstr(name));

  // Nothing is wired up: no topic in the node's namespace exists on the bus.
  for (const auto& s : dbwsim_compat::topicStats()) {
    EXPECT_NE(s.name.rfind(ns + "/", 0), 0u) << s.name;
  }
  EXPECT_EQ(plugin_->can_pub_, nullptr);
  EXPECT_EQ(plugin_->odom_pub_, nullptr);

  // No setup call reached the joints that were found, and stepping never touches them.
  for (const Call& c : load_calls_) EXPECT_NE(c.what, "SetParam") << c.text();
  // Over 1001 steps the aborted plugin must not call the model at all.
  step(1001);
  EXPECT_TRUE(log_->empty()) << log_->front().text();
}
INSTANTIATE_TEST_SUITE_P(
    Cases, IncompleteModel,
    ::testing::Values(MissingCase{"link", {"base_footprint"}},
                      MissingCase{"three", {"steer_fr_joint", "wheel_rr_joint", "base_footprint"}},
                      MissingCase{"wheel", {"wheel_fl_joint"}}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return info.param.name; });

// Frames and lever messages wait for the next step and are handed on at its start, before
// the step's time is taken, so they carry the time of the step before.
TEST_F(PluginTest, IncomingMessagesAreHandedOnAtTheStartOfTheNextStep) {
  load();
  // The log is cleared after five steps so that only what the hand-over produces remains.
  step(5);
  log_->clear();
  auto node = std::make_shared<rclcpp::Node>("probe");
  auto can = node->create_publisher<can_msgs::msg::Frame>("/can_bus_dbw/can_tx", 10);
  auto lever = node->create_publisher<std_msgs::msg::Int32>("/physical_turn_signal", 10);
  can_msgs::msg::Frame frame;
  // 0x123 is 291, the id shown in the recvCan log entry below.
  frame.id = 0x123;
  can->publish(frame);
  std_msgs::msg::Int32 on;
  on.data = 1;
  lever->publish(on);
  dbwsim_compat::flushExecutor();

  // Both messages are queued and neither has been applied before the next step.
  EXPECT_EQ(plugin_->intakePending(), 2u);
  EXPECT_TRUE(plugin_->awaiting_can_);
  EXPECT_EQ(plugin_->turn_signal_, 0);
  EXPECT_TRUE(log_->empty());

  step();  // step 6
  ASSERT_FALSE(log_->empty());
  EXPECT_EQ(log_->front().text(), "plugin.recvCan(291)");
  // The frame is handled at the start of step 6 and carries 0.005 s, the time of step 5.
  EXPECT_DOUBLE_EQ(log_->front().value, 0.005);
  EXPECT_EQ(plugin_->intakePending(), 0u);
  EXPECT_FALSE(plugin_->awaiting_can_);
  EXPECT_EQ(plugin_->turn_signal_, 1);
  EXPECT_EQ(plugin_->physical_turn_signal_, 1);
  // The lever message also takes the step-5 time as both its stamps.
  EXPECT_EQ(plugin_->turn_signal_on_stamp_, stepTime(5));
  EXPECT_EQ(plugin_->physical_turn_signal_stamp_, stepTime(5));
}

}  // namespace
}  // namespace dbwsim_test
