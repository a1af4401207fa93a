/*
 * Converts WGS-84 latitude and longitude in degrees to UTM easting, northing and a zone string,
 * and converts back, using fixed series expansions with precomputed constants. latLonToUtm
 * normalises the longitude, picks the zone number (with the southern Norway and Svalbard
 * exceptions) and the band letter, then evaluates the forward series. utmToLatLon reads the zone
 * number and band letter from the zone string, removes the false easting and, for a southern band,
 * the false northing, then evaluates the footpoint-latitude series. The functions are free of
 * shared state, so they can be called in any order.
 */
#include "dbwsim/geodetic.hh"

#include <cmath>
#include <cstdio>
#include <limits>

namespace gazebo {

namespace {

// WGS-84 and UTM constants.
constexpr double kA = 6378137.0;
constexpr double kEccSq = 0.006694379983166804;
constexpr double kEccPrimeSq = 0.006739496735207596;
constexpr double kK0 = 0.9996;
constexpr double kFalseEasting = 500000.0;
constexpr double kFalseNorthing = 10000000.0;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

// Meridian arc series (forward).
constexpr double kM1 = 0.9983242984545433;
constexpr double kM2 = 0.0025146070578944673;
constexpr double kM3 = 2.6390465888249263e-6;
constexpr double kM4 = 3.418046075912556e-9;

// Footpoint latitude series (inverse).
constexpr double kAM1 = 6367449.145971965;
constexpr double kAOneMinusEccSq = 6335439.327337304;
constexpr double kP1 = 0.0025188265817576326;
constexpr double kP2 = 3.700949027882963e-6;
constexpr double kP3 = 7.4478137441471555e-9;

// Multiples of e'^2 used in the series.
constexpr double k58EccPrimeSq = 0.39089081064204056;
constexpr double k330EccPrimeSq = 2.224033922618507;
constexpr double k9EccPrimeSq = 0.060655470616868365;
constexpr double k252EccPrimeSq = 1.6983531772723144;
constexpr double k8EccPrimeSq = 0.05391597388166077;

int utmZoneNumber(double lat, double lon_norm) {
  // Six-degree slices counted from -180, numbered 1..60 for a longitude in [-180, 180). For
  // example, -122 gives 58 / 6 = 9.67, which truncates to 9 and becomes zone 10.
  int zone = static_cast<int>(std::trunc((lon_norm + 180.0) / 6.0)) + 1;
  // Southern Norway.
  if (lat >= 56.0 && lat < 64.0 && lon_norm >= 3.0 && lon_norm < 12.0) {
    // Overrides the computed zone for this latitude and longitude box, so such a point can lie
    // more than 3 degrees from its zone's central meridian.
    zone = 32;
  }
  // Svalbard.
  if (lat >= 72.0 && lat < 84.0) {
    // In this latitude band, longitudes outside 0..42 keep the zone computed from the six-degree
    // slices.
    if (lon_norm >= 0.0 && lon_norm < 9.0) {
      zone = 31;
    } else if (lon_norm >= 9.0 && lon_norm < 21.0) {
      zone = 33;
    } else if (lon_norm >= 21.0 && lon_norm < 33.0) {
      zone = 35;
    } else if (lon_norm >= 33.0 && lon_norm < 42.0) {
      zone = 37;
    }
  }
  return zone;
}

}  // namespace

char utmBandLetter(double lat) {
  if (lat <= 84.0 && lat >= 72.0) return 'X';
  if (lat < 72.0 && lat >= 64.0) return 'W';
  if (lat < 64.0 && lat >= 56.0) return 'V';
  if (lat < 56.0 && lat >= 48.0) return 'U';
  if (lat < 48.0 && lat >= 40.0) return 'T';
  if (lat < 40.0 && lat >= 32.0) return 'S';
  if (lat < 32.0 && lat >= 24.0) return 'R';
  if (lat < 24.0 && lat >= 16.0) return 'Q';
  if (lat < 16.0 && lat >= 8.0) return 'P';
  if (lat < 8.0 && lat >= 0.0) return 'N';
  if (lat < 0.0 && lat >= -8.0) return 'M';
  if (lat < -8.0 && lat >= -16.0) return 'L';
  if (lat < -16.0 && lat >= -24.0) return 'K';
  if (lat < -24.0 && lat >= -32.0) return 'J';
  if (lat < -32.0 && lat >= -40.0) return 'H';
  if (lat < -40.0 && lat >= -48.0) return 'G';
  if (lat < -48.0 && lat >= -56.0) return 'F';
  if (lat < -56.0 && lat >= -64.0) return 'E';
  if (lat < -64.0 && lat >= -72.0) return 'D';
  if (lat < -72.0 && lat >= -80.0) return 'C';
  return 'Z';
}

double normaliseLongitude(double lon_deg) {
  // The floored remainder, so that a longitude below -180 wraps up into the range as well
  // (a truncated one would leave it below). fmod is exact for every finite value.
  double turn = std::fmod(lon_deg + 180.0, 360.0);
  // For example, -190 gives fmod(-10, 360) = -10, which becomes 350 and then -170 + ... = 170; 190
  // gives 10, which becomes -170.
  if (turn < 0.0) turn += 360.0;
  double lon = turn - 180.0;
  // Adding a turn to a tiny negative remainder can round up to +180 itself.
  if (lon >= 180.0) lon -= 360.0;
  return lon;
}

UtmCoordinate latLonToUtm(double lat_deg, double lon_deg) {
  // Non-finite input yields NaN coordinates and an empty zone string instead of running the
  // series.
  if (!std::isfinite(lat_deg) || !std::isfinite(lon_deg)) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return UtmCoordinate{nan, nan, std::string()};
  }
  const double lon = normaliseLongitude(lon_deg);

