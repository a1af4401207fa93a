// A stand-in for a platform library: one Kiv copy plus one exported C function.

#include <cstdint>
#include <cstring>

#include "kiv_probe.hh"

#if defined(KIV_PROBE_FORD_CD4)
#include "dbwsim/kiv/kiv_ford_cd4.hh"
namespace kiv_ns = gazebo::kiv_ford_cd4;
#elif defined(KIV_PROBE_FCA_RU)
#include "dbwsim/kiv/kiv_fca_ru.hh"
namespace kiv_ns = gazebo::kiv_fca_ru;
#endif

extern "C" __attribute__((visibility("default"))) void dbwsim_kiv_probe(KivProbeResult* r) {
  kiv_ns::KivEmulator emu;
  // Speed mode, pedals and steering enabled, speed 0 (hold), yaw rate 0.25 rad/s.
  const std::uint8_t cmd[8] = {0x00, 0x00, 0xE8, 0x03, 0x18, 0, 0, 0};
  gazebo::KivStepInput in;
  in.gear = 4;
  in.mass = 2000.0;
  in.wheel_radius = 0.5;
  gazebo::KivStepOutput out;
  for (int i = 0; i < 5; ++i) {
    in.now = 1.0 + 0.02 * i;
    emu.updateKivCmd(cmd, in.now);
    out = emu.step(in);
  }
  std::memset(r->platform, 0, sizeof r->platform);
  std::strncpy(r->platform, kiv_ns::kPlatform.name, sizeof r->platform - 1);
  r->hold_brake_torque = emu.brake_torque_out_;
  r->hold_brake_decel = emu.brake_decel_out_;
  r->steering_rate_limit = emu.steering_rate_out_;
  r->brake_cmd = out.brake_cmd;
}
