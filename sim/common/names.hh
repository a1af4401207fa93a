#ifndef DBWSIM_SIM_COMMON_NAMES_HH_
#define DBWSIM_SIM_COMMON_NAMES_HH_

// How the host and its I/O side name a vehicle's channel and topics from its ROS namespace.

#include <string>

namespace dbwsim {
namespace io {

/// A ROS namespace without its leading and trailing slashes: "" for the root namespace
/// ("" or "/"), "mkz" for "/mkz".
std::string bareNamespace(const std::string& ns);
/// The channel name of a vehicle's CAN topics: its ROS namespace without the leading slash,
/// or "can0" for the root namespace ("" or "/").
std::string channelForNamespace(const std::string& ns);
/// The absolute name of a topic given relative to a ROS namespace.
std::string topicInNamespace(const std::string& ns, const std::string& relative);

}  // namespace io
}  // namespace dbwsim

#endif  // DBWSIM_SIM_COMMON_NAMES_HH_
