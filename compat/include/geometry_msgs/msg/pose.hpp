/*
 * Position and orientation; a default pose is the origin with identity rotation, since
 * Quaternion's w starts at 1.
 */
#ifndef COMPAT_GEOMETRY_MSGS_POSE_HPP_
#define COMPAT_GEOMETRY_MSGS_POSE_HPP_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "geometry_msgs/msg/point.hpp"
#include "geometry_msgs/msg/quaternion.hpp"
namespace geometry_msgs {
namespace msg {

struct Pose {
  Point position;
  // Defaults to the identity, not to an all-zero quaternion.
  Quaternion orientation;
  using SharedPtr = std::shared_ptr<Pose>;
  using ConstSharedPtr = std::shared_ptr<const Pose>;
};

}  // namespace msg
}  // namespace geometry_msgs

#endif  // COMPAT_GEOMETRY_MSGS_POSE_HPP_
