#ifndef DBWSIM_SRC_VEHICLES_FUSION_PLUGIN_HH_
#define DBWSIM_SRC_VEHICLES_FUSION_PLUGIN_HH_

#include "dbwsim/ford_cd4_plugin.hh"

namespace gazebo {

/// Ford Fusion on the Ford CD4 platform: signed wheel speeds with a 0.2 rad/s dead band,
/// firmware 2.6.0 on modules 1-4.
class __attribute__((visibility("default"))) FusionPlugin : public FordCD4Plugin {
 public:
  FusionPlugin();
  ~FusionPlugin() override;
};

}  // namespace gazebo

#endif  // DBWSIM_SRC_VEHICLES_FUSION_PLUGIN_HH_
