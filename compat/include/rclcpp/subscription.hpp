#ifndef RCLCPP_SUBSCRIPTION_HPP_
#define RCLCPP_SUBSCRIPTION_HPP_

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "dbwsim/ring.hh"
#include "rclcpp/detail/bus.hpp"

namespace rclcpp {

/// A keep-last subscription: the newest `depth` messages wait for the executor thread;
/// a full queue drops its oldest message and counts the drop.
template <typename MessageT>
class Subscription : public detail::SubscriptionBase {
 public:
  using SharedPtr = std::shared_ptr<Subscription<MessageT>>;
  using Callback = std::function<void(const std::shared_ptr<const MessageT>&)>;

  Subscription(const std::string& topic, size_t depth, Callback callback)
      : SubscriptionBase(detail::Bus::instance().topic(topic, std::type_index(typeid(MessageT))),
                         depth),
        queue_(depth_, dbwsim::WhenFull::kDropOldest),
        callback_(std::move(callback)) {}
  ~Subscription() override { detail::Bus::instance().remove(this); }

  void push_locked(const MessageT& msg, uint64_t seq, bool& replaced) {
    replaced = queue_.full();  // keep last: the oldest message makes room
    if (replaced) ++dropped_;
    Queued* q = queue_.pushSlot();
    q->seq = seq;
    q->msg = msg;
  }
  size_t count_locked() const override { return queue_.size(); }
  uint64_t oldest_seq_locked() const override {
    return queue_.empty() ? std::numeric_limits<uint64_t>::max() : queue_.front().seq;
  }
  void take_locked() override {
    if (!slot_ || slot_.use_count() != 1) slot_ = std::make_shared<MessageT>();
    using std::swap;
    swap(*slot_, queue_.front().msg);
    queue_.pop();
    ++delivered_;
  }
  void discard_locked() override { queue_.clear(); }
  void invoke() override { callback_(slot_); }

 private:
  struct Queued {
    uint64_t seq = 0;  // publication number: the bus delivers in publication order
    MessageT msg;
  };
  dbwsim::Ring<Queued> queue_;
  std::shared_ptr<MessageT> slot_;
  Callback callback_;
};

namespace detail {
/// Adapts the callback forms a node accepts to the one the subscription stores.
template <typename MessageT, typename CallbackT>
typename Subscription<MessageT>::Callback adapt_callback(CallbackT&& cb) {
  using ConstPtr = std::shared_ptr<const MessageT>;
  using Fn = std::decay_t<CallbackT>;
  if constexpr (std::is_invocable_v<Fn&, ConstPtr>) {
    return [f = Fn(std::forward<CallbackT>(cb))](const ConstPtr& m) mutable { f(m); };
  } else if constexpr (std::is_invocable_v<Fn&, const MessageT&>) {
    return [f = Fn(std::forward<CallbackT>(cb))](const ConstPtr& m) mutable { f(*m); };
  } else {
    static_assert(std::is_invocable_v<Fn&, std::shared_ptr<MessageT>>,
                  "unsupported subscription callback signature");
    return [f = Fn(std::forward<CallbackT>(cb))](const ConstPtr& m) mutable {
      f(std::make_shared<MessageT>(*m));
    };
  }
}
}  // namespace detail

}  // namespace rclcpp

#endif  // RCLCPP_SUBSCRIPTION_HPP_
