#ifndef DBWSIM_FORD_P5_PLUGIN_HH_
#define DBWSIM_FORD_P5_PLUGIN_HH_

#include "dbwsim/dbw_interface_plugin.hh"
#include "dbwsim/kiv/kiv_ford_p5.hh"
#include "dbwsim/platform/shared_platform_decl.hh"
#include "dbwsim/platform_version.hh"

/// The platform library is built with hidden visibility; only the platform class is exported.
#define DBWSIM_FORD_P5_API __attribute__((visibility("default")))

namespace gazebo {

/// Platform plugin of the Ford P5 vehicle (F-150), a sibling of FordCD4Plugin speaking the
/// same Ford dialect through the same shared platform (dbwsim::platform::SharedPlatform). What
/// is P5's own is its definition (dbwsim/platforms/ford_p5.hh): the brake is commanded as a
/// deceleration (type 2 a fraction of max_brake_decel, type 6 in 0.001 m/s², clamped to
/// max_brake_decel) and converted to torque with mass_ and wheel_radius_; brake-on-off is a plain
/// threshold (0.5 m/s²) without memory and BrakeReport boo_output stays 0; no position frames
/// (data1Cb is the base's); the Kiv report goes out on every 50 Hz call; BrakeInfoReport sends no
/// drive torque or acceleration.
///
/// A vehicle class derives from it and only sets the dead bands, max_brake_decel, the
/// wheel-speed sign rule and its version entries in its constructor. All hooks run on the
/// simulation thread and none of them allocates.
class DBWSIM_FORD_P5_API FordP5Plugin : public DbwInterfacePlugin {
 public:
  FordP5Plugin();
  ~FordP5Plugin() override;

 protected:
  void data20Cb() override;
  void data50Cb() override;
  void data100Cb() override;
  void versionTimerCb() override;
  void recvCan(const can_msgs::msg::Frame::ConstSharedPtr& msg) override;

  /// SteeringReport speed is 0 unless |speed| exceeds this, m/s.
  double steer_report_speed_deadband = 0.0;
  /// WheelSpeedReport sends 0 for a wheel whose |speed| is below this, rad/s.
  double wheel_speed_deadband = 0.0;
  /// Largest deceleration a brake command can request, m/s²: the scale of brake command
  /// type 2 and the clamp of type 6.
  double max_brake_decel = 0.0;
  /// WheelSpeedReport keeps the sign (true) or sends magnitudes (false).
  bool signed_wheel_speeds = false;
  /// Firmware versions announced by versionTimerCb(), [platform][module].
  orvane_dbw_common::VersionTable versions_{};
  kiv_ford_p5::KivEmulator kiv_;

 private:
  DBWSIM_PLATFORM_FRIEND;
  /// World resets the emulator has followed (see DbwInterfacePlugin::time_resets_).
  uint32_t kiv_time_resets_ = 0;
};

}  // namespace gazebo

#endif  // DBWSIM_FORD_P5_PLUGIN_HH_
