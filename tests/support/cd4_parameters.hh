#ifndef DBWSIM_TESTS_SUPPORT_CD4_PARAMETERS_HH_
#define DBWSIM_TESTS_SUPPORT_CD4_PARAMETERS_HH_

// The vehicle parameters of the Ford CD4 platform, for test plugins that derive from the
// base plugin directly: class P : public dbwsim_test::WithCD4Parameters<DbwInterfacePlugin>.

namespace dbwsim_test {

template <class Base>
class WithCD4Parameters : public Base {
 public:
  WithCD4Parameters() {
    this->mass_ = 1687.0;
    this->wheel_radius_ = 0.33;
    this->wheelbase_ = 2.85;
    this->track_width_ = 1.582;
    this->steering_ratio_ = 14.8;
    this->max_steering_angle_ = 8.203047484373348;
    this->max_steering_rate_ = 8.7;
    this->brake_pedal_min_ = 0.15;
    this->brake_pedal_max_ = 0.33;
    this->throttle_pedal_min_ = 0.15;
    this->throttle_pedal_max_ = 0.8;
  }
};

}  // namespace dbwsim_test

#endif  // DBWSIM_TESTS_SUPPORT_CD4_PARAMETERS_HH_
