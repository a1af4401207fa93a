#include "dbwsim/ford_p5_plugin.hh"

#include "dbwsim/platforms/ford_p5.hh"
#include "shared_platform.hh"

namespace gazebo {

namespace {

using Impl = dbwsim::platform::SharedPlatform<FordP5Plugin, dbwsim::platforms::kFordP5>;

}  // namespace

FordP5Plugin::FordP5Plugin() {
  // The emulator loads its copy of the vehicle data from the same record in its constructor.
  Impl::configure(*this);
}

FordP5Plugin::~FordP5Plugin() = default;

void FordP5Plugin::recvCan(const can_msgs::msg::Frame::ConstSharedPtr& msg) {
  Impl::recvCan(*this, *msg);
}

void FordP5Plugin::data20Cb() {
  Impl::data20Cb(*this);
}

void FordP5Plugin::data50Cb() {
  Impl::data50Cb(*this);
}

void FordP5Plugin::data100Cb() {
  Impl::data100Cb(*this);
}

void FordP5Plugin::versionTimerCb() {
  Impl::versionTimerCb(*this);
}

}  // namespace gazebo
