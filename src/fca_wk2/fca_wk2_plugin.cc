#include "dbwsim/fca_wk2_plugin.hh"

#include "dbwsim/platforms/fca_wk2.hh"
#include "shared_platform.hh"

namespace gazebo {

namespace {

using Impl = dbwsim::platform::SharedPlatform<FcaWK2Plugin, dbwsim::platforms::kFcaWk2>;

}  // namespace

FcaWK2Plugin::FcaWK2Plugin() {
  // The emulator loads its copy of the vehicle data from the same record in its constructor.
  Impl::configure(*this);
}

FcaWK2Plugin::~FcaWK2Plugin() = default;

void FcaWK2Plugin::recvCan(const can_msgs::msg::Frame::ConstSharedPtr& msg) {
  Impl::recvCan(*this, *msg);
}

void FcaWK2Plugin::data20Cb() {
  Impl::data20Cb(*this);
}

void FcaWK2Plugin::data50Cb() {
  Impl::data50Cb(*this);
}

void FcaWK2Plugin::data100Cb() {
  Impl::data100Cb(*this);
}

void FcaWK2Plugin::versionTimerCb() {
  Impl::versionTimerCb(*this);
}

}  // namespace gazebo
