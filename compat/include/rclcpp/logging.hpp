#ifndef RCLCPP_LOGGING_HPP_
#define RCLCPP_LOGGING_HPP_

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>

#include "rclcpp/clock.hpp"

namespace rclcpp {

/// A named logger; messages go to stderr in the usual ROS console layout.
class Logger {
 public:
  Logger() = default;
  explicit Logger(std::string name) : name_(std::move(name)) {}
  const char* get_name() const { return name_.c_str(); }
  Logger get_child(const std::string& suffix) const { return Logger(name_ + "." + suffix); }

 private:
  std::string name_;
};

inline Logger get_logger(const std::string& name) {
  return Logger(name);
}

namespace detail {
enum class Severity { Debug, Info, Warn, Error, Fatal };
void log(Severity severity, const Logger& logger, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
/// True when a throttled message may be printed now; updates the call site's state.
bool throttle_allows(std::atomic<int64_t>& last_ns, const Clock& clock, int64_t duration_ms);
}  // namespace detail

}  // namespace rclcpp

#define RCLCPP_DEBUG(logger, ...) \
  ::rclcpp::detail::log(::rclcpp::detail::Severity::Debug, (logger), __VA_ARGS__)
#define RCLCPP_INFO(logger, ...) \
  ::rclcpp::detail::log(::rclcpp::detail::Severity::Info, (logger), __VA_ARGS__)
#define RCLCPP_WARN(logger, ...) \
  ::rclcpp::detail::log(::rclcpp::detail::Severity::Warn, (logger), __VA_ARGS__)
#define RCLCPP_ERROR(logger, ...) \
  ::rclcpp::detail::log(::rclcpp::detail::Severity::Error, (logger), __VA_ARGS__)
#define RCLCPP_FATAL(logger, ...) \
  ::rclcpp::detail::log(::rclcpp::detail::Severity::Fatal, (logger), __VA_ARGS__)

// One throttle state per call site, shared by every caller of that site in the process.
#define RCLCPP_LOG_THROTTLE_(severity, logger, clock, duration_ms, ...)                     \
  do {                                                                                      \
    static std::atomic<int64_t> rclcpp_throttle_last_{std::numeric_limits<int64_t>::min()}; \
    if (::rclcpp::detail::throttle_allows(rclcpp_throttle_last_, (clock), (duration_ms)))   \
      ::rclcpp::detail::log(severity, (logger), __VA_ARGS__);                               \
  } while (0)
#define RCLCPP_INFO_THROTTLE(logger, clock, duration, ...) \
  RCLCPP_LOG_THROTTLE_(::rclcpp::detail::Severity::Info, logger, clock, duration, __VA_ARGS__)
#define RCLCPP_WARN_THROTTLE(logger, clock, duration, ...) \
  RCLCPP_LOG_THROTTLE_(::rclcpp::detail::Severity::Warn, logger, clock, duration, __VA_ARGS__)
#define RCLCPP_ERROR_THROTTLE(logger, clock, duration, ...) \
  RCLCPP_LOG_THROTTLE_(::rclcpp::detail::Severity::Error, logger, clock, duration, __VA_ARGS__)

#endif  // RCLCPP_LOGGING_HPP_
