// Two platform builds of the Kiv code in one process, loaded the way Gazebo loads plugins
// (RTLD_NOW | RTLD_GLOBAL): each must keep running its own copy with its own parameters.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "kiv_probe.hh"

namespace {

struct Module {
  void* handle = nullptr;
  KivProbeFn probe = nullptr;
};

Module load(const char* path) {
  Module m;
  m.handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  if (m.handle != nullptr) {
    m.probe = reinterpret_cast<KivProbeFn>(dlsym(m.handle, "dbwsim_kiv_probe"));
  }
  return m;
}

TEST(KivMultiLoad, EachPlatformLibraryUsesItsOwnParameters) {
  const Module cd4 = load(KIV_PROBE_CD4_PATH);
  ASSERT_NE(cd4.handle, nullptr) << dlerror();
  const Module ru = load(KIV_PROBE_RU_PATH);
  ASSERT_NE(ru.handle, nullptr) << dlerror();
  ASSERT_NE(cd4.probe, nullptr);
  ASSERT_NE(ru.probe, nullptr);
  ASSERT_NE(cd4.probe, ru.probe);

  // Call them interleaved, twice, so that neither library's first call can hide sharing.
  for (int round = 0; round < 2; ++round) {
    KivProbeResult a{};
    KivProbeResult b{};
    cd4.probe(&a);
    ru.probe(&b);

    EXPECT_EQ(std::string(a.platform), "ford_cd4");
    EXPECT_EQ(std::string(b.platform), "fca_ru");
    // Standstill hold torque: 700 N·m on CD4, 1000 N·m on RU; both are torque-form platforms.
    EXPECT_DOUBLE_EQ(a.hold_brake_torque, 700.0);
    EXPECT_DOUBLE_EQ(b.hold_brake_torque, 1000.0);
    EXPECT_DOUBLE_EQ(a.hold_brake_decel, 0.0);
    EXPECT_DOUBLE_EQ(b.hold_brake_decel, 0.0);
    EXPECT_DOUBLE_EQ(a.brake_cmd, 700.0);
    EXPECT_DOUBLE_EQ(b.brake_cmd, 1000.0);
    // At the 0.5 m/s steering floor the rate limit is the platform's steering-wheel rate:
    // 9.7 rad/s on CD4, 14.0 rad/s on RU (after float rounding of the road-wheel rate).
    EXPECT_NEAR(a.steering_rate_limit, 9.7, 1e-5);
    EXPECT_NEAR(b.steering_rate_limit, 14.0, 1e-5);
  }
}

}  // namespace
