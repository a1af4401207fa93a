/*
 * Rotation as a quaternion, with x, y, z imaginary and w real.
 */
#ifndef COMPAT_GEOMETRY_MSGS_QUATERNION_HPP_
#define COMPAT_GEOMETRY_MSGS_QUATERNION_HPP_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace geometry_msgs {
namespace msg {

struct Quaternion {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  // Starts at 1, so a default value is the identity rotation rather than the all-zero quaternion.
  double w = 1.0;
  using SharedPtr = std::shared_ptr<Quaternion>;
  using ConstSharedPtr = std::shared_ptr<const Quaternion>;
};

}  // namespace msg
}  // namespace geometry_msgs

#endif  // COMPAT_GEOMETRY_MSGS_QUATERNION_HPP_
