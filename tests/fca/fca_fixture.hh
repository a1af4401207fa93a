#ifndef DBWSIM_TESTS_FCA_FCA_FIXTURE_HH_
#define DBWSIM_TESTS_FCA_FCA_FIXTURE_HH_

// Helpers shared by the FCA platform tests: the platform probe, and the frame recorder and
// builders of the CD4 tests.

#include "../ford_cd4/cd4_fixture.hh"
#include "dbwsim/fca_ru_plugin.hh"
#include "dbwsim/fca_wk2_plugin.hh"
#include "platform_probe.hh"

namespace fca_test {

using cd4_test::Bytes;
using cd4_test::frame;
using cd4_test::hex;
using cd4_test::Loaded;
using cd4_test::seconds;
using cd4_test::withId;
using Frames = std::vector<can_msgs::msg::Frame>;

/// An FCA platform or vehicle class with its hooks and state reachable from the tests.
template <class Base>
using Probe = dbwsim_test::PlatformProbe<Base>;

/// WK2 opened up, with max_brake_decel reachable.
class WK2 : public Probe<gazebo::FcaWK2Plugin> {
 public:
  using gazebo::FcaWK2Plugin::max_brake_decel;
};
using RU = Probe<gazebo::FcaRUPlugin>;

/// BrakeCmd/ThrottleCmd data: bits 0-15 value, 20-23 type, 24 enable, 25 clear, 26 ignore.
/// `byte2` is the whole third byte (the type in its high nibble).
inline Bytes pedalCmd(uint16_t value, uint8_t byte2, bool enable = true, bool clear = false,
                      bool ignore = false) {
  return {static_cast<uint8_t>(value & 0xFF),
          static_cast<uint8_t>(value >> 8),
          byte2,
          static_cast<uint8_t>((enable ? 1 : 0) | (clear ? 2 : 0) | (ignore ? 4 : 0)),
          0,
          0,
          0,
          0};
}

/// As pedalCmd with the type in the high nibble of byte 2.
inline Bytes typedCmd(uint16_t value, uint8_t type, bool enable = true) {
  return pedalCmd(value, static_cast<uint8_t>(type << 4), enable);
}

}  // namespace fca_test

#endif  // DBWSIM_TESTS_FCA_FCA_FIXTURE_HH_
