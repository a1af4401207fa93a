/*
 * Rigid transform made of a translation and a rotation; a default one is the identity, with zero
 * shift and a unit quaternion.
 */
#ifndef COMPAT_GEOMETRY_MSGS_TRANSFORM_HPP_
#define COMPAT_GEOMETRY_MSGS_TRANSFORM_HPP_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "geometry_msgs/msg/quaternion.hpp"
#include "geometry_msgs/msg/vector3.hpp"
namespace geometry_msgs {
namespace msg {

struct Transform {
  Vector3 translation;
  // Rotation of the child frame relative to its parent.
  Quaternion rotation;
  using SharedPtr = std::shared_ptr<Transform>;
  using ConstSharedPtr = std::shared_ptr<const Transform>;
};

}  // namespace msg
}  // namespace geometry_msgs

#endif  // COMPAT_GEOMETRY_MSGS_TRANSFORM_HPP_
