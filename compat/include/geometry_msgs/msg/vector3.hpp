/*
 * Three-component vector of doubles, zero by default, used for the translations and velocities of
 * the other messages.
 */
#ifndef COMPAT_GEOMETRY_MSGS_VECTOR3_HPP_
#define COMPAT_GEOMETRY_MSGS_VECTOR3_HPP_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace geometry_msgs {
namespace msg {

struct Vector3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  using SharedPtr = std::shared_ptr<Vector3>;
  using ConstSharedPtr = std::shared_ptr<const Vector3>;
};

}  // namespace msg
}  // namespace geometry_msgs

#endif  // COMPAT_GEOMETRY_MSGS_VECTOR3_HPP_
