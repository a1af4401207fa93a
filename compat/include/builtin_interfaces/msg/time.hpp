/*
 * Plain ROS time stamp, zero by default, with shared-pointer aliases; seconds are signed.
 */
#ifndef COMPAT_BUILTIN_INTERFACES_TIME_HPP_
#define COMPAT_BUILTIN_INTERFACES_TIME_HPP_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace builtin_interfaces {
namespace msg {

struct Time {
  int32_t sec = 0;
  // Unsigned, so any negative time has to carry its sign in sec alone.
  uint32_t nanosec = 0;
  using SharedPtr = std::shared_ptr<Time>;
  using ConstSharedPtr = std::shared_ptr<const Time>;
};

}  // namespace msg
}  // namespace builtin_interfaces

#endif  // COMPAT_BUILTIN_INTERFACES_TIME_HPP_
