#ifndef DBWSIM_TESTS_SUPPORT_PLATFORM_PROBE_HH_
#define DBWSIM_TESTS_SUPPORT_PLATFORM_PROBE_HH_

// The one way tests and the fuzzer reach a platform's state: a class deriving from a platform
// or vehicle class that opens up its hooks, the base's state and the members every Ford
// platform has. A platform's own members are added by deriving once more:
//
//   template <class Base> class Probe : public dbwsim_test::PlatformProbe<Base> {
//    public:
//     using Base::boo_status_;
//   };

#include <can_msgs/msg/frame.hpp>
#include <memory>

namespace dbwsim_test {

template <class Base>
class PlatformProbe : public Base {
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
  using Base::gear_reject_;
  using Base::heading_;
  using Base::imu_;
  using Base::kiv_;
  using Base::latitude_;
  using Base::long_accel_;
  using Base::longitude_;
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
  using Base::wheel_torque_report_;
  using Base::wheel_torque_sum_;
  using Base::wheelbase_;

  /// Hands one frame to recvCan() as the base's intake would.
  void receive(const can_msgs::msg::Frame& f) {
    recvCan(std::make_shared<const can_msgs::msg::Frame>(f));
  }
};

}  // namespace dbwsim_test

#endif  // DBWSIM_TESTS_SUPPORT_PLATFORM_PROBE_HH_
