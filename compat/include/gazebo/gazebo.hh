#ifndef GAZEBO_GAZEBO_HH_
#define GAZEBO_GAZEBO_HH_
#include "gazebo/common/common.hh"
#endif  // GAZEBO_GAZEBO_HH_
