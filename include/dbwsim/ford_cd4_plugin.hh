#ifndef DBWSIM_FORD_CD4_PLUGIN_HH_
#define DBWSIM_FORD_CD4_PLUGIN_HH_

#include <cstdint>

#include "dbwsim/dbw_interface_plugin.hh"
#include "dbwsim/kiv/kiv_ford_cd4.hh"
#include "dbwsim/platform/shared_platform_decl.hh"
#include "dbwsim/platform_version.hh"

/// The platform library is built with hidden visibility; only the platform class is exported,
/// so that several platform libraries can share one process without binding to each other's
/// internals.
#define DBWSIM_FORD_CD4_API __attribute__((visibility("default")))

namespace gazebo {

/// Platform plugin of the Ford CD4 vehicles (MKZ, Fusion): decodes the Ford DBW command frames
/// into the command state, hands the Kiv frames to its Kiv emulator, and publishes the Ford
/// report frames, the Kiv report and the firmware versions on can_pub_.
///
/// The behaviour is the Ford platform it shares with P5 (dbwsim::platform::SharedPlatform); what is
/// CD4's own is its definition (dbwsim/platforms/ford_cd4.hh): brake commands as pedal, torque
/// fraction or torque, brake-on-off with hysteresis, the 1 Hz position frames, the Kiv report
/// decimated after a command time-out, and the drive torque and acceleration in BrakeInfoReport.
///
/// A vehicle class derives from it and only sets the dead bands, the wheel-speed sign rule and
/// its version entries in its constructor.
///
/// All hooks run on the simulation thread (the base hands received frames to recvCan() at the
/// start of each step), and none of them allocates.
class DBWSIM_FORD_CD4_API FordCD4Plugin : public DbwInterfacePlugin {
 public:
  FordCD4Plugin();
  ~FordCD4Plugin() override;

 protected:
  void data20Cb() override;
  void data50Cb() override;
  void data100Cb() override;
  void data1Cb() override;
  void versionTimerCb() override;
  void recvCan(const can_msgs::msg::Frame::ConstSharedPtr& msg) override;

  /// Brake-on-off with hysteresis: on above 0.22 of pedal travel, off below 0.2.
  void updateBooStatus(double pedal);

  /// SteeringReport speed is 0 unless |speed| exceeds this, m/s.
  double steer_report_speed_deadband = 0.0;
  /// WheelSpeedReport sends 0 for a wheel whose |speed| is below this, rad/s.
  double wheel_speed_deadband = 0.0;
  /// WheelSpeedReport keeps the sign (true) or sends magnitudes (false).
  bool signed_wheel_speeds = false;
  /// Firmware versions announced by versionTimerCb(), [platform][module].
  orvane_dbw_common::VersionTable versions_{};
  bool boo_status_ = false;
  kiv_ford_cd4::KivEmulator kiv_;
  int32_t kiv_report_count_ = 0;

 private:
  DBWSIM_PLATFORM_FRIEND;
  /// World resets the emulator has followed (see DbwInterfacePlugin::time_resets_).
  uint32_t kiv_time_resets_ = 0;
};

}  // namespace gazebo

#endif  // DBWSIM_FORD_CD4_PLUGIN_HH_
