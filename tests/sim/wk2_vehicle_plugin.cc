// Test fixture: a vehicle on the FCA WK2 platform. WK2 has no vehicle of the product, and its
// platform class leaves the vehicle settings at zero and false; this test vehicle sets them
// so that a WK2 car can be driven through the embedded host. Not a vehicle of the product.

#include <dbwsim/fca_wk2_plugin.hh>

namespace gazebo {

class TestWK2VehiclePlugin : public FcaWK2Plugin {
 public:
  TestWK2VehiclePlugin() {
    steer_report_speed_deadband = 0.2;
    wheel_speed_deadband = 0.2;
    signed_wheel_speeds = true;
    max_brake_decel = 5.0;
  }
};

GZ_REGISTER_MODEL_PLUGIN(TestWK2VehiclePlugin)

}  // namespace gazebo
