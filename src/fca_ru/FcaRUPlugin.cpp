#include "dbwsim/FcaRUPlugin.hh"

#include "../fca_common/FcaPlatformPluginImpl.hh"

namespace gazebo {

template class FcaPlatformPlugin<FcaRUPlugin>;

FcaRUPlugin::FcaRUPlugin() = default;
FcaRUPlugin::~FcaRUPlugin() = default;

void FcaRUPlugin::takeBrakeCmd(const ford::BrakeCmd& cmd) {
  // Types above the pedal range command nothing; an unscaled cmd_value is never read as a
  // pedal position (it would command full braking).
  float pedal = 0.0f;
  if (fca::ruBrakePedal(cmd, pedal)) {
    brake_cmd_ = fca::pedalToTorque(pedal);
    brake_boo_ = static_cast<double>(pedal) > fca::kBooPedalThreshold;
  } else {
    brake_cmd_ = 0.0;
    brake_boo_ = false;
  }
}

}  // namespace gazebo
