#include "dbwsim/fca_ru_plugin.hh"

#include "dbwsim/platforms/fca_ru.hh"
#include "shared_platform.hh"

namespace gazebo {

namespace {

using Impl = dbwsim::platform::SharedPlatform<FcaRUPlugin, dbwsim::platforms::kFcaRu>;

}  // namespace

FcaRUPlugin::FcaRUPlugin() {
  // The emulator loads its copy of the vehicle data from the same record in its constructor.
  Impl::configure(*this);
}

FcaRUPlugin::~FcaRUPlugin() = default;

void FcaRUPlugin::recvCan(const can_msgs::msg::Frame::ConstSharedPtr& msg) {
  Impl::recvCan(*this, *msg);
}

void FcaRUPlugin::data20Cb() {
  Impl::data20Cb(*this);
}

void FcaRUPlugin::data50Cb() {
  Impl::data50Cb(*this);
}

void FcaRUPlugin::data100Cb() {
  Impl::data100Cb(*this);
}

void FcaRUPlugin::versionTimerCb() {
  Impl::versionTimerCb(*this);
}

}  // namespace gazebo
