// Ground truth: the IMU record, filtered accelerations, heading, GPS position, odometry and
// TF contents, frame names and the publication switches.
//
// Filter outputs come from a float32 model of the 10/(s+10) filter (numpy, run once); the
// GPS position from pyproj (WGS-84, UTM zone 17).

#include <gtest/gtest.h>

#include <cmath>
#include <nav_msgs/msg/odometry.hpp>
#include <ostream>
#include <string>
#include <tf2_msgs/msg/tf_message.hpp>
#include <vector>

#include "plugin_fixture.hh"

namespace dbwsim_test {
namespace {

using ignition::math::Pose3d;
using ignition::math::Quaterniond;
using ignition::math::Vector3d;

// Full double-precision pi, used for the heading cases and for the [0, 2 pi) bounds the heading
// must stay within.
constexpr double kPi = 3.141592653589793;

// With no motion and an identity pose, every ground-truth output is the default: gravity only, a
// heading of east and the default reference position.
TEST_F(PluginTest, AtRestOnLevelGround) {
  load("<pub_tf>1</pub_tf><pub_odom>1</pub_odom>");
  auto node = std::make_shared<rclcpp::Node>("probe");
  Collector<nav_msgs::msg::Odometry> odom(node, "/ground_truth_odom");
  // Eleven steps give exactly one update, as the single odometry message and the 11 ms stamp
  // checked below show.
  step(11);

  const auto& imu = plugin_->imu_;
  EXPECT_EQ(imu.header.stamp.sec, 0);
  EXPECT_EQ(imu.header.stamp.nanosec, 11000000u);
  EXPECT_EQ(imu.header.frame_id, "base_footprint");
  EXPECT_EQ(imu.angular_velocity.x, 0.0);
  EXPECT_EQ(imu.angular_velocity.y, 0.0);
  EXPECT_EQ(imu.angular_velocity.z, 0.0);
  EXPECT_EQ(imu.linear_acceleration.x, 0.0);
  EXPECT_EQ(imu.linear_acceleration.y, 0.0);
  // Gravity shows as -9.81 on z in the vehicle frame; the Gravity cases below use the same sign
  // for tilted attitudes.
  EXPECT_EQ(imu.linear_acceleration.z, -9.81);
  // Orientation and covariances are never filled.
  EXPECT_EQ(imu.orientation.w, 1.0);
  EXPECT_EQ(imu.orientation.z, 0.0);
  for (double c : imu.linear_acceleration_covariance) EXPECT_EQ(c, 0.0);
  EXPECT_EQ(plugin_->long_accel_, 0.0);
  // Yaw 0 faces east and heading counts clockwise from north, so east reads pi/2 (see the Heading
  // cases).
  EXPECT_NEAR(plugin_->heading_, kPi / 2, 1e-12);
  // At the world origin the position is the default reference, 45 N 81 W.
  EXPECT_NEAR(plugin_->latitude_, 45.0, 1e-8);
  EXPECT_NEAR(plugin_->longitude_, -81.0, 1e-8);

  const auto msgs = odom.messages();
  ASSERT_EQ(msgs.size(), 1u);
  const auto& t = msgs[0].twist.twist;
  EXPECT_EQ(t.linear.x, 0.0);
  EXPECT_EQ(t.linear.y, 0.0);
  EXPECT_EQ(t.linear.z, 0.0);
  EXPECT_EQ(t.angular.x, 0.0);
  EXPECT_EQ(t.angular.y, 0.0);
  EXPECT_EQ(t.angular.z, 0.0);
}

// The parameter is only a sign, so each expectation runs once driving forwards and once in
// reverse.
class LongAccel : public PluginTest, public ::testing::WithParamInterface<double> {};

// The raw value is the change of |speed| over the nominal 0.01 s, so speeding up in reverse
// reads the same as speeding up forwards.
TEST_P(LongAccel, FilteredChangeOfSpeedMagnitude) {
  const double sign = GetParam();
  load();
  // From rest to 1 m/s over the nominal 0.01 s is the raw 100 noted below.
  setSpeed(1.0 * sign);
  step(11);  // raw 100: the filter's first output is 0
  EXPECT_EQ(plugin_->long_accel_, 0.0);
  setSpeed(1.5 * sign);
  // Outputs of the float32 filter model from the file's header, so the tolerance of 1e-5 allows
  // for single-precision rounding rather than a different law.
  const double expected[] = {11.451248168945312, 12.741605758666992, 11.528120040893555};
  for (double e : expected) {  // raw 50, then 0, 0
    step(11);
    EXPECT_NEAR(plugin_->long_accel_, e, 1e-5);
    // On level ground gravity adds nothing along x, so the IMU x value must equal the filtered
    // value exactly.
    EXPECT_EQ(plugin_->imu_.linear_acceleration.x, plugin_->long_accel_);  // level
  }
}
INSTANTIATE_TEST_SUITE_P(Directions, LongAccel, ::testing::Values(1.0, -1.0));

TEST_F(PluginTest, AngularRatesLateralAccelerationAndTwist) {
  load("<pub_odom>1</pub_odom>");
  auto node = std::make_shared<rclcpp::Node>("probe");
  Collector<nav_msgs::msg::Odometry> odom(node, "/ground_truth_odom");
  setSpeed(2.0);
  link().angular = Vector3d(0.1, 0.2, 0.5);
  // Lateral input -speed * yaw rate = -1 at every call.
  const double lateral[] = {0.0, -0.13832199573516846, -0.2203865647315979};
  // Same filter as the longitudinal case: the first update reads 0 and the next ones move toward
  // the constant -1 input.
  for (double e : lateral) {
    step(11);
    EXPECT_NEAR(plugin_->imu_.linear_acceleration.y, e, 1e-6);
  }
  // Angular rates are copied straight from the link, unfiltered, so they compare exactly.
  EXPECT_EQ(plugin_->imu_.angular_velocity.x, 0.1);
  EXPECT_EQ(plugin_->imu_.angular_velocity.y, 0.2);
  EXPECT_EQ(plugin_->imu_.angular_velocity.z, 0.5);

  const auto msgs = odom.messages();
  // Three calls of step(11) give three updates and so three odometry messages.
  ASSERT_EQ(msgs.size(), 3u);
  const auto& t = msgs.back().twist.twist;
  // The twist carries speed on x and only the yaw rate; the 0.1 and 0.2 roll and pitch rates that
  // reach the IMU are left out of it.
  EXPECT_EQ(t.linear.x, 2.0);
  EXPECT_EQ(t.linear.y, 0.0);
  EXPECT_EQ(t.linear.z, 0.0);
  EXPECT_EQ(t.angular.x, 0.0);
  EXPECT_EQ(t.angular.y, 0.0);
  EXPECT_EQ(t.angular.z, 0.5);
}

// The quaternion (w, x, y) with z fixed at 0 gives pure roll or pitch, and (gx, gy, gz) is the
// gravity vector expected in the vehicle frame.
struct GravityCase {
  const char* name;
  double w, x, y;
  double gx, gy, gz;
};

void PrintTo(const GravityCase& c, std::ostream* os) {
  *os << c.name;
}

class Gravity : public PluginTest, public ::testing::WithParamInterface<GravityCase> {};

TEST_P(Gravity, SeenFromTheVehicleFrame) {
  const GravityCase& c = GetParam();
  load();
  link().pose = Pose3d(Vector3d(0, 0, 0), Quaterniond(c.w, c.x, c.y, 0.0));
  step(11);
  // No filter is involved here, so the expected values must hold to 1e-12.
  EXPECT_NEAR(plugin_->imu_.linear_acceleration.x, c.gx, 1e-12);
  EXPECT_NEAR(plugin_->imu_.linear_acceleration.y, c.gy, 1e-12);
  EXPECT_NEAR(plugin_->imu_.linear_acceleration.z, c.gz, 1e-12);
}
INSTANTIATE_TEST_SUITE_P(Attitudes, Gravity,
                         ::testing::Values(
                             // 0.1 rad about y: (9.81 sin 0.1, 0, -9.81 cos 0.1)
                             GravityCase{"Pitch", 0.9987502603949663, 0.0, 0.04997916927067833,
                                         0.9793658173053843, 0.0, -9.760990861377433},
                             // 0.1 rad about x: (0, -9.81 sin 0.1, -9.81 cos 0.1)
                             GravityCase{"Roll", 0.9987502603949663, 0.04997916927067833, 0.0, 0.0,
                                         -0.9793658173053843, -9.760990861377433}),
                         [](const ::testing::TestParamInfo<GravityCase>& info) {
                           return info.param.name;
                         });

// yaw is the link's rotation about z in the world, heading the expected angle clockwise from
// north.
struct HeadingCase {
  const char* name;
  double yaw;
  double heading;
};

void PrintTo(const HeadingCase& c, std::ostream* os) {
  *os << c.name;
}

class Heading : public PluginTest, public ::testing::WithParamInterface<HeadingCase> {};

TEST_P(Heading, ClockwiseFromNorthInZeroToTwoPi) {
  load();
  const double yaw = GetParam().yaw;
  // Pure rotation about z by yaw: (cos yaw/2, 0, 0, sin yaw/2).
  link().pose =
      Pose3d(Vector3d(0, 0, 0), Quaterniond(std::cos(yaw / 2), 0.0, 0.0, std::sin(yaw / 2)));
  step(11);
  const double h = plugin_->heading_;
  EXPECT_GE(h, 0.0);
  EXPECT_LT(h, 2 * kPi);
  // Compared as directions: north may come out as a hair below 2 pi.
  const double diff = std::remainder(h - GetParam().heading, 2 * kPi);
  EXPECT_NEAR(diff, 0.0, 1e-9) << "heading " << h;
}
// Each heading is pi/2 - yaw wrapped into [0, 2 pi): West has yaw pi, giving -pi/2 and so 3 pi/2;
// SouthWest has -3 pi/4, giving 5 pi/4.
INSTANTIATE_TEST_SUITE_P(
    Directions, Heading,
    ::testing::Values(HeadingCase{"East", 0.0, kPi / 2}, HeadingCase{"North", kPi / 2, 0.0},
                      HeadingCase{"South", -kPi / 2, kPi}, HeadingCase{"West", kPi, 3 * kPi / 2},
                      HeadingCase{"NorthEast", kPi / 4, kPi / 4},
                      HeadingCase{"NorthWest", 3 * kPi / 4, 7 * kPi / 4},
                      HeadingCase{"SouthWest", -3 * kPi / 4, 5 * kPi / 4}),
    [](const ::testing::TestParamInfo<HeadingCase>& info) { return info.param.name; });

// sdf is the extra plugin fragment for the case and child the frame name expected in the IMU
// record, the TF and the odometry.
struct FrameCase {
  const char* name;
  const char* sdf;
  const char* child;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << c.name;
}

class GroundTruthFrames : public PluginTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(GroundTruthFrames, OdometryAndTransformContents) {
  load(std::string("<pub_tf>1</pub_tf><pub_odom>1</pub_odom>") + GetParam().sdf);
  auto node = std::make_shared<rclcpp::Node>("probe");
  Collector<nav_msgs::msg::Odometry> odom(node, "/ground_truth_odom");
  Collector<tf2_msgs::msg::TFMessage> tf(node, "/tf");
  // Yaw 0.3 rad, handed over 1 % too long: the published quaternion is normalised.
  const double qw = 0.9887710779360422, qz = 0.14943813247359922;
  // Position (1.5, -2.0, 0.3) and the scaled quaternion are handed to the plugin through the fake
  // link.
  link().pose = Pose3d(Vector3d(1.5, -2.0, 0.3), Quaterniond(1.01 * qw, 0.0, 0.0, 1.01 * qz));
  setSpeed(4.0);
  link().angular = Vector3d(0.01, 0.02, 0.25);
  step(11);

