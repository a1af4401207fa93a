#ifndef DBWSIM_TESTS_FORD_P5_P5_PROBE_HH_
#define DBWSIM_TESTS_FORD_P5_P5_PROBE_HH_

#include "dbwsim/ford_p5_plugin.hh"
#include "f150_plugin.hh"
#include "platform_probe.hh"

namespace p5_test {

/// A P5 platform or vehicle class with its hooks and state reachable from the tests.
template <class Base>
class Probe : public dbwsim_test::PlatformProbe<Base> {
 public:
  using Base::max_brake_decel;
};

using P5 = Probe<gazebo::FordP5Plugin>;
using F150 = Probe<gazebo::F150Plugin>;

// F-150: 5 m/s² at most, 2383 kg, 0.4 m wheels; torque per m/s² of request.
constexpr double kTorquePerDecel = 2383.0 * 0.4;

}  // namespace p5_test

#endif  // DBWSIM_TESTS_FORD_P5_P5_PROBE_HH_
