// Test fixture: a vehicle plugin with Ford CD4-like parameters whose recvCan reads one
// private frame layout straight into the base command members, so that the host can be
// tested through the real plugin loading before (and independently of) any platform's CAN
// dialect. Not a vehicle of the product.
//
// Frame 0x7E0, 8 bytes:
//   byte 0     flags: bit 0 throttle enable, bit 1 brake enable, bit 2 steering enable,
//              bit 3 brake pedal pressed (needed to leave PARK)
//   byte 1     gear request (0 none, 1 PARK, 2 REVERSE, 3 NEUTRAL, 4 DRIVE, 5 LOW)
//   byte 2     throttle, percent of full drive torque
//   bytes 3-4  brake torque, N·m, unsigned little-endian
//   bytes 5-6  steering wheel angle, 0.001 rad, signed little-endian, positive left
//   byte 7     steering wheel rate limit, 0.1 rad/s (0: the vehicle's maximum)
// Every frame of this id refreshes all four command groups; any frame clears awaiting_can_.

#include <dbwsim/dbw_interface_plugin.hh>

#include "cd4_parameters.hh"

namespace gazebo {

class TestVehiclePlugin : public dbwsim_test::WithCD4Parameters<DbwInterfacePlugin> {
 protected:
  void recvCan(const can_msgs::msg::Frame::ConstSharedPtr& msg) override {
    awaiting_can_ = false;
    if (msg->id != 0x7E0) return;
    const auto& d = msg->data;
    throttle_enable_ = d[0] & 0x01;
    brake_enable_ = d[0] & 0x02;
    steering_enable_ = d[0] & 0x04;
    brake_boo_ = d[0] & 0x08;
    gear_cmd_ = d[1];
    throttle_cmd_ = d[2] / 100.0;
    brake_cmd_ = static_cast<double>(d[3] | (d[4] << 8));
    steering_cmd_ = static_cast<int16_t>(d[5] | (d[6] << 8)) * 0.001;
    steering_rate_cmd_ = d[7] * 0.1;
    throttle_cmd_stamp_ = brake_cmd_stamp_ = steering_cmd_stamp_ = gear_cmd_stamp_ = sim_time_;
  }
};

GZ_REGISTER_MODEL_PLUGIN(TestVehiclePlugin)

}  // namespace gazebo
