#ifndef DBWSIM_DRIVER_INPUT_HH_
#define DBWSIM_DRIVER_INPUT_HH_

// The safety driver's hands and feet: what a host hands a vehicle plugin when a person in the
// seat takes over a pedal or the wheel. A plain record and a one-call interface, so that any
// host (the embedded one, a test, a host on real Gazebo) can act as the driver without knowing
// the plugin's class.

#include <cstdint>

namespace dbwsim {

/// What the driver does right now. Each of the three controls is either untouched (kNone) or
/// held with one value; a held control overrides the drive-by-wire command of that actuator.
struct DriverInput {
  enum class Brake : uint8_t {
    kNone,
    kPedal,   ///< brake_value is a pedal position (0..1, the platform's pedal table units)
    kTorque,  ///< brake_value is a brake torque in N·m, total for the vehicle
  };
  enum class Throttle : uint8_t {
    kNone,
    kPedal,  ///< throttle_value is an accelerator pedal position (0..1, pedal table units)
  };
  enum class Steering : uint8_t {
    kNone,
    kAngle,  ///< steering_value is a steering-wheel angle, rad, positive to the left
    kHold,   ///< the wheel is held where it is when the driver grabs it
  };

  Brake brake = Brake::kNone;
  double brake_value = 0.0;
  Throttle throttle = Throttle::kNone;
  double throttle_value = 0.0;
  Steering steering = Steering::kNone;
  double steering_value = 0.0;

  bool operator==(const DriverInput& o) const {
    return brake == o.brake && brake_value == o.brake_value && throttle == o.throttle &&
           throttle_value == o.throttle_value && steering == o.steering &&
           steering_value == o.steering_value;
  }
  bool operator!=(const DriverInput& o) const { return !(*this == o); }
};

/// Implemented by every vehicle plugin. Call it on the simulation thread between two physics
/// steps (never from another thread); it takes effect from the next step and stays in force
/// until the next call. A default DriverInput hands every actuator back to drive-by-wire.
/// It does not allocate.
class DriverControls {
 public:
  virtual void setDriverInput(const DriverInput& input) = 0;

 protected:
  ~DriverControls() = default;
};

}  // namespace dbwsim

#endif  // DBWSIM_DRIVER_INPUT_HH_
