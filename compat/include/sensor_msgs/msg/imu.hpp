/*
 * Defines the inertial-measurement message: a stamped header, then orientation, angular velocity
 * and linear acceleration, each followed by nine covariance values.
 */
#ifndef COMPAT_SENSOR_MSGS_IMU_HPP_
#define COMPAT_SENSOR_MSGS_IMU_HPP_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "geometry_msgs/msg/quaternion.hpp"
#include "geometry_msgs/msg/vector3.hpp"
#include "std_msgs/msg/header.hpp"
namespace sensor_msgs {
namespace msg {

struct Imu {
  std_msgs::msg::Header header;
  geometry_msgs::msg::Quaternion orientation;
  // The empty braces set all nine entries to zero, so a covariance left unset reads as zeros.
  std::array<double, 9> orientation_covariance{};
  geometry_msgs::msg::Vector3 angular_velocity;
  std::array<double, 9> angular_velocity_covariance{};
  geometry_msgs::msg::Vector3 linear_acceleration;
  std::array<double, 9> linear_acceleration_covariance{};
  using SharedPtr = std::shared_ptr<Imu>;
  using ConstSharedPtr = std::shared_ptr<const Imu>;
};

}  // namespace msg
}  // namespace sensor_msgs

#endif  // COMPAT_SENSOR_MSGS_IMU_HPP_
