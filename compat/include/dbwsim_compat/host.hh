#ifndef DBWSIM_COMPAT_HOST_HH_
#define DBWSIM_COMPAT_HOST_HH_

// What a simulation host (the embedded host, or a test harness) does that Gazebo and
// gazebo_ros do on a real installation: set the ROS clock, fire the world-update event,
// and control the executor thread. Plugin sources never include this header.

#include <cstdint>
#include <rclcpp/detail/bus.hpp>
#include <vector>

#include "gazebo/common/UpdateInfo.hh"

namespace dbwsim_compat {

/// Sets the ROS clock of every node (the nodes of a simulator use simulation time).
void setSimTime(const gazebo::common::Time& t);

/// Sets the ROS clock to info.simTime, then fires the world-update-begin event.
void fireWorldUpdate(const gazebo::common::UpdateInfo& info);

/// Blocks until the executor thread has delivered every message published so far.
inline void flushExecutor() {
  rclcpp::detail::Bus::instance().flush();
}

/// Holds the calling thread's executor wake-ups until the guard ends (Bus::holdWakeups):
/// the host wraps each simulation step in one.
class HeldWakeups {
 public:
  HeldWakeups() { rclcpp::detail::Bus::instance().holdWakeups(); }
  ~HeldWakeups() { rclcpp::detail::Bus::instance().releaseWakeups(); }
  HeldWakeups(const HeldWakeups&) = delete;
  HeldWakeups& operator=(const HeldWakeups&) = delete;
};

/// Per-topic counts of published, delivered and dropped messages.
inline std::vector<rclcpp::detail::Bus::TopicStats> topicStats() {
  return rclcpp::detail::Bus::instance().stats();
}

}  // namespace dbwsim_compat

#endif  // DBWSIM_COMPAT_HOST_HH_
