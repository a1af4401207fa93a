#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "alloc_counter.hh"
#include "dbwsim/geodetic.hh"

namespace {

using gazebo::latLonToUtm;
using gazebo::utmToLatLon;

constexpr double kFalseNorthing = 10000000.0;

struct UtmCase {
  const char* name;
  double lat;
  double lon;
  const char* zone;
  double easting;   // reference values from pyproj with the EPSG UTM CRS of the zone
  double northing;  // including the false northing in the south
  double tol;       // metres; grows away from the central meridian
};

// 45,-81: defaults, on the central meridian of 17. 60,5: Norway exception (zone 32,
// central meridian 9). 78,15: Svalbard exception (zone 33, central meridian 15).
// -33.9,18.4 and -5,35: southern hemisphere, M being the last southern band. 45,190: normalised to
// -170.
const UtmCase kUtmCases[] = {
    {"Default", 45.0, -81.0, "17T", 500000.0, 4982950.400226552, 1e-3},
    {"Norway", 60.0, 5.0, "32V", 276979.92640100635, 6658157.202407252, 0.05},
    {"Svalbard", 78.0, 15.0, "33X", 500000.0, 8658369.585827475, 1e-3},
    {"CapeTown", -33.9, 18.4, "34H", 259583.22166043136, 6245888.045440769, 0.05},
    {"BandM", -5.0, 35.0, "36M", 721753.3459350676, 9446998.278108425, 0.05},
    {"LongitudeWrap", 45.0, 190.0, "2T", 578815.30291671, 4983436.768349296, 0.01},
    {"Equator", 0.0, 0.0, "31N", 166021.44308054057, 0.0, 0.05},
};

class UtmTable : public ::testing::TestWithParam<UtmCase> {};

INSTANTIATE_TEST_SUITE_P(Points, UtmTable, ::testing::ValuesIn(kUtmCases),
                         [](const ::testing::TestParamInfo<UtmCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_P(UtmTable, Forward) {
  const UtmCase& c = GetParam();
  const gazebo::UtmCoordinate utm = latLonToUtm(c.lat, c.lon);
  EXPECT_EQ(utm.zone, c.zone);
  EXPECT_NEAR(utm.easting, c.easting, c.tol);
  EXPECT_NEAR(utm.northing, c.northing, c.tol);
}

TEST_P(UtmTable, InverseReturnsToStart) {
  const UtmCase& c = GetParam();
  double lat = 0.0;
  double lon = 0.0;
  utmToLatLon(c.easting, c.northing, c.zone, lat, lon);
  const double expected_lon = c.lon > 180.0 ? c.lon - 360.0 : c.lon;
  EXPECT_NEAR(lat, c.lat, 1e-6);  // ~0.1 m
  EXPECT_NEAR(lon, expected_lon, 1e-6);
}

TEST(Utm, DefaultReferenceIsExact) {
  const gazebo::UtmCoordinate ref = latLonToUtm(45.0, -81.0);
  EXPECT_EQ(ref.easting, 500000.0);
  // k0 * meridian arc at 45 degrees (series evaluated by hand in Python), no false northing.
  EXPECT_NEAR(ref.northing, 4982950.400506078, 1e-6);

  double lat = 0.0;
  double lon = 0.0;
  utmToLatLon(ref.easting, ref.northing, ref.zone, lat, lon);
  EXPECT_NEAR(lat, 45.0, 1e-8);
  EXPECT_NEAR(lon, -81.0, 1e-8);

  // 1 km east and 1 km north of the world origin.
  utmToLatLon(ref.easting + 1000.0, ref.northing + 1000.0, ref.zone, lat, lon);
  EXPECT_NEAR(lat, 45.00900121498061, 1e-8);
  EXPECT_NEAR(lon, -80.9873101205432, 1e-8);
}

TEST(Utm, SouthernOffsetRoundTrip) {
  const gazebo::UtmCoordinate ref = latLonToUtm(-33.9, 18.4);
  ASSERT_EQ(ref.zone, "34H");
  EXPECT_GT(ref.northing, kFalseNorthing / 2);
  double lat = 0.0;
  double lon = 0.0;
  utmToLatLon(ref.easting - 2500.0, ref.northing + 1500.0, ref.zone, lat, lon);
  EXPECT_NEAR(lat, -33.88591220689183, 1e-7);
  EXPECT_NEAR(lon, 18.373402986907124, 1e-7);
}

TEST(Utm, ZoneNumberRules) {
  struct Case {
    double lat, lon;
    const char* zone;
  };
  const Case cases[] = {
      {45.0, -180.0, "1T"},  {45.0, 180.0, "1T"},  {45.0, 179.9, "60T"}, {45.0, 3.0, "31T"},
      {55.9, 3.0, "31U"},    {56.0, 3.0, "32V"},   {63.9, 11.9, "32V"},  {64.0, 5.0, "31W"},
      {60.0, 2.9, "31V"},    {72.0, 8.9, "31X"},   {72.0, 9.0, "33X"},   {78.0, 21.0, "35X"},
      {78.0, 33.0, "37X"},   {78.0, 42.0, "38X"},  {83.9, 20.9, "33X"},  {84.0, 15.0, "33X"},
      {84.1, 15.0, "33Z"},   {-80.0, 0.0, "31C"},  {-80.1, 0.0, "31Z"},  {0.0, -81.0, "17N"},
      {-1e-9, -81.0, "17M"}, {-8.0, -81.0, "17M"}, {-8.1, -81.0, "17L"}, {71.99, 0.0, "31W"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(latLonToUtm(c.lat, c.lon).zone, c.zone) << c.lat << ", " << c.lon;
  }
}

TEST(Utm, BandZIsTreatedAsNorthern) {
  // Below -80 the band is 'Z'; the forward conversion still adds the false northing, and the
  // inverse, reading 'Z' as northern, leaves it in.
  const gazebo::UtmCoordinate ref = latLonToUtm(-81.0, 3.0);
  ASSERT_EQ(ref.zone, "31Z");
  double lat_z = 0.0, lon_z = 0.0, lat_n = 0.0, lon_n = 0.0, lat_c = 0.0, lon_c = 0.0;
  utmToLatLon(ref.easting, ref.northing, "31Z", lat_z, lon_z);
  utmToLatLon(ref.easting, ref.northing, "31N", lat_n, lon_n);
  utmToLatLon(ref.easting, ref.northing, "31C", lat_c, lon_c);
  EXPECT_EQ(lat_z, lat_n);
  EXPECT_EQ(lon_z, lon_n);
  EXPECT_NEAR(lat_c, -81.0, 1e-8);
}

TEST(Utm, InverseDoesNotAllocate) {
  const std::string zone = "34H";
  double lat = 0.0;
  double lon = 0.0;
  const long before = dbwsim_test::threadAllocations();
  utmToLatLon(259583.0, 6245888.0, zone, lat, lon);
  EXPECT_EQ(dbwsim_test::threadAllocations(), before);
}

}  // namespace
