#ifndef RCLCPP_RCLCPP_HPP_
#define RCLCPP_RCLCPP_HPP_
#include "rclcpp/clock.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/logging.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/subscription.hpp"
#include "rclcpp/time.hpp"
#endif  // RCLCPP_RCLCPP_HPP_
