#ifndef DBWSIM_KIV_KIV_FCA_WK2_HH_
#define DBWSIM_KIV_KIV_FCA_WK2_HH_

// The fca_wk2 copy of the Kiv emulator: gazebo::kiv_fca_wk2::KivEmulator and
// gazebo::kiv_fca_wk2::kiv::KivSpeedMain. Its code is compiled into the platform library by
// dbwsim_add_kiv(<target> fca_wk2) with hidden visibility.

#include "dbwsim/kiv/kiv_params.hh"

#define DBWSIM_KIV_NS kiv_fca_wk2
#define DBWSIM_KIV_PARAMS ::dbwsim::kiv_params::kFcaWK2
#include "dbwsim/kiv/kiv_emulator_body.hh"
#undef DBWSIM_KIV_NS
#undef DBWSIM_KIV_PARAMS

#endif  // DBWSIM_KIV_KIV_FCA_WK2_HH_
