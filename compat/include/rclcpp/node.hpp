#ifndef RCLCPP_NODE_HPP_
#define RCLCPP_NODE_HPP_

#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "rclcpp/clock.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/logging.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/subscription.hpp"
#include "rclcpp/subscription_traits.hpp"

namespace rclcpp {

/// Node options; of the command-line arguments, remapping rules (`-r from:=to`, or a bare
/// `from:=to`) are honoured.
class NodeOptions {
 public:
  NodeOptions& arguments(const std::vector<std::string>& args) {
    arguments_ = args;
    return *this;
  }
  const std::vector<std::string>& arguments() const { return arguments_; }
  NodeOptions& use_intra_process_comms(bool) { return *this; }
  NodeOptions& start_parameter_services(bool) { return *this; }
  NodeOptions& start_parameter_event_publisher(bool) { return *this; }

 private:
  std::vector<std::string> arguments_;
};

class Node : public std::enable_shared_from_this<Node> {
 public:
  using SharedPtr = std::shared_ptr<Node>;

  /// @throws rclcpp::exceptions::InvalidNodeNameError for a name ROS does not accept (empty,
  ///         starting with a digit, or holding anything but letters, digits and '_').
  explicit Node(const std::string& node_name, const NodeOptions& options = NodeOptions());
  /// @throws rclcpp::exceptions::InvalidNodeNameError as above.
  Node(const std::string& node_name, const std::string& namespace_,
       const NodeOptions& options = NodeOptions());
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const char* get_name() const { return name_.c_str(); }
  const char* get_namespace() const { return namespace_.c_str(); }
  std::string get_fully_qualified_name() const;
  Logger get_logger() const { return logger_; }
  Clock::SharedPtr get_clock() { return clock_; }

  /// The absolute topic name a relative or absolute name resolves to, after remapping.
  std::string resolve_topic_name(const std::string& name) const;

  template <typename MessageT>
  std::shared_ptr<Publisher<MessageT>> create_publisher(const std::string& topic_name,
                                                        const QoS& qos) {
    return std::make_shared<Publisher<MessageT>>(resolve_topic_name(topic_name), qos.depth());
  }

  template <typename MessageT, typename CallbackT>
  std::shared_ptr<Subscription<MessageT>> create_subscription(const std::string& topic_name,
                                                              const QoS& qos,
                                                              CallbackT&& callback) {
    // rclcpp names the subscription type after the message type it deduces from the callback;
    // where that is not MessageT, the result does not convert and the call does not build.
    static_assert(std::is_same<typename subscription_traits::has_message_type<
                                   std::remove_reference_t<CallbackT>>::type,
                               MessageT>::value,
                  "rclcpp deduces another message type from this subscription callback: take the "
                  "message as ConstSharedPtr by value (or as const MessageT&)");
    auto sub = std::make_shared<Subscription<MessageT>>(
        resolve_topic_name(topic_name), qos.depth(),
        detail::adapt_callback<MessageT>(std::forward<CallbackT>(callback)));
    detail::Bus::instance().add(sub);
    return sub;
  }

 private:
  std::string expand(const std::string& name) const;

  std::string name_;
  std::string namespace_;
  std::vector<std::pair<std::string, std::string>> remaps_;
  Logger logger_;
  Clock::SharedPtr clock_;
};

void init(int argc, char const* const argv[]);
/// Stops the executor thread; pending messages are discarded.
void shutdown();
bool ok();

}  // namespace rclcpp

#endif  // RCLCPP_NODE_HPP_
