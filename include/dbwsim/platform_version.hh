#ifndef DBWSIM_PLATFORM_VERSION_HH_
#define DBWSIM_PLATFORM_VERSION_HH_

// Firmware version records announced by every platform's version callback in VersionReport
// frames (0x07F, bytes 0 module, 1 platform, 2-3 major, 4-5 minor, 6-7 build).

#include <array>
#include <cstdint>

namespace orvane_dbw_common {

/// Platform numbers (byte 1 of VersionReport), 0..129.
enum Platform : uint32_t {
  P_FORD_CD4 = 0,  ///< MKZ, Fusion
  P_FORD_P5 = 1,   ///< F-150
  P_FCA_RU = 16,   ///< Pacifica
  P_COUNT = 130,
};

/// Module numbers (byte 0 of VersionReport), 0..7.
enum Module : uint32_t {
  M_COUNT = 8,
};

/// Firmware version of one module. All zero means the module is not present.
struct ModuleVersion {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t build = 0;

  bool present() const { return major != 0 || minor != 0 || build != 0; }
};

/// One announced firmware version.
struct PlatformVersion {
  Platform platform = P_FORD_CD4;
  Module module = Module(0);
  ModuleVersion version;
};

/// A platform's version table, indexed [platform][module].
using VersionTable = std::array<std::array<ModuleVersion, M_COUNT>, P_COUNT>;

}  // namespace orvane_dbw_common

#endif  // DBWSIM_PLATFORM_VERSION_HH_
