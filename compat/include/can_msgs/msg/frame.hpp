/*
 * One CAN frame as a plain struct: a stamped header, an identifier, flag bits and an eight-byte
 * payload.
 */
#ifndef COMPAT_CAN_MSGS_FRAME_HPP_
#define COMPAT_CAN_MSGS_FRAME_HPP_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "std_msgs/msg/header.hpp"
namespace can_msgs {
namespace msg {

struct Frame {
  std_msgs::msg::Header header;
  uint32_t id = 0;
  bool is_rtr = false;
  bool is_extended = false;
  bool is_error = false;
  // Number of payload bytes in use; data always holds eight, all zero by default.
  uint8_t dlc = 0;
  std::array<uint8_t, 8> data{};
  using SharedPtr = std::shared_ptr<Frame>;
  using ConstSharedPtr = std::shared_ptr<const Frame>;
};

}  // namespace msg
}  // namespace can_msgs

#endif  // COMPAT_CAN_MSGS_FRAME_HPP_
