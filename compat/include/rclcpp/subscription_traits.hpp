#ifndef RCLCPP_SUBSCRIPTION_TRAITS_HPP_
#define RCLCPP_SUBSCRIPTION_TRAITS_HPP_

#include <memory>
#include <type_traits>

#include "rclcpp/function_traits.hpp"

namespace rclcpp {
namespace subscription_traits {

/// The message type rclcpp reads off a callback's first parameter. Only the outer const and
/// reference are stripped before a shared_ptr or unique_ptr is unwrapped, so a parameter of
/// `const std::shared_ptr<const M>&` yields `std::shared_ptr<const M>`, not M: create_subscription
/// then names a subscription type that does not match, and the code does not build.
template <typename MessageT>
struct extract_message_type {
  using type = std::remove_cv_t<std::remove_reference_t<MessageT>>;
};

template <typename MessageT>
struct extract_message_type<std::shared_ptr<MessageT>> : extract_message_type<MessageT> {};

template <typename MessageT, typename Deleter>
struct extract_message_type<std::unique_ptr<MessageT, Deleter>> : extract_message_type<MessageT> {};

template <typename CallbackT,
          typename ArgT =
              typename function_traits::function_traits<CallbackT>::template argument_type<0>>
struct has_message_type : extract_message_type<ArgT> {};

}  // namespace subscription_traits
}  // namespace rclcpp

#endif  // RCLCPP_SUBSCRIPTION_TRAITS_HPP_
