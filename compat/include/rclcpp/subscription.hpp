#ifndef RCLCPP_SUBSCRIPTION_HPP_
#define RCLCPP_SUBSCRIPTION_HPP_

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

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
        ring_(depth_),
        callback_(std::move(callback)) {
    seq_.resize(depth_);
  }
  ~Subscription() override { detail::Bus::instance().remove(this); }

  void push_locked(const MessageT& msg, uint64_t seq, bool& replaced) {
    ring_[slot_for_push_locked(seq, replaced)] = msg;
  }
  void take_locked() override {
    if (!slot_ || slot_.use_count() != 1) slot_ = std::make_shared<MessageT>();
    using std::swap;
    swap(*slot_, ring_[pop_slot_locked()]);
  }
  void invoke() override { callback_(slot_); }

 private:
  std::vector<MessageT> ring_;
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
