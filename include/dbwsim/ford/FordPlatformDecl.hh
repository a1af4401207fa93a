#ifndef DBWSIM_FORD_FORDPLATFORMDECL_HH_
#define DBWSIM_FORD_FORDPLATFORMDECL_HH_

// Declaration of the Ford platform implementation that the CD4 and P5 platform classes share.
// It is defined privately in each platform library; the platform classes only befriend it.

namespace dbwsim {
namespace ford {

struct PlatformRules;
template <class Plugin, const PlatformRules& R>
struct FordPlatform;

}  // namespace ford
}  // namespace dbwsim

/// Inside a Ford platform class: lets the shared implementation reach its members.
#define DBWSIM_FORD_PLATFORM_FRIEND                      \
  template <class, const ::dbwsim::ford::PlatformRules&> \
  friend struct ::dbwsim::ford::FordPlatform

#endif  // DBWSIM_FORD_FORDPLATFORMDECL_HH_
