// Test fixtures: model plugin libraries that fail in ways the host must survive. Built
// twice: with DBWSIM_FAIL_LOAD the plugin's Load throws; without it RegisterPlugin hands out
// a plugin that says it is a world plugin.

#include <gazebo/common/Plugin.hh>
#include <stdexcept>

namespace {

class FailingPlugin : public gazebo::ModelPlugin {
 public:
  FailingPlugin() {
#ifndef DBWSIM_FAIL_LOAD
    this->type = gazebo::WORLD_PLUGIN;
#endif
  }
  void Load(gazebo::physics::ModelPtr, sdf::ElementPtr) override {
    throw std::runtime_error("no <wheel_radius> given");
  }
};

}  // namespace

GZ_REGISTER_MODEL_PLUGIN(FailingPlugin)
