/*
 * A transform tagged with a time and two frames.
 */
#ifndef COMPAT_GEOMETRY_MSGS_TRANSFORM_STAMPED_HPP_
#define COMPAT_GEOMETRY_MSGS_TRANSFORM_STAMPED_HPP_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "geometry_msgs/msg/transform.hpp"
#include "std_msgs/msg/header.hpp"
namespace geometry_msgs {
namespace msg {

struct TransformStamped {
  std_msgs::msg::Header header;
  // The frame that the transform places, relative to the header's frame_id; the header also
  // carries the stamp.
  std::string child_frame_id;
  Transform transform;
  using SharedPtr = std::shared_ptr<TransformStamped>;
  using ConstSharedPtr = std::shared_ptr<const TransformStamped>;
};

}  // namespace msg
}  // namespace geometry_msgs

#endif  // COMPAT_GEOMETRY_MSGS_TRANSFORM_STAMPED_HPP_
