#ifndef DBWSIM_KIV_KIV_FORD_CD4_HH_
#define DBWSIM_KIV_KIV_FORD_CD4_HH_

// The ford_cd4 copy of the Kiv emulator: gazebo::kiv_ford_cd4::KivEmulator and
// gazebo::kiv_ford_cd4::kiv::KivSpeedMain. Its code is compiled into the platform library by
// dbwsim_add_kiv(<target> ford_cd4) with hidden visibility.

#include "dbwsim/kiv/kiv_params.hh"

#define DBWSIM_KIV_NS kiv_ford_cd4
#define DBWSIM_KIV_PARAMS ::dbwsim::kiv_params::kFordCD4
#include "dbwsim/kiv/kiv_emulator_body.hh"
#undef DBWSIM_KIV_NS
#undef DBWSIM_KIV_PARAMS

#endif  // DBWSIM_KIV_KIV_FORD_CD4_HH_
