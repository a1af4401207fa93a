#ifndef DBWSIM_PLATFORM_PEDAL_TABLES_HH_
#define DBWSIM_PLATFORM_PEDAL_TABLES_HH_

namespace dbwsim {

/// A dialect's pedal tables: the four conversions, the pedals at rest, the brake pedal at full
/// braking and the full brake torque at which the conversions clamp.
struct PedalTables {
  float (*pedal_to_torque)(float);
  float (*torque_to_pedal)(float);
  float (*pedal_to_throttle)(float);
  float (*throttle_to_pedal)(float);
  float brake_pedal_rest;
  float throttle_pedal_rest;
  float brake_pedal_full;
  float brake_torque_max;  ///< N·m
};

}  // namespace dbwsim

#endif  // DBWSIM_PLATFORM_PEDAL_TABLES_HH_
