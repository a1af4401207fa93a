/*
 * Estimated pose and velocity of a body, each with a covariance, stamped by a header.
 */
#ifndef COMPAT_NAV_MSGS_ODOMETRY_HPP_
#define COMPAT_NAV_MSGS_ODOMETRY_HPP_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "geometry_msgs/msg/pose_with_covariance.hpp"
#include "geometry_msgs/msg/twist_with_covariance.hpp"
#include "std_msgs/msg/header.hpp"
namespace nav_msgs {
namespace msg {

struct Odometry {
  std_msgs::msg::Header header;
  // Frame that the twist is expressed in; the pose is given in the header's frame_id, following
  // the ROS odometry convention.
  std::string child_frame_id;
  geometry_msgs::msg::PoseWithCovariance pose;
  geometry_msgs::msg::TwistWithCovariance twist;
  using SharedPtr = std::shared_ptr<Odometry>;
  using ConstSharedPtr = std::shared_ptr<const Odometry>;
};

}  // namespace msg
}  // namespace nav_msgs

#endif  // COMPAT_NAV_MSGS_ODOMETRY_HPP_
