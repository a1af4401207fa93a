/*
 * Defines a message carrying one signed 32-bit integer, zero by default, with the usual
 * shared-pointer aliases.
 */
#ifndef COMPAT_STD_MSGS_INT32_HPP_
#define COMPAT_STD_MSGS_INT32_HPP_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace std_msgs {
namespace msg {

struct Int32 {
  int32_t data = 0;
  using SharedPtr = std::shared_ptr<Int32>;
  using ConstSharedPtr = std::shared_ptr<const Int32>;
};

}  // namespace msg
}  // namespace std_msgs

#endif  // COMPAT_STD_MSGS_INT32_HPP_
