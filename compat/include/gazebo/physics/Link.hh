#ifndef GAZEBO_PHYSICS_LINK_HH_
#define GAZEBO_PHYSICS_LINK_HH_

#include <ignition/math/Pose3.hh>
#include <ignition/math/Vector3.hh>
#include <string>

#include "gazebo/physics/PhysicsTypes.hh"

namespace gazebo {
namespace physics {

/// A rigid link of a model, implemented by the physics host.
class Link {
 public:
  virtual ~Link() = default;
  virtual std::string GetName() const = 0;
  /// Pose of the link frame (not of its centre of mass) in the world.
  virtual const ignition::math::Pose3d& WorldPose() const = 0;
  /// Linear velocity of the link frame's origin, expressed in the link frame.
  virtual ignition::math::Vector3d RelativeLinearVel() const = 0;
  /// Angular velocity, expressed in the link frame.
  virtual ignition::math::Vector3d RelativeAngularVel() const = 0;
};

}  // namespace physics
}  // namespace gazebo

#endif  // GAZEBO_PHYSICS_LINK_HH_
