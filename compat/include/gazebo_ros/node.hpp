#ifndef GAZEBO_ROS_NODE_HPP_
#define GAZEBO_ROS_NODE_HPP_

#include <memory>
#include <rclcpp/rclcpp.hpp>
#include <sdf/sdf.hh>
#include <string>

namespace gazebo_ros {

/// The ROS node of a simulator plugin. All such nodes share one executor thread, which runs
/// their subscription callbacks beside the simulation thread.
class Node : public rclcpp::Node {
 public:
  using SharedPtr = std::shared_ptr<Node>;

  /// A node named after the plugin element's `name` attribute, configured by its `<ros>`
  /// child: `<namespace>`, `<remapping>from:=to</remapping>`, `<argument>`. The name is used
  /// as it is, as gazebo_ros does.
  /// @throws rclcpp::exceptions::InvalidNodeNameError when the name is not a valid node name
  ///         (for example "dbw-mkz" or "2mkz"); Gazebo then drops the plugin.
  static SharedPtr Get(sdf::ElementPtr sdf);

  Node(const std::string& node_name, const std::string& namespace_,
       const rclcpp::NodeOptions& options)
      : rclcpp::Node(node_name, namespace_, options) {}
};

}  // namespace gazebo_ros

#endif  // GAZEBO_ROS_NODE_HPP_
