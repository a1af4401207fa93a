#ifndef DBWSIM_KIV_KIV_FCA_RU_HH_
#define DBWSIM_KIV_KIV_FCA_RU_HH_

// The fca_ru copy of the Kiv emulator: gazebo::kiv_fca_ru::KivEmulator and
// gazebo::kiv_fca_ru::kiv::KivSpeedMain. Its code is compiled into the platform library by
// dbwsim_add_kiv(<target> fca_ru) with hidden visibility.

#include "dbwsim/kiv/kiv_params.hh"

#define DBWSIM_KIV_NS kiv_fca_ru
#define DBWSIM_KIV_PARAMS ::dbwsim::kiv_params::kFcaRU
#include "dbwsim/kiv/kiv_emulator_body.hh"
#undef DBWSIM_KIV_NS
#undef DBWSIM_KIV_PARAMS

#endif  // DBWSIM_KIV_KIV_FCA_RU_HH_
