#ifndef DBWSIM_FORD_DESCRIBE_HH_
#define DBWSIM_FORD_DESCRIBE_HH_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gazebo {
namespace ford {

/// The two platforms of the Ford dialect. They share every frame layout; they differ in how a
/// brake command is read and in which frames they send.
enum class Platform { kFordCd4, kFordP5 };

/// "ford_cd4" or "ford_p5"; nullopt for any other name.
std::optional<Platform> platformFromName(const std::string& name);
const char* platformName(Platform platform);

/// One decoded field: name as on the wire, value as text, unit ("" for flags, codes and
/// dimensionless fractions).
struct Field {
  std::string name;
  std::string value;
  std::string unit;
};

struct FrameDescription {
  std::string name;  ///< message name, or "unknown id"
  bool known = false;
  std::string note;  ///< remark about the frame on this platform, usually empty
  std::vector<Field> fields;
};

/// Describes one frame of the Ford dialect for a human reader. Scaled fields are shown as the
/// physical quantity in the field's own unit (deg, km/h, rad/s, ...), with the sign conventions
/// of the wire undone (an AccelReport lateral field of -50 counts reads 0.50 m/s^2). Brake
/// commands are interpreted the way the given platform reads them.
/// The Kiv controller frames (0x076..0x078) and every other id not of this dialect give
/// known = false, name "unknown id" and no fields.
FrameDescription describeFrame(Platform platform, uint32_t id, const uint8_t data[8]);

}  // namespace ford
}  // namespace gazebo

#endif  // DBWSIM_FORD_DESCRIBE_HH_
