#ifndef DBWSIM_FCA_WK2_PLUGIN_HH_
#define DBWSIM_FCA_WK2_PLUGIN_HH_

#include "dbwsim/dbw_interface_plugin.hh"
#include "dbwsim/kiv/kiv_fca_wk2.hh"
#include "dbwsim/platform/shared_platform_decl.hh"
#include "dbwsim/platform_version.hh"

/// The platform library is built with hidden visibility; only the platform class is exported.
#define DBWSIM_FCA_WK2_API __attribute__((visibility("default")))

namespace gazebo {

/// Platform plugin of the FCA WK2 platform (no vehicle of its own in this package). It speaks
/// the FCA dialect through the shared platform implementation, as FcaRUPlugin does; what is
/// WK2's own is its definition (dbwsim/platforms/fca_wk2.hh): the brake
/// is commanded as a deceleration (type 2 a fraction of max_brake_decel, type 6 in
/// 0.001 m/s², clamped to max_brake_decel) and converted to torque with mass_ and
/// wheel_radius_; brake-on-off is the request at or above 0.5 m/s²; and its vehicle data.
///
/// The vehicle settings have no platform default: a WK2 object that no vehicle class
/// configures has zero dead bands, unsigned wheel speeds and a max_brake_decel of 0 (no brake
/// command decelerates). All hooks run on the simulation thread and none of them allocates.
class DBWSIM_FCA_WK2_API FcaWK2Plugin : public DbwInterfacePlugin {
 public:
  FcaWK2Plugin();
  ~FcaWK2Plugin() override;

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
  kiv_fca_wk2::KivEmulator kiv_;

 private:
  DBWSIM_PLATFORM_FRIEND;
  /// World resets the emulator has followed (see DbwInterfacePlugin::time_resets_).
  uint32_t kiv_time_resets_ = 0;
};

}  // namespace gazebo

#endif  // DBWSIM_FCA_WK2_PLUGIN_HH_
