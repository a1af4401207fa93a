#ifndef DBWSIM_SRC_KIV_KIVPLATFORM_HH_
#define DBWSIM_SRC_KIV_KIVPLATFORM_HH_

// Picks the platform whose copy of the Kiv code this translation unit builds. Exactly one of
// the DBWSIM_KIV_PLATFORM_* macros is defined by dbwsim_add_kiv().

#if defined(DBWSIM_KIV_PLATFORM_FORD_CD4)
#include "dbwsim/kiv/kiv_ford_cd4.hh"
#define DBWSIM_KIV_IMPL_NS kiv_ford_cd4
#elif defined(DBWSIM_KIV_PLATFORM_FORD_P5)
#include "dbwsim/kiv/kiv_ford_p5.hh"
#define DBWSIM_KIV_IMPL_NS kiv_ford_p5
#elif defined(DBWSIM_KIV_PLATFORM_FCA_WK2)
#include "dbwsim/kiv/kiv_fca_wk2.hh"
#define DBWSIM_KIV_IMPL_NS kiv_fca_wk2
#elif defined(DBWSIM_KIV_PLATFORM_FCA_RU)
#include "dbwsim/kiv/kiv_fca_ru.hh"
#define DBWSIM_KIV_IMPL_NS kiv_fca_ru
#else
#error "build the Kiv sources through dbwsim_add_kiv(<target> <platform>)"
#endif

#endif  // DBWSIM_SRC_KIV_KIVPLATFORM_HH_
