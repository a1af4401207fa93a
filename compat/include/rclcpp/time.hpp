/*
 * Holds a time as signed nanoseconds and converts it to and from the seconds-plus-nanoseconds
 * message form.
 */
#ifndef RCLCPP_TIME_HPP_
#define RCLCPP_TIME_HPP_

#include <cstdint>

#include "builtin_interfaces/msg/time.hpp"

namespace rclcpp {

/// A point in time in nanoseconds.
class Time {
 public:
  Time() = default;
  Time(int32_t seconds, uint32_t nanoseconds)
      : ns_(static_cast<int64_t>(seconds) * 1000000000LL + nanoseconds) {}
  explicit Time(int64_t nanoseconds) : ns_(nanoseconds) {}
  Time(const builtin_interfaces::msg::Time& t) : Time(t.sec, t.nanosec) {}  // NOLINT
  int64_t nanoseconds() const { return ns_; }
  double seconds() const { return static_cast<double>(ns_) * 1e-9; }
  operator builtin_interfaces::msg::Time() const {
    builtin_interfaces::msg::Time t;
    int64_t s = ns_ / 1000000000LL;
    int64_t n = ns_ % 1000000000LL;
    // Integer division truncates toward zero, so a negative time leaves a negative remainder;
    // borrowing one second keeps nanosec in [0, 1e9): -1500000000 ns gives sec -2, nanosec
    // 500000000.
    if (n < 0) {
      n += 1000000000LL;
      --s;
    }
    t.sec = static_cast<int32_t>(s);
    t.nanosec = static_cast<uint32_t>(n);
    return t;
  }

 private:
  int64_t ns_ = 0;
};

}  // namespace rclcpp

#endif  // RCLCPP_TIME_HPP_
