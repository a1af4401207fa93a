// The geodetic reference: longitudes wrap by whole turns into [-180, 180) from either side,
// and a reference that is not a finite number stops Load like a missing joint.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "dbwsim/geodetic.hh"
#include "plugin_fixture.hh"

namespace dbwsim_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct LongitudeCase {
  double lon;
  double normalised;
};

TEST(GeodeticLongitude, WrapsIntoTheHalfOpenRangeFromBothSides) {
  const LongitudeCase cases[] = {
      {-81.0, -81.0},  {-180.0, -180.0}, {180.0, -180.0}, {190.0, -170.0},
      {-181.0, 179.0}, {-190.0, 170.0},  {-192.5, 167.5}, {-540.0, -180.0},
      {540.0, -180.0}, {-719.0, 1.0},    {1.0e6, -80.0},  {-1.0e-13 - 180.0, 180.0 - 1.0e-13},
  };
  for (const auto& c : cases) {
    const double n = gazebo::normaliseLongitude(c.lon);
    EXPECT_NEAR(n, c.normalised, 1e-9) << c.lon;
    EXPECT_GE(n, -180.0) << c.lon;
    EXPECT_LT(n, 180.0) << c.lon;
  }
  // The smallest step below -180 must not round up onto +180 itself.
  EXPECT_LT(gazebo::normaliseLongitude(std::nextafter(-180.0, -200.0)), 180.0);
}

// Below -180 the zone and band come out as for the same meridian above it: -192.5 is 167.5,
// zone 58, northern band T (not the zone text "-1T" a truncating wrap gave).
TEST(GeodeticLongitude, ReferencesWestOfMinus180GetTheZoneOfTheirMeridian) {
  const struct {
    double lon;
    const char* zone;
  } cases[] = {{-181.0, "60T"}, {-190.0, "59T"}, {-192.5, "58T"}, {-541.0, "60T"}};
  for (const auto& c : cases) {
    const gazebo::UtmCoordinate west = gazebo::latLonToUtm(45.0, c.lon);
    const gazebo::UtmCoordinate same = gazebo::latLonToUtm(45.0, c.lon + 360.0);
    EXPECT_EQ(west.zone, c.zone) << c.lon;
    EXPECT_EQ(west.zone, same.zone) << c.lon;
    EXPECT_NEAR(west.easting, same.easting, 1e-6) << c.lon;
    EXPECT_NEAR(west.northing, same.northing, 1e-6) << c.lon;
    double lat = 0.0, lon = 0.0;
    gazebo::utmToLatLon(west.easting, west.northing, west.zone, lat, lon);
    EXPECT_NEAR(lat, 45.0, 1e-8) << c.lon;
    EXPECT_NEAR(lon, gazebo::normaliseLongitude(c.lon), 1e-8) << c.lon;
  }
}

TEST(GeodeticLongitude, NonFiniteReferenceHasNoUtmPosition) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& p : {std::make_pair(45.0, nan), std::make_pair(nan, -81.0),
                        std::make_pair(45.0, -inf), std::make_pair(inf, inf)}) {
    const gazebo::UtmCoordinate u = gazebo::latLonToUtm(p.first, p.second);
    EXPECT_TRUE(std::isnan(u.easting));
    EXPECT_TRUE(std::isnan(u.northing));
    EXPECT_EQ(u.zone, "");
  }
}

struct BadReference {
  const char* name;
  const char* params;
  const char* named;      // the parameter the error names
  const char* not_named;  // the one it must not name, or ""
};

void PrintTo(const BadReference& c, std::ostream* os) {
  *os << c.name;
}

class NonFiniteReference : public PluginTest, public ::testing::WithParamInterface<BadReference> {};

TEST_P(NonFiniteReference, IsOneErrorNamingTheParameterAndThePluginStaysInert) {
  const std::string ns = std::string("/bad_ref_") + GetParam().name;
  testing::internal::CaptureStderr();
  load("<ros><namespace>" + ns + "</namespace></ros><pub_odom>1</pub_odom>" + GetParam().params);
  const std::string err = testing::internal::GetCapturedStderr();

  size_t errors = 0;
  for (size_t at = err.find("[ERROR]"); at != std::string::npos; at = err.find("[ERROR]", at + 1))
    ++errors;
  EXPECT_EQ(errors, 1u) << err;
  EXPECT_THAT(err, HasSubstr(GetParam().named));
  if (*GetParam().not_named) {
    EXPECT_THAT(err, Not(HasSubstr(GetParam().not_named)));
  }

  for (const auto& s : dbwsim_compat::topicStats()) {
    EXPECT_NE(s.name.rfind(ns + "/", 0), 0u) << s.name;
  }
  EXPECT_EQ(plugin_->can_pub_, nullptr);
  for (const Call& c : load_calls_) EXPECT_NE(c.what, "SetParam") << c.text();
  step(1001);
  EXPECT_TRUE(log_->empty()) << log_->front().text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NonFiniteReference,
    ::testing::Values(BadReference{"lon_nan", "<production_ref_lon>nan</production_ref_lon>",
                                   "production_ref_lon", "production_ref_lat"},
                      BadReference{"lat_inf", "<production_ref_lat>inf</production_ref_lat>",
                                   "production_ref_lat", "production_ref_lon"},
                      BadReference{"lon_minus_inf", "<production_ref_lon>-inf</production_ref_lon>",
                                   "production_ref_lon", "production_ref_lat"},
                      BadReference{"both",
                                   "<production_ref_lat>nan</production_ref_lat>"
                                   "<production_ref_lon>nan</production_ref_lon>",
                                   "production_ref_lat", ""}),
    [](const ::testing::TestParamInfo<BadReference>& info) { return info.param.name; });

// A finite reference west of -180 loads and places the car where the same meridian east of
// it would.
TEST_F(PluginTest, ReferenceWestOfMinus180LoadsInTheZoneOfItsMeridian) {
  load(
      "<production_ref_lat>45</production_ref_lat><production_ref_lon>-192.5</production_ref_lon>");
  EXPECT_EQ(plugin_->utm_zone_, "58T");
  EXPECT_NE(plugin_->can_pub_, nullptr);
}

}  // namespace
}  // namespace dbwsim_test
