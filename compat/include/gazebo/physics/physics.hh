#ifndef GAZEBO_PHYSICS_PHYSICS_HH_
#define GAZEBO_PHYSICS_PHYSICS_HH_
#include "gazebo/physics/Joint.hh"
#include "gazebo/physics/Link.hh"
#include "gazebo/physics/Model.hh"
#include "gazebo/physics/PhysicsTypes.hh"
#endif  // GAZEBO_PHYSICS_PHYSICS_HH_
