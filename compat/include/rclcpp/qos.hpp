#ifndef RCLCPP_QOS_HPP_
#define RCLCPP_QOS_HPP_

#include <cstddef>

namespace rclcpp {

/// Keep-last history of a given depth.
struct KeepLast {
  explicit KeepLast(size_t depth) : depth(depth) {}
  size_t depth;
};

/// Quality of service: this in-process bus honours the keep-last depth; reliability and
/// durability settings are accepted and have no effect (delivery is always reliable).
class QoS {
 public:
  QoS(size_t history_depth) : depth_(history_depth) {}         // NOLINT(runtime/explicit)
  QoS(const KeepLast& keep_last) : depth_(keep_last.depth) {}  // NOLINT(runtime/explicit)
  QoS& keep_last(size_t depth) {
    depth_ = depth;
    return *this;
  }
  QoS& reliable() { return *this; }
  QoS& best_effort() { return *this; }
  QoS& durability_volatile() { return *this; }
  QoS& transient_local() { return *this; }
  size_t depth() const { return depth_; }

 private:
  size_t depth_;
};

}  // namespace rclcpp

#endif  // RCLCPP_QOS_HPP_
