#ifndef DBWSIM_PLATFORMS_HH_
#define DBWSIM_PLATFORMS_HH_

// The DBW platforms this system simulates: one list, read by the codecs, the host and the
// tools. A platform's vehicles, plugin libraries and host codecs are registered beside it in
// the host's registry (sim/io/platform.hh).

#include <cstdint>
#include <optional>
#include <string>

namespace dbwsim {

enum class Platform { kFordCd4, kFordP5, kFcaWk2, kFcaRu };

struct PlatformInfo {
  Platform platform;
  const char* name;       ///< as on the command line: "ford_cd4", ...
  const char* dialect;    ///< CAN dialect: "ford" or "fca"
  int32_t version_index;  ///< platform number in the firmware version report; -1: announces none
};

inline constexpr PlatformInfo kPlatforms[] = {
    {Platform::kFordCd4, "ford_cd4", "ford", 0},
    {Platform::kFordP5, "ford_p5", "ford", 1},
    {Platform::kFcaWk2, "fca_wk2", "fca", -1},
    {Platform::kFcaRu, "fca_ru", "fca", 16},
};

inline const PlatformInfo& platformInfo(Platform platform) {
  for (const PlatformInfo& p : kPlatforms) {
    if (p.platform == platform) return p;
  }
  return kPlatforms[0];
}

inline const char* platformName(Platform platform) {
  return platformInfo(platform).name;
}

/// The platform of a name as platformName() gives it; nullopt for any other.
inline std::optional<Platform> platformFromName(const std::string& name) {
  for (const PlatformInfo& p : kPlatforms) {
    if (name == p.name) return p.platform;
  }
  return std::nullopt;
}

/// "ford_cd4, ford_p5, fca_wk2 or fca_ru", for messages.
inline std::string platformNameList() {
  std::string s;
  const std::size_t n = sizeof kPlatforms / sizeof kPlatforms[0];
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) s += i + 1 == n ? " or " : ", ";
    s += kPlatforms[i].name;
  }
  return s;
}

}  // namespace dbwsim

#endif  // DBWSIM_PLATFORMS_HH_
