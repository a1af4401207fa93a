/*
 * Defines the standard message header: the time stamp a message refers to and the name of its
 * coordinate frame.
 */
#ifndef COMPAT_STD_MSGS_HEADER_HPP_
#define COMPAT_STD_MSGS_HEADER_HPP_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "builtin_interfaces/msg/time.hpp"
namespace std_msgs {
namespace msg {

struct Header {
  builtin_interfaces::msg::Time stamp;
  std::string frame_id;
  using SharedPtr = std::shared_ptr<Header>;
  using ConstSharedPtr = std::shared_ptr<const Header>;
};

}  // namespace msg
}  // namespace std_msgs

#endif  // COMPAT_STD_MSGS_HEADER_HPP_
