/*
 * Sets the F-150's dead bands, wheel-speed sign, brake deceleration limit and module versions on
 * the Ford P5 platform, and registers it as a Gazebo model plugin.
 */
#include "f150_plugin.hh"

namespace gazebo {

F150Plugin::F150Plugin() {
  steer_report_speed_deadband = 0.2;
  wheel_speed_deadband = 0.2;
  max_brake_decel = 5.0;
  signed_wheel_speeds = true;
  // The range 2 to 5 is inclusive, so four modules report 1.5.0.
  for (int module = 2; module <= 5; ++module)
    versions_[orvane_dbw_common::P_FORD_P5][module] = {1, 5, 0};
}

F150Plugin::~F150Plugin() = default;

GZ_REGISTER_MODEL_PLUGIN(F150Plugin)

}  // namespace gazebo
