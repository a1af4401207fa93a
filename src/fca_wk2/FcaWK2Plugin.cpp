#include "dbwsim/FcaWK2Plugin.hh"

#include "../fca_common/FcaPlatformPluginImpl.hh"

namespace gazebo {

template class FcaPlatformPlugin<FcaWK2Plugin>;

namespace {

// A requested deceleration from this value on lights the brake lights, m/s^2.
constexpr float kBooDecel = 0.5f;

}  // namespace

FcaWK2Plugin::FcaWK2Plugin() = default;
FcaWK2Plugin::~FcaWK2Plugin() = default;

void FcaWK2Plugin::takeBrakeCmd(const ford::BrakeCmd& cmd) {
  const float decel = fca::wk2BrakeDecel(cmd, max_brake_decel);
  brake_cmd_ = static_cast<double>(decel) * mass_ * wheel_radius_;
  brake_boo_ = decel >= kBooDecel;
}

}  // namespace gazebo
