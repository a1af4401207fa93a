#ifndef DBWSIM_SIM_ROS2_RAW_TYPE_HH_
#define DBWSIM_SIM_ROS2_RAW_TYPE_HH_

// A Cyclone DDS type whose samples are the serialized bytes themselves (encapsulation header
// and CDR payload), so that our own codecs (ros2/cdr.hh) encode and decode every sample. A
// sample that does not decode thus reaches the bridge, which counts it; with a type compiled
// from IDL, Cyclone would drop it silently while deserializing.
//
// Writing: dds_write(writer, &RawSample{bytes, size}) copies the bytes into the sample.
// Reading: dds_takecdr() yields serdata references; rawBytes() exposes their bytes until
// ddsi_serdata_unref(). The type is keyless, as every ROS 2 message type is.

#include <dds/dds.h>

#include <cstddef>
#include <cstdint>

struct ddsi_serdata;
struct ddsi_sertype;

namespace dbwsim {
namespace ros2 {

/// What dds_write() takes for a raw topic.
struct RawSample {
  const uint8_t* data;
  uint32_t size;
};

/// A new raw type named `dds_type_name` (e.g. "can_msgs::msg::dds_::Frame_"), to pass to
/// dds_create_topic_sertype(), which takes it over.
ddsi_sertype* newRawType(const char* dds_type_name);

/// Creates topic `name` of a raw type on `participant` (negative: a DDS error code).
dds_entity_t createRawTopic(dds_entity_t participant, const char* name, const char* dds_type_name);

/// The bytes of a sample taken from a raw topic's reader.
struct RawView {
  const uint8_t* data;
  uint32_t size;
};
RawView rawBytes(const ddsi_serdata* sample);

}  // namespace ros2
}  // namespace dbwsim

#endif  // DBWSIM_SIM_ROS2_RAW_TYPE_HH_
