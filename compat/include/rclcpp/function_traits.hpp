#ifndef RCLCPP_FUNCTION_TRAITS_HPP_
#define RCLCPP_FUNCTION_TRAITS_HPP_

#include <cstddef>
#include <functional>
#include <tuple>

namespace rclcpp {
namespace function_traits {

/// The argument types of a callable: a function, function pointer, member function, an
/// object with one operator() (a lambda, std::function) or a std::bind of a member function
/// with placeholders (whose arguments are taken to be the member function's own, as rclcpp
/// does).
template <typename FunctionT>
struct function_traits : function_traits<decltype(&std::decay_t<FunctionT>::operator())> {};

template <typename ReturnT, typename... Args>
struct function_traits<ReturnT(Args...)> {
  using arguments = std::tuple<Args...>;
  static constexpr std::size_t arity = sizeof...(Args);
  template <std::size_t N>
  using argument_type = std::tuple_element_t<N, arguments>;
  using return_type = ReturnT;
};

template <typename ReturnT, typename... Args>
struct function_traits<ReturnT (*)(Args...)> : function_traits<ReturnT(Args...)> {};

template <typename ClassT, typename ReturnT, typename... Args>
struct function_traits<ReturnT (ClassT::*)(Args...)> : function_traits<ReturnT(Args...)> {};

template <typename ClassT, typename ReturnT, typename... Args>
struct function_traits<ReturnT (ClassT::*)(Args...) const> : function_traits<ReturnT(Args...)> {};

#if defined(__GLIBCXX__)
template <typename ClassT, typename ReturnT, typename... Args, typename... FArgs>
struct function_traits<std::_Bind<ReturnT (ClassT::*(FArgs...))(Args...)>>
    : function_traits<ReturnT(Args...)> {};

template <typename ClassT, typename ReturnT, typename... Args, typename... FArgs>
struct function_traits<std::_Bind<ReturnT (ClassT::*(FArgs...))(Args...) const>>
    : function_traits<ReturnT(Args...)> {};

template <typename ReturnT, typename... Args, typename... FArgs>
struct function_traits<std::_Bind<ReturnT (*(FArgs...))(Args...)>>
    : function_traits<ReturnT(Args...)> {};
#endif

template <typename FunctionT>
struct function_traits<FunctionT&> : function_traits<FunctionT> {};

template <typename FunctionT>
struct function_traits<FunctionT&&> : function_traits<FunctionT> {};

}  // namespace function_traits
}  // namespace rclcpp

#endif  // RCLCPP_FUNCTION_TRAITS_HPP_
