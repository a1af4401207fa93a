#ifndef GAZEBO_COMMON_UPDATEINFO_HH_
#define GAZEBO_COMMON_UPDATEINFO_HH_

#include <string>

#include "gazebo/common/Time.hh"

namespace gazebo {
namespace common {

/// What the world-update event tells its subscribers about the step that begins.
class UpdateInfo {
 public:
  std::string worldName;
  common::Time simTime;
  common::Time realTime;
};

}  // namespace common
}  // namespace gazebo

#endif  // GAZEBO_COMMON_UPDATEINFO_HH_
