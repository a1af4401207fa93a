/*
 * Defines the transform message, a list of stamped transforms; TransformBroadcaster publishes this
 * form on "/tf" even for a single transform.
 */
#ifndef COMPAT_TF2_MSGS_TF_MESSAGE_HPP_
#define COMPAT_TF2_MSGS_TF_MESSAGE_HPP_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "geometry_msgs/msg/transform_stamped.hpp"
namespace tf2_msgs {
namespace msg {

struct TFMessage {
  std::vector<geometry_msgs::msg::TransformStamped> transforms;
  using SharedPtr = std::shared_ptr<TFMessage>;
  using ConstSharedPtr = std::shared_ptr<const TFMessage>;
};

}  // namespace msg
}  // namespace tf2_msgs

#endif  // COMPAT_TF2_MSGS_TF_MESSAGE_HPP_
