// The Kiv step runs on the physics thread: it must not allocate.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "alloc_counter.hh"
#include "dbwsim/kiv/kiv_fca_wk2.hh"
#include "dbwsim/kiv/kiv_ford_cd4.hh"

namespace gazebo {
namespace {

// Runs 500 steps 0.021 s apart and refreshes the configuration every 50 steps. Commands stop after
// step 400, so the last steps run past the command time-out. Only allocations on this thread from
// the first step on are counted, so constructing the emulator is excluded.
template <class E>
long allocationsOverADrive() {
  E emu;
  const std::array<std::uint8_t, 8> cmd = {0xD0, 0x07, 0x90, 0x01, 0x1E, 0, 0, 0};
  const std::array<std::uint8_t, 8> cfg = {40, 40, 60, 50, 10, 100, 0, 0};
  KivStepInput in;
  in.gear = 4;
  in.mass = 2000.0;
  in.wheel_radius = 0.35;
  const long before = dbwsim_test::threadAllocations();
  for (int i = 0; i < 500; ++i) {
    in.now = 1.0 + 0.021 * i;
    in.speed = 0.02 * i;
    if (i % 50 == 0) {
      emu.updateKivConfig(cfg.data(), in.now);
    }
    if (i < 400) {
      emu.updateKivCmd(cmd.data(), in.now);
    }
    const KivStepOutput k = emu.step(in);
    (void)encodeKivReport(k.report);
  }
  return dbwsim_test::threadAllocations() - before;
}

// Covers one torque-form and one deceleration-form emulator.
TEST(KivEmulator, StepDoesNotAllocate) {
  EXPECT_EQ(allocationsOverADrive<kiv_ford_cd4::KivEmulator>(), 0);
  EXPECT_EQ(allocationsOverADrive<kiv_fca_wk2::KivEmulator>(), 0);
}

}  // namespace
}  // namespace gazebo
