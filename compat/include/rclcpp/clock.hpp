#ifndef RCLCPP_CLOCK_HPP_
#define RCLCPP_CLOCK_HPP_

#include <memory>

#include "rclcpp/time.hpp"

namespace rclcpp {

enum ClockType { RCL_ROS_TIME, RCL_SYSTEM_TIME, RCL_STEADY_TIME };

/// Node clock. ROS time follows the simulation clock that the host sets at every world
/// update (the nodes of a simulator use sim time); system time reads the wall clock.
class Clock {
 public:
  using SharedPtr = std::shared_ptr<Clock>;
  explicit Clock(ClockType type = RCL_SYSTEM_TIME) : type_(type) {}
  Time now() const;
  ClockType get_clock_type() const { return type_; }

 private:
  ClockType type_;
};

}  // namespace rclcpp

#endif  // RCLCPP_CLOCK_HPP_
