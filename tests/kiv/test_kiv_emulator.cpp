#include "dbwsim/kiv/kiv_fca_ru.hh"
#include "dbwsim/kiv/kiv_fca_wk2.hh"
#include "dbwsim/kiv/kiv_ford_cd4.hh"
#include "dbwsim/kiv/kiv_ford_p5.hh"
