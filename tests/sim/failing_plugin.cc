// Test fixtures: model plugin libraries that fail in ways the host must survive. Built
// three times: with DBWSIM_FAIL_LOAD the plugin's Load throws; with DBWSIM_FAIL_UPDATE it
// loads and then throws from the world-update event once 0.05 s have run; with neither
// RegisterPlugin hands out a plugin that says it is a world plugin.

#include <gazebo/common/Events.hh>
#include <gazebo/common/Plugin.hh>
#include <stdexcept>

namespace {

class FailingPlugin : public gazebo::ModelPlugin {
 public:
  FailingPlugin() {
#if !defined(DBWSIM_FAIL_LOAD) && !defined(DBWSIM_FAIL_UPDATE)
    this->type = gazebo::WORLD_PLUGIN;
#endif
  }
  void Load(gazebo::physics::ModelPtr, sdf::ElementPtr) override {
#ifdef DBWSIM_FAIL_UPDATE
    update_ =
        gazebo::event::Events::ConnectWorldUpdateBegin([](const gazebo::common::UpdateInfo& info) {
          if (info.simTime.Double() >= 0.05) throw std::runtime_error("wheel joint lost");
        });
#else
    throw std::runtime_error("no <wheel_radius> given");
#endif
  }

 private:
  gazebo::event::ConnectionPtr update_;
};

}  // namespace

GZ_REGISTER_MODEL_PLUGIN(FailingPlugin)