  // The IMU record takes the same prefixed frame name as the TF and odometry.
  EXPECT_EQ(plugin_->imu_.header.frame_id, GetParam().child);

  const auto tfs = tf.messages();
  ASSERT_EQ(tfs.size(), 1u);
  ASSERT_EQ(tfs[0].transforms.size(), 1u);
  const auto& ts = tfs[0].transforms[0];
  // The parent frame is world whether or not a prefix is set.
  EXPECT_EQ(ts.header.frame_id, "world");
  EXPECT_EQ(ts.child_frame_id, GetParam().child);
  EXPECT_EQ(ts.header.stamp.sec, 0);
  EXPECT_EQ(ts.header.stamp.nanosec, 11000000u);
  // Translation is copied unchanged, so it compares exactly; only the rotation is normalised.
  EXPECT_EQ(ts.transform.translation.x, 1.5);
  EXPECT_EQ(ts.transform.translation.y, -2.0);
  EXPECT_EQ(ts.transform.translation.z, 0.3);
  EXPECT_NEAR(ts.transform.rotation.x, 0.0, 1e-12);
  EXPECT_NEAR(ts.transform.rotation.y, 0.0, 1e-12);
  EXPECT_NEAR(ts.transform.rotation.z, qz, 1e-12);
  EXPECT_NEAR(ts.transform.rotation.w, qw, 1e-12);

