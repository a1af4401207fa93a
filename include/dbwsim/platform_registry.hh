#ifndef DBWSIM_PLATFORM_REGISTRY_HH_
#define DBWSIM_PLATFORM_REGISTRY_HH_

// The registry of the DBW platforms this system simulates: one enum value and one list entry
// per platform, each pointing at the platform's definition (dbwsim/platforms/<name>.hh). The
// codecs, the host, the tools and the tests find every platform fact through it.

#include <cstddef>
#include <optional>
#include <string>

#include "dbwsim/platforms/fca_ru.hh"
#include "dbwsim/platforms/fca_wk2.hh"
#include "dbwsim/platforms/ford_cd4.hh"
#include "dbwsim/platforms/ford_p5.hh"

namespace dbwsim {

/// The registered platforms, in the order of kPlatforms; kCount is not a platform.
enum class Platform { kFordCd4, kFordP5, kFcaWk2, kFcaRu, kCount };

struct PlatformEntry {
  Platform platform;
  const PlatformDefinition* def;
};

inline constexpr PlatformEntry kPlatforms[] = {
    {Platform::kFordCd4, &platforms::kFordCd4},
    {Platform::kFordP5, &platforms::kFordP5},
    {Platform::kFcaWk2, &platforms::kFcaWk2},
    {Platform::kFcaRu, &platforms::kFcaRu},
};

// One entry per enum value, in enum order: a value without its entry does not compile.
static_assert(sizeof kPlatforms / sizeof kPlatforms[0] ==
                  static_cast<std::size_t>(Platform::kCount),
              "every Platform value needs its entry in kPlatforms");
constexpr bool entriesInEnumOrder() {
  for (std::size_t i = 0; i < sizeof kPlatforms / sizeof kPlatforms[0]; ++i) {
    if (kPlatforms[i].platform != static_cast<Platform>(i)) return false;
  }
  return true;
}
static_assert(entriesInEnumOrder(), "kPlatforms lists the platforms in enum order");

/// The definition of a registered platform (not of kCount).
inline const PlatformDefinition& definitionOf(Platform platform) {
  return *kPlatforms[static_cast<std::size_t>(platform)].def;
}

inline const char* platformName(Platform platform) {
  return definitionOf(platform).name;
}

/// The platform of a name as platformName() gives it; nullopt for any other.
inline std::optional<Platform> platformFromName(const std::string& name) {
  for (const PlatformEntry& p : kPlatforms) {
    if (name == p.def->name) return p.platform;
  }
  return std::nullopt;
}

/// "ford_cd4, ford_p5, fca_wk2 or fca_ru", for messages.
inline std::string platformNameList() {
  std::string s;
  const std::size_t n = sizeof kPlatforms / sizeof kPlatforms[0];
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) s += i + 1 == n ? " or " : ", ";
    s += kPlatforms[i].def->name;
  }
  return s;
}

}  // namespace dbwsim

#endif  // DBWSIM_PLATFORM_REGISTRY_HH_
