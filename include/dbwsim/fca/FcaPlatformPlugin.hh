#ifndef DBWSIM_FCA_FCAPLATFORMPLUGIN_HH_
#define DBWSIM_FCA_FCAPLATFORMPLUGIN_HH_

#include <cstdint>

#include "dbwsim/DbwInterfacePlugin.hh"
#include "dbwsim/PlatformVersion.hh"
#include "dbwsim/kiv/KivParams.hh"

/// The FCA platform libraries are built with hidden visibility; only the platform classes (and
/// this shared base, instantiated once per library for its own platform) are exported.
#define DBWSIM_FCA_API __attribute__((visibility("default")))

namespace gazebo {

/// The one implementation of the two FCA platforms (WK2 and RU): the FCA command intake, the
/// Kiv hand-over, the FCA report frames and the firmware versions. Each platform class derives
/// from its own instance of this template and supplies the pieces that differ:
///
/// |                           | FcaWK2Plugin                     | FcaRUPlugin                   |
/// |---------------------------|----------------------------------|-------------------------------|
/// | BrakeCmd value            | deceleration: type 2 fraction of | pedal position cmd_value/65535|
/// |                           | max_brake_decel, type 6 in       | for types 0..2 (byte 2 up to  |
/// |                           | 0.001 m/s^2, other types none    | 0x2F), other types none       |
/// | brake_cmd_ from it        | decel x mass_ x wheel_radius_    | pedal_to_torque(pedal)        |
/// | brake_boo_ from it        | decel >= 0.5 m/s^2               | pedal > 0.225                 |
/// | Kiv brake form            | deceleration (x mass x radius)   | torque, unchanged             |
/// | wheelbase, track, ratio   | 2.91 m, 1.65 m, 15.15            | 3.08 m, 1.54 m, 16.2          |
/// | Kiv emulator              | kiv_fca_wk2::KivEmulator         | kiv_fca_ru::KivEmulator       |
///
/// Everything else is shared: mass 2282 kg, wheel radius 0.365 m, steering limits, the FCA pedal
/// tables and limits, the Kiv report on every 50 Hz call, no 1 Hz frame.
///
/// Platform is the derived class. It provides, accessible to this base (a friend):
///   Kiv kiv_;                                       its Kiv emulator
///   void takeBrakeCmd(const ford::BrakeCmd& cmd);   sets brake_cmd_ and brake_boo_
///   static kParams (its Kiv parameter record, whose vehicle data it drives with) and
///   static kTrackWidth (m)
///
/// All hooks run on the simulation thread (the base hands received frames to recvCan() at the
/// start of each step), and none of them allocates.
template <class Platform>
class DBWSIM_FCA_API FcaPlatformPlugin : public DbwInterfacePlugin {
 public:
  ~FcaPlatformPlugin() override;

 protected:
  /// Sets the vehicle data of the platform record and the FCA pedal limits.
  FcaPlatformPlugin();

  void data20Cb() override;
  void data50Cb() override;
  void data100Cb() override;
  void versionTimerCb() override;
  void recvCan(const can_msgs::msg::Frame::ConstSharedPtr& msg) override;

  // Vehicle settings: no platform default; a vehicle class sets them.
  /// SteeringReport speed is 0 unless |speed| exceeds this, m/s.
  double steer_report_speed_deadband = 0.0;
  /// WheelSpeedReport sends 0 for a wheel whose |speed| is below this, rad/s.
  double wheel_speed_deadband = 0.0;
  /// WheelSpeedReport keeps the sign (true) or sends magnitudes (false).
  bool signed_wheel_speeds = false;
  /// Firmware versions announced by versionTimerCb(), [platform][module].
  orvane_dbw_common::VersionTable versions_{};

 private:
  Platform& platform() { return static_cast<Platform&>(*this); }
  /// Expires the emulator's stamps once after every world reset the base has seen.
  void followTimeResets();
  /// Publishes one report frame on can_pub_: standard id, no flags, the current stamp.
  void publishFrame(uint32_t id, uint8_t dlc, const uint8_t data[8]);

  uint32_t kiv_time_resets_ = 0;
};

}  // namespace gazebo

#endif  // DBWSIM_FCA_FCAPLATFORMPLUGIN_HH_
