/*
 * Builds a ROS node from a plugin's SDF element, taking its name, namespace and arguments from it
 * and keeping defaults for anything absent or for a null element.
 */
#include <gazebo_ros/node.hpp>
#include <vector>

namespace gazebo_ros {

Node::SharedPtr Node::Get(sdf::ElementPtr sdf) {
  std::string name = "gazebo_ros_node";
  std::string ns = "/";
  std::vector<std::string> arguments;
  if (sdf) {
    if (sdf->HasAttribute("name")) name = sdf->GetAttribute("name")->GetAsString();
    if (sdf->HasElement("ros")) {
      sdf::ElementPtr ros = sdf->GetElement("ros");
      if (ros->HasElement("namespace")) ns = ros->Get<std::string>("namespace");
      for (auto e = ros->FindElement("remapping"); e; e = e->GetNextElement("remapping")) {
        // Each remapping is passed as "-r" followed by the rule, the pair the Node constructor
        // reads as one remapping.
        arguments.push_back("-r");
        arguments.push_back(e->Get<std::string>());
      }
      for (auto e = ros->FindElement("argument"); e; e = e->GetNextElement("argument"))
        arguments.push_back(e->Get<std::string>());
    }
  }
  rclcpp::NodeOptions options;
  options.arguments(arguments);
  return std::make_shared<Node>(name, ns, options);
}

}  // namespace gazebo_ros
