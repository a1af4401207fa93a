#ifndef DBWSIM_SIM_ROS2_CDR_HH_
#define DBWSIM_SIM_ROS2_CDR_HH_

// ROS 2 message payloads as they travel on DDS: classic CDR (XCDR1), little endian, behind
// the 4-byte encapsulation header {0x00, 0x01, options hi, options lo}. Every primitive is
// aligned to its own size (8 for float64) counted from the first byte after the header;
// strings are a uint32 length that includes the terminating NUL, then the bytes and the NUL;
// unbounded sequences are a uint32 element count, then the elements; fixed arrays are the
// elements alone.
//
// Encoders write into a buffer the caller owns and never allocate. Decoders check every
// length against the payload and report the first fault; a sample that fails leaves the
// output in an unspecified but valid state. Decoding a message with strings or sequences
// fills std::string / std::vector members and so may allocate.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "builtin_interfaces/msg/time.hpp"
#include "can_msgs/msg/frame.hpp"
#include "nav_msgs/msg/odometry.hpp"
#include "std_msgs/msg/int32.hpp"
#include "tf2_msgs/msg/tf_message.hpp"

namespace rosgraph_msgs {
namespace msg {
/// rosgraph_msgs/Clock: the simulation time a simulator publishes on /clock.
struct Clock {
  builtin_interfaces::msg::Time clock;
};
}  // namespace msg
}  // namespace rosgraph_msgs

namespace rmw_dds_common {
namespace msg {
/// Entity id of the ROS 2 graph (Galactic/Humble layout: 24 bytes, a DDS GUID padded with 0).
struct Gid {
  std::array<uint8_t, 24> data{};
};
struct NodeEntitiesInfo {
  std::string node_namespace;
  std::string node_name;
  std::vector<Gid> reader_gid_seq;
  std::vector<Gid> writer_gid_seq;
};
/// What a ROS 2 participant publishes on "ros_discovery_info": its nodes and their endpoints.
struct ParticipantEntitiesInfo {
  Gid gid;
  std::vector<NodeEntitiesInfo> node_entities_info_seq;
};
}  // namespace msg
}  // namespace rmw_dds_common

namespace dbwsim {
namespace ros2 {

/// Size of the encapsulation header in front of every payload.
constexpr std::size_t kEncapsulationSize = 4;

/// Outcome of a decode (or of an encode that did not fit).
enum class CdrStatus : uint8_t {
  kOk = 0,
  kShort,           ///< payload ends inside a field
  kEncapsulation,   ///< not the little-endian classic CDR header
  kStringLength,    ///< string length beyond the payload, or no terminating NUL
  kSequenceLength,  ///< sequence count beyond what the payload can hold
  kBool,            ///< a bool byte other than 0 or 1
  kDlc,             ///< a CAN frame with dlc above 8
  kNoRoom,          ///< the output buffer is too small (encode only)
};

/// Short lower-case name of a status, for logs and summaries.
const char* toString(CdrStatus status);

/// Bytes the encoding of the message takes, header included.
std::size_t encodedSize(const can_msgs::msg::Frame& msg);
std::size_t encodedSize(const std_msgs::msg::Int32& msg);
std::size_t encodedSize(const nav_msgs::msg::Odometry& msg);
std::size_t encodedSize(const tf2_msgs::msg::TFMessage& msg);
std::size_t encodedSize(const rosgraph_msgs::msg::Clock& msg);
std::size_t encodedSize(const rmw_dds_common::msg::ParticipantEntitiesInfo& msg);

/// Encodes the message with its header into buf[0, capacity). Returns the number of bytes
/// written, or 0 (and writes nothing usable) when capacity is below encodedSize(msg).
std::size_t encode(const can_msgs::msg::Frame& msg, uint8_t* buf, std::size_t capacity);
std::size_t encode(const std_msgs::msg::Int32& msg, uint8_t* buf, std::size_t capacity);
std::size_t encode(const nav_msgs::msg::Odometry& msg, uint8_t* buf, std::size_t capacity);
std::size_t encode(const tf2_msgs::msg::TFMessage& msg, uint8_t* buf, std::size_t capacity);
std::size_t encode(const rosgraph_msgs::msg::Clock& msg, uint8_t* buf, std::size_t capacity);
std::size_t encode(const rmw_dds_common::msg::ParticipantEntitiesInfo& msg, uint8_t* buf,
                   std::size_t capacity);

/// Decodes a payload (header included) of `size` bytes. Bytes after the last field are
/// ignored (writers pad samples to a multiple of 4). A CAN frame with dlc above 8 is
/// refused with kDlc.
CdrStatus decode(const uint8_t* data, std::size_t size, can_msgs::msg::Frame* out);
CdrStatus decode(const uint8_t* data, std::size_t size, std_msgs::msg::Int32* out);
CdrStatus decode(const uint8_t* data, std::size_t size, nav_msgs::msg::Odometry* out);
CdrStatus decode(const uint8_t* data, std::size_t size, tf2_msgs::msg::TFMessage* out);
CdrStatus decode(const uint8_t* data, std::size_t size, rosgraph_msgs::msg::Clock* out);

/// Names and definition of one message type.
struct MessageType {
  /// ROS 2 name as rosbag2 and MCAP's "ros2msg" schemas give it, e.g. "can_msgs/msg/Frame".
  const char* ros_name;
  /// Name a ROS 2 middleware registers on DDS, e.g. "can_msgs::msg::dds_::Frame_".
  const char* dds_name;
  /// The .msg text of the type, followed by each type it uses (depth first, each once) as
  /// a block "=====...=====\nMSG: pkg/Type\n" + that type's .msg text: the "ros2msg"
  /// schema encoding of MCAP and the message definition rosbag2 stores.
  const char* definition;
};

/// The type records of the messages above; `typeOf<T>()` picks by C++ type.
extern const MessageType kFrameType;
extern const MessageType kInt32Type;
extern const MessageType kOdometryType;
extern const MessageType kTFMessageType;
extern const MessageType kClockType;

template <class T>
const MessageType& typeOf();
template <>
inline const MessageType& typeOf<can_msgs::msg::Frame>() {
  return kFrameType;
}
template <>
inline const MessageType& typeOf<std_msgs::msg::Int32>() {
  return kInt32Type;
}
template <>
inline const MessageType& typeOf<nav_msgs::msg::Odometry>() {
  return kOdometryType;
}
template <>
inline const MessageType& typeOf<tf2_msgs::msg::TFMessage>() {
  return kTFMessageType;
}
template <>
inline const MessageType& typeOf<rosgraph_msgs::msg::Clock>() {
  return kClockType;
}

}  // namespace ros2
}  // namespace dbwsim

#endif  // DBWSIM_SIM_ROS2_CDR_HH_
