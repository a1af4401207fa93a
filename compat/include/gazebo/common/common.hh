#ifndef GAZEBO_COMMON_COMMON_HH_
#define GAZEBO_COMMON_COMMON_HH_
#include "gazebo/common/Events.hh"
#include "gazebo/common/Plugin.hh"
#include "gazebo/common/Time.hh"
#include "gazebo/common/UpdateInfo.hh"
#endif  // GAZEBO_COMMON_COMMON_HH_