  const auto odoms = odom.messages();
  ASSERT_EQ(odoms.size(), 1u);
  const auto& o = odoms[0];
  EXPECT_EQ(o.header.frame_id, "world");
  EXPECT_EQ(o.child_frame_id, GetParam().child);
  EXPECT_EQ(o.header.stamp.sec, 0);
  EXPECT_EQ(o.header.stamp.nanosec, 11000000u);
  EXPECT_EQ(o.pose.pose.position.x, 1.5);
  EXPECT_EQ(o.pose.pose.position.y, -2.0);
  EXPECT_EQ(o.pose.pose.position.z, 0.3);
  EXPECT_NEAR(o.pose.pose.orientation.x, 0.0, 1e-12);
  EXPECT_NEAR(o.pose.pose.orientation.y, 0.0, 1e-12);
  EXPECT_NEAR(o.pose.pose.orientation.z, qz, 1e-12);
  EXPECT_NEAR(o.pose.pose.orientation.w, qw, 1e-12);
  // Linear x is the set speed; roll and pitch rates of 0.01 and 0.02 are dropped, the 0.25 yaw
  // rate kept.
  EXPECT_EQ(o.twist.twist.linear.x, 4.0);
  EXPECT_EQ(o.twist.twist.linear.y, 0.0);
  EXPECT_EQ(o.twist.twist.angular.x, 0.0);
  EXPECT_EQ(o.twist.twist.angular.y, 0.0);
  EXPECT_EQ(o.twist.twist.angular.z, 0.25);
  // Both covariance arrays stay all zero.
  for (double c : o.pose.covariance) EXPECT_EQ(c, 0.0);
  for (double c : o.twist.covariance) EXPECT_EQ(c, 0.0);
}
INSTANTIATE_TEST_SUITE_P(
    Prefixes, GroundTruthFrames,
    ::testing::Values(FrameCase{"NoPrefix", "", "base_footprint"},
                      FrameCase{"Car1", "<tf_prefix>car1</tf_prefix>", "car1/base_footprint"}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

// One case per combination of the pub_tf and pub_odom switches.
struct SwitchCase {
  const char* name;
  bool tf;
  bool odom;
};

void PrintTo(const SwitchCase& c, std::ostream* os) {
  *os << c.name;
}

class PublishSwitches : public PluginTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(PublishSwitches, EachOutputOnlyWhenAskedFor) {
  const SwitchCase& c = GetParam();
  // A namespace per case keeps the topicExists check from seeing the odometry topic of another
  // case.
  const std::string ns = std::string("/switch_") + c.name;
  load("<ros><namespace>" + ns + "</namespace></ros><pub_tf>" + (c.tf ? "1" : "0") +
       "</pub_tf><pub_odom>" + (c.odom ? "1" : "0") + "</pub_odom>");
  auto node = std::make_shared<rclcpp::Node>("probe");
  // TF is listened to on the global /tf, which does not follow the namespace.
  Collector<tf2_msgs::msg::TFMessage> tf(node, "/tf");
  std::unique_ptr<Collector<nav_msgs::msg::Odometry>> odom;
  // The odometry collector is made only when odometry is on, because subscribing would itself make
  // the topic exist and defeat the check below.
  if (c.odom)
    odom = std::make_unique<Collector<nav_msgs::msg::Odometry>>(node, ns + "/ground_truth_odom");
  // 33 steps give three updates, so each enabled output must have sent exactly three messages.
  step(33);
  EXPECT_EQ(tf.messages().size(), c.tf ? 3u : 0u);
  if (c.odom) {
    ASSERT_NE(plugin_->odom_pub_, nullptr);
    EXPECT_EQ(odom->messages().size(), 3u);
  } else {
    // Not even a publisher exists.
    EXPECT_EQ(plugin_->odom_pub_, nullptr);
    EXPECT_FALSE(topicExists(ns + "/ground_truth_odom"));
  }
}
INSTANTIATE_TEST_SUITE_P(
    Cases, PublishSwitches,
    ::testing::Values(SwitchCase{"None", false, false}, SwitchCase{"TfOnly", true, false},
                      SwitchCase{"OdomOnly", false, true}, SwitchCase{"Both", true, true}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return info.param.name; });

// Even with TF and odometry on, over 1010 steps nothing reaches the CAN receive topic.
TEST_F(PluginTest, BaseClassPublishesNothingOnCan) {
  load("<pub_tf>1</pub_tf><pub_odom>1</pub_odom>");
  auto node = std::make_shared<rclcpp::Node>("probe");
  Collector<can_msgs::msg::Frame> can(node, "/can_bus_dbw/can_rx");
  step(1010);
  EXPECT_TRUE(can.messages().empty());
}

// The link pose is taken as metres east and north of the reference's UTM position, which is then
// converted back to latitude and longitude.
TEST_F(PluginTest, GpsPositionFromTheDefaultReference) {
  load();
  // 1000 m east and 1000 m north of the reference.
  link().pose = Pose3d(Vector3d(1000.0, 1000.0, 0.0), Quaterniond(1.0, 0.0, 0.0, 0.0));
  step(11);
  // pyproj: inverse UTM 17 of (500000 + 1000, 4982950.400226552 + 1000); 1e-7 deg ~ 1 cm.
  EXPECT_NEAR(plugin_->latitude_, 45.00900121498061, 1e-7);
  EXPECT_NEAR(plugin_->longitude_, -80.9873101205432, 1e-7);
}

struct ResolveCase {
  const char* prefix;
  const char* frame;
  const char* resolved;
};

void PrintTo(const ResolveCase& c, std::ostream* os) {
  *os << "\"" << c.prefix << "\" + " << c.frame;
}

// tf_resolve is called as a static function, so no plugin or fixture is needed.
class TfResolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(TfResolve, JoinsWithOneSlashAndNoCleanUp) {
  EXPECT_EQ(gazebo::DbwInterfacePlugin::tf_resolve(GetParam().prefix, GetParam().frame),
            GetParam().resolved);
}
// An empty prefix returns the frame unchanged; a trailing slash on the prefix gives a double
// slash, and a leading slash is kept.
INSTANTIATE_TEST_SUITE_P(Names, TfResolve,
                         ::testing::Values(ResolveCase{"", "base_footprint", "base_footprint"},
                                           ResolveCase{"car1", "base_footprint",
                                                       "car1/base_footprint"},
                                           ResolveCase{"car1/", "x", "car1//x"},
                                           ResolveCase{"/fleet/car2", "y", "/fleet/car2/y"}));

}  // namespace
}  // namespace dbwsim_test
