#ifndef TF2_ROS_TRANSFORM_BROADCASTER_H_
#define TF2_ROS_TRANSFORM_BROADCASTER_H_

#include <geometry_msgs/msg/transform_stamped.hpp>
#include <memory>
#include <rclcpp/rclcpp.hpp>
#include <tf2_msgs/msg/tf_message.hpp>
#include <type_traits>
#include <vector>

namespace tf2_ros {

/// Publishes transforms on the global "/tf" topic.
class TransformBroadcaster {
 public:
  template <class NodeT>
  TransformBroadcaster(NodeT&& node, const rclcpp::QoS& qos = rclcpp::QoS(100))
      : publisher_(node_ref(node).template create_publisher<tf2_msgs::msg::TFMessage>("/tf", qos)) {
    message_.transforms.reserve(1);
  }

  /// Sends one transform. The outgoing message is kept between calls, so a steady stream
  /// of transforms does not allocate.
  void sendTransform(const geometry_msgs::msg::TransformStamped& transform) {
    message_.transforms.resize(1);
    message_.transforms[0] = transform;
    publisher_->publish(message_);
  }
  void sendTransform(const std::vector<geometry_msgs::msg::TransformStamped>& transforms) {
    message_.transforms = transforms;
    publisher_->publish(message_);
  }

 private:
  template <class T>
  static rclcpp::Node& node_ref(T& node) {
    if constexpr (std::is_base_of_v<rclcpp::Node, std::remove_cv_t<T>>) {
      return node;
    } else {
      return *node;  // shared_ptr or raw pointer to a node
    }
  }

  std::shared_ptr<rclcpp::Publisher<tf2_msgs::msg::TFMessage>> publisher_;
  tf2_msgs::msg::TFMessage message_;
};

}  // namespace tf2_ros

#endif  // TF2_ROS_TRANSFORM_BROADCASTER_H_
