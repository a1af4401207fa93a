// Compiled, not run: a subscription callback in the form rclcpp Galactic and Foxy accept
// builds, and one taking `const ConstSharedPtr&` must not (see CMakeLists.txt).

#include <can_msgs/msg/frame.hpp>
#include <functional>
#include <rclcpp/rclcpp.hpp>

struct Receiver {
#if defined(DBWSIM_CALLBACK_BY_CONST_REF)
  void onFrame(const can_msgs::msg::Frame::ConstSharedPtr&) {}
#else
  void onFrame(can_msgs::msg::Frame::ConstSharedPtr) {}
#endif
  void onLever(const can_msgs::msg::Frame&) {}
};

void subscribe(rclcpp::Node& node, Receiver& r) {
  rclcpp::Subscription<can_msgs::msg::Frame>::SharedPtr a =
      node.create_subscription<can_msgs::msg::Frame>(
          "a", rclcpp::QoS(1), std::bind(&Receiver::onFrame, &r, std::placeholders::_1));
  rclcpp::Subscription<can_msgs::msg::Frame>::SharedPtr b =
      node.create_subscription<can_msgs::msg::Frame>(
          "b", rclcpp::QoS(1), std::bind(&Receiver::onLever, &r, std::placeholders::_1));
  (void)a;
  (void)b;
}
