/*
 * Turns simulation time into a ROS time stamp field by field.
 */
#ifndef GAZEBO_ROS_CONVERSIONS_BUILTIN_INTERFACES_HPP_
#define GAZEBO_ROS_CONVERSIONS_BUILTIN_INTERFACES_HPP_

#include <builtin_interfaces/msg/time.hpp>
#include <gazebo/common/Time.hh>

namespace gazebo_ros {

// Declared only; each target type needs its own specialisation.
template <class OUT>
OUT Convert(const gazebo::common::Time& in);

/// Simulation time to a ROS time stamp.
template <>
inline builtin_interfaces::msg::Time Convert(const gazebo::common::Time& in) {
  builtin_interfaces::msg::Time out;
  out.sec = in.sec;
  // Copies the value as it is and relies on Time keeping nsec in [0, 1e9); nsec 250000000 stays
  // 250000000.
  out.nanosec = static_cast<uint32_t>(in.nsec);
  return out;
}

}  // namespace gazebo_ros

#endif  // GAZEBO_ROS_CONVERSIONS_BUILTIN_INTERFACES_HPP_
