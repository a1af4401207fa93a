#ifndef DBWSIM_TESTS_FCA_FCA_FIXTURE_HH_
#define DBWSIM_TESTS_FCA_FCA_FIXTURE_HH_

// Helpers shared by the FCA platform tests: a probe class that opens up an FCA platform or
// vehicle class, and the frame recorder and builders of the CD4 tests.

#include "../ford_cd4/cd4_fixture.hh"
#include "dbwsim/FcaRUPlugin.hh"
#include "dbwsim/FcaWK2Plugin.hh"

namespace fca_test {

using cd4_test::Bytes;
using cd4_test::frame;
using cd4_test::hex;
using cd4_test::Loaded;
using cd4_test::seconds;
using cd4_test::withId;
using Frames = std::vector<can_msgs::msg::Frame>;

/// An FCA platform or vehicle class with its hooks and state reachable from the tests.
template <class Base>
class Probe : public Base {
 public:
  using Base::data100Cb;
  using Base::data1Cb;
  using Base::data20Cb;
  using Base::data50Cb;
  using Base::OnUpdate;
  using Base::recvCan;
  using Base::versionTimerCb;

  using Base::awaiting_can_;
  using Base::brake_boo_;
  using Base::brake_clear_;
  using Base::brake_cmd_;
  using Base::brake_cmd_stamp_;
  using Base::brake_enable_;
  using Base::brake_ignore_;
  using Base::brake_kiv_stamp_;
  using Base::brake_override_;
  using Base::brake_pedal_max_;
  using Base::brake_pedal_min_;
  using Base::brake_timeout_;
  using Base::brake_torque_;
  using Base::gear_;
  using Base::gear_cmd_;
  using Base::gear_cmd_stamp_;
  using Base::gear_kiv_stamp_;
  using Base::kiv_;
  using Base::mass_;
  using Base::max_steering_angle_;
  using Base::max_steering_rate_;
  using Base::signed_wheel_speeds;
  using Base::sim_time_;
  using Base::speed_;
  using Base::steer_report_speed_deadband;
  using Base::steering_angle_;
  using Base::steering_clear_;
  using Base::steering_cmd_;
  using Base::steering_cmd_stamp_;
  using Base::steering_enable_;
  using Base::steering_kiv_stamp_;
  using Base::steering_override_;
  using Base::steering_rate_cmd_;
  using Base::steering_ratio_;
  using Base::steering_timeout_;
  using Base::throttle_clear_;
  using Base::throttle_cmd_;
  using Base::throttle_cmd_stamp_;
  using Base::throttle_enable_;
  using Base::throttle_ignore_;
  using Base::throttle_kiv_stamp_;
  using Base::throttle_override_;
  using Base::throttle_pedal_max_;
  using Base::throttle_pedal_min_;
  using Base::throttle_timeout_;
  using Base::track_width_;
  using Base::turn_signal_;
  using Base::turn_signal_cmd_;
  using Base::turn_signal_cmd_stamp_;
  using Base::version_index_;
  using Base::versions_;
  using Base::wheel_radius_;
  using Base::wheel_speed_deadband;
  using Base::wheel_speed_fl_;
  using Base::wheel_speed_fr_;
  using Base::wheel_speed_rl_;
  using Base::wheel_speed_rr_;
  using Base::wheelbase_;

  /// Hands one frame to recvCan() as the base's intake would.
  void receive(const can_msgs::msg::Frame& f) {
    recvCan(std::make_shared<const can_msgs::msg::Frame>(f));
  }
};

/// WK2 opened up, with max_brake_decel reachable.
class WK2 : public Probe<gazebo::FcaWK2Plugin> {
 public:
  using gazebo::FcaWK2Plugin::max_brake_decel;
};
using RU = Probe<gazebo::FcaRUPlugin>;

/// BrakeCmd/ThrottleCmd data: bits 0-15 value, 20-23 type, 24 enable, 25 clear, 26 ignore.
/// `byte2` is the whole third byte (the type in its high nibble).
inline Bytes pedalCmd(uint16_t value, uint8_t byte2, bool enable = true, bool clear = false,
                      bool ignore = false) {
  return {static_cast<uint8_t>(value & 0xFF),
          static_cast<uint8_t>(value >> 8),
          byte2,
          static_cast<uint8_t>((enable ? 1 : 0) | (clear ? 2 : 0) | (ignore ? 4 : 0)),
          0,
          0,
          0,
          0};
}

/// As pedalCmd with the type in the high nibble of byte 2.
inline Bytes typedCmd(uint16_t value, uint8_t type, bool enable = true) {
  return pedalCmd(value, static_cast<uint8_t>(type << 4), enable);
}

}  // namespace fca_test

#endif  // DBWSIM_TESTS_FCA_FCA_FIXTURE_HH_
