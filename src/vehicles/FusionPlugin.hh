#ifndef DBWSIM_VEHICLES_FUSIONPLUGIN_HH_
#define DBWSIM_VEHICLES_FUSIONPLUGIN_HH_

#include "dbwsim/FordCD4Plugin.hh"

namespace gazebo {

/// Ford Fusion on the Ford CD4 platform: signed wheel speeds with a 0.2 rad/s dead band,
/// firmware 2.6.0 on modules 1-4.
class __attribute__((visibility("default"))) FusionPlugin : public FordCD4Plugin {
 public:
  FusionPlugin();
  ~FusionPlugin() override;
};

}  // namespace gazebo

#endif  // DBWSIM_VEHICLES_FUSIONPLUGIN_HH_
