#ifndef RCLCPP_EXCEPTIONS_HPP_
#define RCLCPP_EXCEPTIONS_HPP_

#include <cstddef>
#include <stdexcept>
#include <string>

namespace rclcpp {
namespace exceptions {

/// A node name, namespace or topic name that ROS does not accept. what() names the kind of
/// name, the rule broken and the name itself, with a caret under the offending character.
class NameValidationError : public std::invalid_argument {
 public:
  NameValidationError(const char* name_type_, const char* name_, const char* error_msg_,
                      size_t invalid_index_)
      : std::invalid_argument(format_error(name_type_, name_, error_msg_, invalid_index_)),
        name_type(name_type_),
        name(name_),
        error_msg(error_msg_),
        invalid_index(invalid_index_) {}

  static std::string format_error(const char* name_type, const char* name, const char* error_msg,
                                  size_t invalid_index) {
    return std::string("Invalid ") + name_type + ": " + error_msg + ":\n  '" + name + "'\n   " +
           std::string(invalid_index, ' ') + "^\n";
  }

  const std::string name_type;
  const std::string name;
  const std::string error_msg;
  const size_t invalid_index;
};

/// A node name that is empty, starts with a digit, holds a character other than a letter,
/// digit or '_', or is longer than 255 characters.
class InvalidNodeNameError : public NameValidationError {
 public:
  InvalidNodeNameError(const char* node_name, const char* error_msg, size_t invalid_index)
      : NameValidationError("node name", node_name, error_msg, invalid_index) {}
};

}  // namespace exceptions
}  // namespace rclcpp

#endif  // RCLCPP_EXCEPTIONS_HPP_
