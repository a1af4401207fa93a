/*
 * A pose plus its uncertainty.
 */
#ifndef COMPAT_GEOMETRY_MSGS_POSE_WITH_COVARIANCE_HPP_
#define COMPAT_GEOMETRY_MSGS_POSE_WITH_COVARIANCE_HPP_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "geometry_msgs/msg/pose.hpp"
namespace geometry_msgs {
namespace msg {

struct PoseWithCovariance {
  Pose pose;
  // The 36 entries form a 6x6 row-major matrix over x, y, z and the three rotation axes; all zero
  // by default.
  std::array<double, 36> covariance{};
  using SharedPtr = std::shared_ptr<PoseWithCovariance>;
  using ConstSharedPtr = std::shared_ptr<const PoseWithCovariance>;
};

}  // namespace msg
}  // namespace geometry_msgs

#endif  // COMPAT_GEOMETRY_MSGS_POSE_WITH_COVARIANCE_HPP_
