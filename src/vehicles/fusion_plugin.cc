/*
 * Sets the Fusion's dead bands, signed wheel speeds and module versions on the Ford CD4 platform,
 * and registers it as a Gazebo model plugin.
 */
#include "fusion_plugin.hh"

namespace gazebo {

FusionPlugin::FusionPlugin() {
  steer_report_speed_deadband = 0.2;
  wheel_speed_deadband = 0.2;
  signed_wheel_speeds = true;
  // The range 1 to 4 is inclusive, so four modules report 2.6.0.
  for (int module = 1; module <= 4; ++module)
    versions_[orvane_dbw_common::P_FORD_CD4][module] = {2, 6, 0};
}

FusionPlugin::~FusionPlugin() = default;

GZ_REGISTER_MODEL_PLUGIN(FusionPlugin)

}  // namespace gazebo
