#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dbwsim/digital_filter.hh"

namespace {

using gazebo::DigitalFilter;

std::vector<float> stepResponse(DigitalFilter f, std::size_t n) {
  std::vector<float> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(f.step(1.0f));
  return out;
}

TEST(DigitalFilter, ConstructedState) {
  for (const DigitalFilter& f : {gazebo::makeAccelFilter(), gazebo::makeSteeringFilter()}) {
    EXPECT_EQ(f.nb, 2u);
    EXPECT_EQ(f.na, 2u);
    EXPECT_EQ(f.a[1], 1.0f);
    EXPECT_EQ(f.b[0], f.b[1]);
    for (std::size_t i = 2; i < DigitalFilter::kCapacity; ++i) {
      EXPECT_EQ(f.a[i], 0.0f);
      EXPECT_EQ(f.b[i], 0.0f);
    }
  }
  EXPECT_EQ(gazebo::makeAccelFilter().gain, 10.0f);
  EXPECT_EQ(gazebo::makeSteeringFilter().gain, 5.75f);
}

struct StepCase {
  const char* name;
  DigitalFilter (*make)();
  std::size_t crossing;  // 1-based input at which the output first reaches 1 - 1/e
  float second;          // output for the second input (first one is suppressed)
  float third;
  float steady_tol;
};

class DigitalFilterStep : public ::testing::TestWithParam<StepCase> {};

// Expected values are from a float32 re-implementation of the recurrence in numpy.
INSTANTIATE_TEST_SUITE_P(
    Instances, DigitalFilterStep,
    ::testing::Values(StepCase{"accel", gazebo::makeAccelFilter, 11, 0.138322f, 0.22038656f, 1e-6f},
                      StepCase{"steering", gazebo::makeSteeringFilter, 175, 0.008583838f,
                               0.014268138f, 5e-5f}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

TEST_P(DigitalFilterStep, StepResponse) {
  const StepCase& c = GetParam();
  const std::vector<float> out = stepResponse(c.make(), 20000);
  const float target = static_cast<float>(1.0 - std::exp(-1.0));

  EXPECT_EQ(out[0], 0.0f);
  // The suppressed first output still enters the output history; otherwise the second
  // output would be 2*b*gain only.
  EXPECT_FLOAT_EQ(out[1], c.second);
  EXPECT_FLOAT_EQ(out[2], c.third);

  EXPECT_LT(out[c.crossing - 2], target);
  EXPECT_GE(out[c.crossing - 1], target);

  for (std::size_t i = 2; i < out.size(); ++i) {
    ASSERT_GE(out[i], out[i - 1]) << "input " << i + 1;
  }
  EXPECT_NEAR(out.back(), 1.0f, c.steady_tol);
  EXPECT_LE(out.back(), 1.0f + 1e-6f);
}

TEST(DigitalFilter, PureFirWithSingleFeedbackSlot) {
  // Three-tap moving sum, no feedback: weights oldest-first, output only once three inputs are in.
  DigitalFilter f{};
  f.b[0] = 1.0f;
  f.b[1] = 10.0f;
  f.b[2] = 100.0f;
  f.nb = 3;
  f.na = 1;
  f.gain = 2.0f;

  EXPECT_EQ(f.step(1.0f), 0.0f);
  EXPECT_EQ(f.step(2.0f), 0.0f);
  EXPECT_EQ(f.step(3.0f), 2.0f * (1.0f + 20.0f + 300.0f));
  EXPECT_EQ(f.step(4.0f), 2.0f * (2.0f + 30.0f + 400.0f));
  EXPECT_EQ(f.step(5.0f), 2.0f * (3.0f + 40.0f + 500.0f));
}

}  // namespace
