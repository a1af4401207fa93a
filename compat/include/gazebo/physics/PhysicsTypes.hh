/*
 * Forward declarations and boost shared-pointer aliases let the physics headers refer to one
 * another without including each other.
 */
#ifndef GAZEBO_PHYSICS_PHYSICSTYPES_HH_
#define GAZEBO_PHYSICS_PHYSICSTYPES_HH_

#include <boost/shared_ptr.hpp>

namespace gazebo {
namespace physics {
class Model;
class Joint;
class Link;
typedef boost::shared_ptr<Model> ModelPtr;
typedef boost::shared_ptr<Joint> JointPtr;
typedef boost::shared_ptr<Link> LinkPtr;
}  // namespace physics
}  // namespace gazebo

#endif  // GAZEBO_PHYSICS_PHYSICSTYPES_HH_
