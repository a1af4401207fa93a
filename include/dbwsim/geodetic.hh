#ifndef DBWSIM_GEODETIC_HH_
#define DBWSIM_GEODETIC_HH_

#include <string>

namespace gazebo {

/// A point in Universal Transverse Mercator coordinates (WGS-84).
struct UtmCoordinate {
  double easting;    ///< m, including the 500 km false easting
  double northing;   ///< m, including the 10 000 km false northing in the south
  std::string zone;  ///< zone number followed by the latitude band letter, e.g. "17T"
};

/// Latitude band letter for a latitude in degrees; 'Z' outside -80..84.
char utmBandLetter(double lat_deg);

/// A longitude in degrees brought into [-180, 180) by whole turns; 190 gives -170, -190
/// gives 170. The argument must be finite.
double normaliseLongitude(double lon_deg);

/// Converts a geodetic position (degrees) to UTM. The longitude is normalised first; the
/// Norway (32V) and Svalbard (31X..37X) zone exceptions apply. A non-finite latitude or
/// longitude has no UTM position: the result is NaN easting and northing and an empty zone.
UtmCoordinate latLonToUtm(double lat_deg, double lon_deg);

/// Converts a UTM position back to latitude and longitude (degrees). The zone text is the one
/// produced by latLonToUtm; band letters up to 'M' are taken as southern, so the false northing
/// is removed. Does not allocate.
void utmToLatLon(double easting, double northing, const std::string& zone, double& lat_deg,
                 double& lon_deg);

}  // namespace gazebo

#endif  // DBWSIM_GEODETIC_HH_
