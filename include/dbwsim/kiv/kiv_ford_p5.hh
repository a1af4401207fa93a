#ifndef DBWSIM_KIV_KIV_FORD_P5_HH_
#define DBWSIM_KIV_KIV_FORD_P5_HH_

// The ford_p5 copy of the Kiv emulator: gazebo::kiv_ford_p5::KivEmulator and
// gazebo::kiv_ford_p5::kiv::KivSpeedMain. Its code is compiled into the platform library by
// dbwsim_add_kiv(<target> ford_p5) with hidden visibility.

#include "dbwsim/kiv/kiv_params.hh"

#define DBWSIM_KIV_NS kiv_ford_p5
#define DBWSIM_KIV_PARAMS ::dbwsim::kiv_params::kFordP5
#include "dbwsim/kiv/kiv_emulator_body.hh"
#undef DBWSIM_KIV_NS
#undef DBWSIM_KIV_PARAMS

#endif  // DBWSIM_KIV_KIV_FORD_P5_HH_