  const int zone = utmZoneNumber(lat_deg, lon);
  // Central meridian of the zone, in radians. Zone 10 gives 60 - 183 = -123 degrees.
  const double lon_origin = (6.0 * zone - 183.0) * kDegToRad;

  // Thirteen bytes hold the widest int, the band letter and the terminator; snprintf truncates
  // regardless.
  char zone_text[13];
  std::snprintf(zone_text, sizeof(zone_text), "%d%c", zone, utmBandLetter(lat_deg));

  const double phi = lat_deg * kDegToRad;
  const double sin_phi = std::sin(phi);
  const double cos_phi = std::cos(phi);
  const double tan_phi = std::tan(phi);

  const double n = kA / std::sqrt(1.0 - kEccSq * sin_phi * sin_phi);
  const double t = tan_phi * tan_phi;
  const double c = kEccPrimeSq * cos_phi * cos_phi;
  // Longitude offset from the central meridian, in radians, scaled by cos(latitude). It is the
  // expansion variable of both series below.
  const double a = cos_phi * (lon * kDegToRad - lon_origin);
  // Meridian arc length from the equator to phi.
  const double m = kA * (kM1 * phi - kM2 * std::sin(2.0 * phi) + kM3 * std::sin(4.0 * phi) -
                         kM4 * std::sin(6.0 * phi));

  const double a2 = a * a;
  const double a3 = a2 * a;
  const double a4 = a3 * a;
  const double a5 = a4 * a;
  const double a6 = a5 * a;

  UtmCoordinate out;
  out.easting = kK0 * n *
                    (a + (1.0 - t + c) * a3 / 6.0 +
                     (5.0 - 18.0 * t + t * t + 72.0 * c - k58EccPrimeSq) * a5 / 120.0) +
                kFalseEasting;
  out.northing =
      kK0 * (m + n * tan_phi *
                     (a2 / 2.0 + (5.0 - t + 9.0 * c + 4.0 * c * c) * a4 / 24.0 +
                      (61.0 - 58.0 * t + t * t + 600.0 * c - k330EccPrimeSq) * a6 / 720.0));
  // Keeps southern northings positive. The inverse subtracts this offset again when the band
  // letter is 'M' or earlier.
  if (lat_deg < 0.0) {
    out.northing += kFalseNorthing;
  }
  out.zone = zone_text;
  return out;
}

void utmToLatLon(double easting, double northing, const std::string& zone, double& lat_deg,
                 double& lon_deg) {
  // Easting relative to the central meridian.
  const double x = easting - kFalseEasting;
  double y = northing;

  // Leading decimal digits are the zone number; the next character is the band letter.
  int zone_number = 0;
  std::size_t i = 0;
  // A zone string with no leading digits leaves zone_number at 0.
  while (i < zone.size() && zone[i] >= '0' && zone[i] <= '9') {
    zone_number = zone_number * 10 + (zone[i] - '0');
    ++i;
  }
  // Band letters up to 'M' (C..M) are south of the equator; 'N' and later are north.
  if (i < zone.size() && zone[i] <= 'M') {
    y -= kFalseNorthing;  // southern band
  }

  // Unlike in latLonToUtm, this origin stays in degrees, because the series result is converted to
  // degrees before it is added.
  const double lon_origin = 6.0 * zone_number - 183.0;

  const double mu = y / kK0 / kAM1;
  // Footpoint latitude: the latitude whose meridian arc equals y / k0, built from the rectifying
  // latitude mu.
  const double phi1 =
      mu + kP1 * std::sin(2.0 * mu) + kP2 * std::sin(4.0 * mu) + kP3 * std::sin(6.0 * mu);

  const double sin_phi1 = std::sin(phi1);
  const double cos_phi1 = std::cos(phi1);
  const double tan_phi1 = std::tan(phi1);
  const double w = 1.0 - kEccSq * sin_phi1 * sin_phi1;

  const double n1 = kA / std::sqrt(w);
  const double t1 = tan_phi1 * tan_phi1;
  const double c1 = kEccPrimeSq * cos_phi1 * cos_phi1;
  // Meridional radius of curvature at the footpoint latitude.
  const double r1 = kAOneMinusEccSq / std::pow(w, 1.5);
  const double d = x / (n1 * kK0);

  const double d2 = d * d;
  const double d3 = d2 * d;
  const double d4 = d3 * d;
  const double d5 = d4 * d;
  const double d6 = d5 * d;

  lat_deg =
      (phi1 -
       (n1 * tan_phi1 / r1) *
           (d2 / 2.0 - (5.0 + 3.0 * t1 + 10.0 * c1 - 4.0 * c1 * c1 - k9EccPrimeSq) * d4 / 24.0 +
            (61.0 + 90.0 * t1 + 298.0 * c1 + 45.0 * t1 * t1 - k252EccPrimeSq - 3.0 * c1 * c1) * d6 /
                720.0)) *
      kRadToDeg;
  lon_deg =
      lon_origin +
      ((d - (1.0 + 2.0 * t1 + c1) * d3 / 6.0 +
        (5.0 - 2.0 * c1 + 28.0 * t1 - 3.0 * c1 * c1 + k8EccPrimeSq + 24.0 * t1 * t1) * d5 / 120.0) /
       cos_phi1) *
          kRadToDeg;
}

}  // namespace gazebo
