// libFuzzer target for the ROS 2 CDR decoders of the DDS bridge: the first byte picks the
// message type, the rest is the sample (encapsulation header included). Besides the
// sanitizers, the target checks that a sample that decodes re-encodes to a sample that
// decodes to the same bytes again (encode . decode is a fixed point), and that an accepted
// CAN frame has dlc at most 8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ros2/cdr.hh"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

template <class M>
void roundTrip(const uint8_t* data, size_t size) {
  M m;
  if (dbwsim::ros2::decode(data, size, &m) != dbwsim::ros2::CdrStatus::kOk) return;
  std::vector<uint8_t> once(dbwsim::ros2::encodedSize(m));
  check(dbwsim::ros2::encode(m, once.data(), once.size()) == once.size());
  M again;
  check(dbwsim::ros2::decode(once.data(), once.size(), &again) == dbwsim::ros2::CdrStatus::kOk);
  std::vector<uint8_t> twice(dbwsim::ros2::encodedSize(again));
  check(dbwsim::ros2::encode(again, twice.data(), twice.size()) == twice.size());
  check(once == twice);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0] % 5;
  ++data;
  --size;
  switch (pick) {
    case 0: {
      roundTrip<can_msgs::msg::Frame>(data, size);
      can_msgs::msg::Frame f;
      if (dbwsim::ros2::decode(data, size, &f) == dbwsim::ros2::CdrStatus::kOk) check(f.dlc <= 8);
      break;
    }
    case 1:
      roundTrip<std_msgs::msg::Int32>(data, size);
      break;
    case 2:
      roundTrip<nav_msgs::msg::Odometry>(data, size);
      break;
    case 3:
      roundTrip<tf2_msgs::msg::TFMessage>(data, size);
      break;
    default:
      roundTrip<rosgraph_msgs::msg::Clock>(data, size);
      break;
  }
  return 0;
}
