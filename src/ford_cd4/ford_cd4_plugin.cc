#include "dbwsim/ford_cd4_plugin.hh"

#include "dbwsim/platforms/ford_cd4.hh"
#include "shared_platform.hh"

namespace gazebo {

namespace {

using Impl = dbwsim::platform::SharedPlatform<FordCD4Plugin, dbwsim::platforms::kFordCd4>;

// Brake-on-off hysteresis on the equivalent pedal position.
constexpr float kBooOffBelow = 0.2f;
constexpr float kBooOnAbove = 0.22f;

}  // namespace

FordCD4Plugin::FordCD4Plugin() {
  // The emulator loads its copy of the vehicle data from the same record in its constructor.
  Impl::configure(*this);
}

FordCD4Plugin::~FordCD4Plugin() = default;

void FordCD4Plugin::recvCan(const can_msgs::msg::Frame::ConstSharedPtr& msg) {
  Impl::recvCan(*this, *msg);
}

void FordCD4Plugin::updateBooStatus(double pedal) {
  const float p = static_cast<float>(pedal);
  if (boo_status_) {
    if (p < kBooOffBelow) boo_status_ = false;
  } else {
    if (p > kBooOnAbove) boo_status_ = true;
  }
}

void FordCD4Plugin::data1Cb() {
  Impl::data1Cb(*this);
}

void FordCD4Plugin::data20Cb() {
  Impl::data20Cb(*this);
}

void FordCD4Plugin::data50Cb() {
  Impl::data50Cb(*this);
}

void FordCD4Plugin::data100Cb() {
  Impl::data100Cb(*this);
}

void FordCD4Plugin::versionTimerCb() {
  Impl::versionTimerCb(*this);
}

}  // namespace gazebo
