#ifndef DBWSIM_PLATFORM_SHARED_PLATFORM_DECL_HH_
#define DBWSIM_PLATFORM_SHARED_PLATFORM_DECL_HH_

// Declaration of the platform behaviour every platform class shares (src/platform/
// shared_platform.hh). It is defined privately in each platform library; the platform classes
// only befriend it.

namespace dbwsim {

struct PlatformDefinition;

namespace platform {

template <class Plugin, const PlatformDefinition& D>
struct SharedPlatform;

}  // namespace platform
}  // namespace dbwsim

/// Inside a platform class: lets the shared platform behaviour reach its members.
#define DBWSIM_PLATFORM_FRIEND                          \
  template <class, const ::dbwsim::PlatformDefinition&> \
  friend struct ::dbwsim::platform::SharedPlatform

#endif  // DBWSIM_PLATFORM_SHARED_PLATFORM_DECL_HH_
