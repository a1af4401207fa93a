#ifndef DBWSIM_SRC_VEHICLES_F150_PLUGIN_HH_
#define DBWSIM_SRC_VEHICLES_F150_PLUGIN_HH_

#include "dbwsim/ford_p5_plugin.hh"

namespace gazebo {

/// Ford F-150 on the Ford P5 platform: signed wheel speeds with a 0.2 rad/s dead band, brake
/// requests up to 5 m/s², firmware 1.5.0 on modules 2-5.
class __attribute__((visibility("default"))) F150Plugin : public FordP5Plugin {
 public:
  F150Plugin();
  ~F150Plugin() override;
};

}  // namespace gazebo

#endif  // DBWSIM_SRC_VEHICLES_F150_PLUGIN_HH_
