#include <gtest/gtest.h>

#include <limits>

#include "dbwsim/ford/pedal_tables.hh"

namespace {

using namespace dbwsim::ford;

struct Case {
  float in;
  float out;
};

// Expected values of interpolated points were computed separately in single precision with the
// same formula order (numpy float32).

TEST(FordPedalTables, PedalToTorque) {
  const Case cases[] = {
      {-1.0f, 0.0f},
      {0.0f, 0.0f},
      {0.15f, 0.0f},
      {0.1759f, 0.4f},
      {0.2f, 73.33333587646484f},  // between 0.184/4 and 0.208/108
      {0.25f, 925.8377075195312f},
      {0.208f, 108.0f},  // a table point starts the next segment
      {0.211f, 519.0f},
      {0.305f, 2612.0f},
      {0.32999f, 3412.0f},
      {0.33f, 3412.0f},
      {0.5f, 3412.0f},
      {2.0f, 3412.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(pedalToTorque(c.in), c.out) << "pedal " << c.in;
}

TEST(FordPedalTables, TorqueToPedal) {
  const Case cases[] = {
      {-5.0f, 0.15f},
      {0.0f, 0.15f},
      {2.0f, 0.17949999868869781f},  // torque column starts 0, 0, 4: uses the 0.175..0.184 segment
      {4.0f, 0.184f},
      {520.0f, 0.2224999964237213f},
      {1000.0f, 0.2527008056640625f},
      {3400.0f, 0.3256250023841858f},
      {3412.0f, 0.33f},
      {65535.0f, 0.33f},
  };
  for (const Case& c : cases) EXPECT_EQ(torqueToPedal(c.in), c.out) << "torque " << c.in;
}

TEST(FordPedalTables, ThrottleConversions) {
  const Case to_throttle[] = {
      {0.0f, 0.0f},
      {0.15f, 0.0f},
      {0.16f, 0.0006666660192422569f},
      {0.1655f, 0.010499999858438969f},
      {0.5f, 0.5362775921821594f},
      {0.8f, 1.0f},
      {1.0f, 1.0f},
  };
  for (const Case& c : to_throttle) EXPECT_EQ(pedalToThrottle(c.in), c.out) << "pedal " << c.in;

  const Case to_pedal[] = {
      {-0.5f, 0.15f},
      {0.0f, 0.15f},
      {0.0005f, 0.1574999988079071f},
      {0.01f, 0.16547368466854095f},
      {0.5f, 0.47653061151504517f},  // last segment, between pedal 0.166 and 0.8
      {1.0f, 0.8f},
      {3.0f, 0.8f},
  };
  for (const Case& c : to_pedal) EXPECT_EQ(throttleToPedal(c.in), c.out) << "throttle " << c.in;
}

TEST(FordPedalTables, TorqueSurvivesPedalRoundTrip) {
  // A type-2 brake command of 32768 re-derives its torque through the pedal position.
  const float x = 32768.0f / 65535.0f * 3412.0f;
  EXPECT_NEAR(pedalToTorque(torqueToPedal(x)), 1706.026, 1e-3);
  for (float t = 10.0f; t < 3412.0f; t += 97.0f) {
    EXPECT_NEAR(pedalToTorque(torqueToPedal(t)), t, 2e-3f * t) << t;
  }
}

TEST(FordPedalTables, LookupRule) {
  const float x[] = {1.0f, 2.0f, 3.0f};
  const float y[] = {10.0f, 20.0f, 40.0f};
  EXPECT_EQ(tableLookup(x, y, 3, 1.5f), 15.0f);
  EXPECT_EQ(tableLookup(x, y, 3, 2.0f), 20.0f);  // strictly greater: segment 2..3
  EXPECT_EQ(tableLookup(x, y, 3, 2.5f), 30.0f);
  EXPECT_EQ(tableLookup(x, y, 3, 0.0f), 0.0f);  // below the table: first segment extended
  EXPECT_EQ(tableLookup(x, y, 3, -1.0f), -10.0f);
  EXPECT_EQ(tableLookup(x, y, 3, 3.0f), 0.0f);  // no x greater than v
  EXPECT_EQ(tableLookup(x, y, 3, 100.0f), 0.0f);
  EXPECT_EQ(tableLookup(x, y, 1, 0.0f), 0.0f);
  EXPECT_EQ(tableLookup(x, y, 3, std::numeric_limits<float>::quiet_NaN()), 0.0f);

  // Two inputs within 1e-6 of each other: the midpoint of their outputs.
  const float xs[] = {0.0f, 1.0f, 1.0000005f, 2.0f};
  const float ys[] = {0.0f, 10.0f, 20.0f, 30.0f};
  EXPECT_EQ(tableLookup(xs, ys, 4, 1.0000001f), 15.0f);
}

}  // namespace
