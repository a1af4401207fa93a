#ifndef RCLCPP_PUBLISHER_HPP_
#define RCLCPP_PUBLISHER_HPP_

#include <memory>
#include <string>
#include <typeindex>

#include "rclcpp/detail/bus.hpp"
#include "rclcpp/subscription.hpp"

namespace rclcpp {

/// Publishes messages of one type on one topic. publish() copies the message into the
/// queue of every subscription of the topic and returns; it does not allocate once the
/// queues' slots have been used.
template <typename MessageT>
class Publisher {
 public:
  using SharedPtr = std::shared_ptr<Publisher<MessageT>>;

  Publisher(const std::string& topic, size_t depth)
      : topic_(detail::Bus::instance().topic(topic, std::type_index(typeid(MessageT)))),
        depth_(depth) {}

  void publish(const MessageT& msg) {
    auto& bus = detail::Bus::instance();
    bool queued = false;
    {
      auto lock = bus.lock();
      ++topic_->published;
      const uint64_t seq = bus.next_seq_locked();
      for (detail::SubscriptionBase* sub : topic_->subscriptions) {
        bool replaced = false;
        static_cast<Subscription<MessageT>*>(sub)->push_locked(msg, seq, replaced);
        bus.pushed_locked(replaced);
        queued = true;
      }
    }
    // Wake the executor only when it has something to deliver.
    if (queued) bus.notify();
  }
  void publish(std::unique_ptr<MessageT> msg) { publish(*msg); }

  const char* get_topic_name() const { return topic_->name.c_str(); }
  size_t get_subscription_count() const {
    auto lock = detail::Bus::instance().lock();
    return topic_->subscriptions.size();
  }

 private:
  detail::TopicEntry* topic_;
  size_t depth_;
};

}  // namespace rclcpp

#endif  // RCLCPP_PUBLISHER_HPP_
