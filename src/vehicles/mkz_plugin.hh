#ifndef DBWSIM_SRC_VEHICLES_MKZ_PLUGIN_HH_
#define DBWSIM_SRC_VEHICLES_MKZ_PLUGIN_HH_

#include "dbwsim/ford_cd4_plugin.hh"

namespace gazebo {

/// Lincoln MKZ on the Ford CD4 platform: unsigned wheel speeds with a 0.8 rad/s dead band,
/// firmware 2.6.0 on modules 1-3.
class __attribute__((visibility("default"))) MkzPlugin : public FordCD4Plugin {
 public:
  MkzPlugin();
  ~MkzPlugin() override;
};

}  // namespace gazebo

#endif  // DBWSIM_SRC_VEHICLES_MKZ_PLUGIN_HH_
