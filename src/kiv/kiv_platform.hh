#ifndef DBWSIM_SRC_KIV_KIV_PLATFORM_HH_
#define DBWSIM_SRC_KIV_KIV_PLATFORM_HH_

// Picks the platform whose copy of the Kiv code this translation unit builds: dbwsim_add_kiv()
// defines DBWSIM_KIV_IMPL_NS (kiv_<platform>) and DBWSIM_KIV_HEADER ("dbwsim/kiv/
// kiv_<platform>.hh", the platform's Kiv variant).

#if !defined(DBWSIM_KIV_IMPL_NS) || !defined(DBWSIM_KIV_HEADER)
#error "build the Kiv sources through dbwsim_add_kiv(<target> <platform>)"
#endif
#include DBWSIM_KIV_HEADER

#endif  // DBWSIM_SRC_KIV_KIV_PLATFORM_HH_
