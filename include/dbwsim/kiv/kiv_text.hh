#ifndef DBWSIM_KIV_KIV_TEXT_HH_
#define DBWSIM_KIV_KIV_TEXT_HH_

// What the Kiv frames mean, for a human reader (tools and tests; builds strings).

#include <string>
#include <vector>

#include "dbwsim/can/frame_text.hh"
#include "dbwsim/kiv/kiv_frames.hh"

namespace dbwsim {
namespace kiv {

/// Adds to a described Kiv command the physical values of linear_cmd and yaw_cmd, whose
/// scales the frame's mode bits select; call it after the fields of the frame's table.
inline void addCommandValues(const uint8_t data[8], std::vector<can::Field>& out) {
  const gazebo::MsgKivCmd m = gazebo::decodeKivCmd(data);
  if (m.pedals_mode == 1) {
    out.push_back({"accel_cmd", can::fixedText(m.linear_cmd, 4), "m/s^2"});
  } else {
    out.push_back({"speed_cmd", can::fixedText(m.linear_cmd, 4), "m/s"});
  }
  if (m.steering_mode == 1) {
    out.push_back({"curvature_cmd", can::fixedText(m.yaw_cmd, 7), "1/m"});
  } else {
    out.push_back({"yaw_rate_cmd", can::fixedText(m.yaw_cmd, 5), "rad/s"});
  }
}

}  // namespace kiv
}  // namespace dbwsim

#endif  // DBWSIM_KIV_KIV_TEXT_HH_
