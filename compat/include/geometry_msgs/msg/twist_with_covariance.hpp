/*
 * A twist plus its uncertainty.
 */
#ifndef COMPAT_GEOMETRY_MSGS_TWIST_WITH_COVARIANCE_HPP_
#define COMPAT_GEOMETRY_MSGS_TWIST_WITH_COVARIANCE_HPP_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "geometry_msgs/msg/twist.hpp"
namespace geometry_msgs {
namespace msg {

struct TwistWithCovariance {
  Twist twist;
  // Row-major 6x6 matrix over the three linear and then the three angular components, all zero by
  // default.
  std::array<double, 36> covariance{};
  using SharedPtr = std::shared_ptr<TwistWithCovariance>;
  using ConstSharedPtr = std::shared_ptr<const TwistWithCovariance>;
};

}  // namespace msg
}  // namespace geometry_msgs

#endif  // COMPAT_GEOMETRY_MSGS_TWIST_WITH_COVARIANCE_HPP_
