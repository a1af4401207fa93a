/*
 * Configures the FCA RU base plugin for this vehicle: dead bands, signed wheel speeds and version
 * 1.6.0 on modules 1-4.
 */
#include "pacifica_plugin.hh"

namespace gazebo {

PacificaPlugin::PacificaPlugin() {
  steer_report_speed_deadband = 0.2;
  wheel_speed_deadband = 0.2;
  signed_wheel_speeds = true;
  for (int module = 1; module <= 4; ++module)
    versions_[orvane_dbw_common::P_FCA_RU][module] = {1, 6, 0};
}

PacificaPlugin::~PacificaPlugin() = default;

GZ_REGISTER_MODEL_PLUGIN(PacificaPlugin)

}  // namespace gazebo
