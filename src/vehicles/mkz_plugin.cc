/*
 * Sets the MKZ's dead bands, unsigned wheel speeds and module versions on the Ford CD4 platform,
 * and registers it as a Gazebo model plugin.
 */
#include "mkz_plugin.hh"

namespace gazebo {

MkzPlugin::MkzPlugin() {
  steer_report_speed_deadband = 0.2;
  wheel_speed_deadband = 0.8;
  // Wheel speeds are reported as magnitudes after the 0.8 dead band.
  signed_wheel_speeds = false;
  for (int module = 1; module <= 3; ++module)
    versions_[orvane_dbw_common::P_FORD_CD4][module] = {2, 6, 0};
}

MkzPlugin::~MkzPlugin() = default;

GZ_REGISTER_MODEL_PLUGIN(MkzPlugin)

}  // namespace gazebo
