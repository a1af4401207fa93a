#ifndef DBWSIM_SRC_VEHICLES_PACIFICA_PLUGIN_HH_
#define DBWSIM_SRC_VEHICLES_PACIFICA_PLUGIN_HH_

#include "dbwsim/fca_ru_plugin.hh"

namespace gazebo {

/// Chrysler Pacifica on the FCA RU platform: signed wheel speeds with a 0.2 rad/s dead band,
/// a 0.2 m/s steering-report speed dead band, firmware 1.6.0 on modules 1-4 of platform 16.
class __attribute__((visibility("default"))) PacificaPlugin : public FcaRUPlugin {
 public:
  PacificaPlugin();
  ~PacificaPlugin() override;
};

}  // namespace gazebo

#endif  // DBWSIM_SRC_VEHICLES_PACIFICA_PLUGIN_HH_
