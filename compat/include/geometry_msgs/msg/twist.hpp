/*
 * Linear and angular velocity as two vectors, both zero by default.
 */
#ifndef COMPAT_GEOMETRY_MSGS_TWIST_HPP_
#define COMPAT_GEOMETRY_MSGS_TWIST_HPP_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "geometry_msgs/msg/vector3.hpp"
namespace geometry_msgs {
namespace msg {

struct Twist {
  Vector3 linear;
  // Components are rates about x, y and z, in radians per second in ROS units.
  Vector3 angular;
  using SharedPtr = std::shared_ptr<Twist>;
  using ConstSharedPtr = std::shared_ptr<const Twist>;
};

}  // namespace msg
}  // namespace geometry_msgs

#endif  // COMPAT_GEOMETRY_MSGS_TWIST_HPP_
