#ifndef DBWSIM_FCA_RU_PLUGIN_HH_
#define DBWSIM_FCA_RU_PLUGIN_HH_

#include "dbwsim/dbw_interface_plugin.hh"
#include "dbwsim/kiv/kiv_fca_ru.hh"
#include "dbwsim/platform/shared_platform_decl.hh"
#include "dbwsim/platform_version.hh"

/// The platform library is built with hidden visibility; only the platform class is exported.
#define DBWSIM_FCA_RU_API __attribute__((visibility("default")))

namespace gazebo {

/// Platform plugin of the FCA RU platform (the Pacifica), a sibling of FcaWK2Plugin speaking
/// the same FCA dialect through the same shared platform implementation. What is RU's own is
/// its definition (dbwsim/platforms/fca_ru.hh): the brake command
/// carries a pedal position, cmd_value / 65535 for types 0..2, read through the FCA brake table
/// (a frame of any other type commands nothing: zero torque, brake_boo_ false); brake-on-off is
/// the pedal above 0.225; the Kiv emulator's brake torque is taken as it is; and its vehicle
/// data.
///
/// A vehicle class derives from it and sets the dead bands, the wheel-speed sign rule and its
/// version entries. All hooks run on the simulation thread and none of them allocates.
class DBWSIM_FCA_RU_API FcaRUPlugin : public DbwInterfacePlugin {
 public:
  FcaRUPlugin();
  ~FcaRUPlugin() override;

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
  /// WheelSpeedReport keeps the sign (true) or sends magnitudes (false).
  bool signed_wheel_speeds = false;
  /// Firmware versions announced by versionTimerCb(), [platform][module].
  orvane_dbw_common::VersionTable versions_{};
  kiv_fca_ru::KivEmulator kiv_;

 private:
  DBWSIM_PLATFORM_FRIEND;
  /// World resets the emulator has followed (see DbwInterfacePlugin::time_resets_).
  uint32_t kiv_time_resets_ = 0;
};

}  // namespace gazebo

#endif  // DBWSIM_FCA_RU_PLUGIN_HH_
