#ifndef GAZEBO_PHYSICS_MODEL_HH_
#define GAZEBO_PHYSICS_MODEL_HH_

#include <string>

#include "gazebo/physics/Joint.hh"
#include "gazebo/physics/Link.hh"
#include "gazebo/physics/PhysicsTypes.hh"

namespace gazebo {
namespace physics {

/// A model in the world, implemented by the physics host.
class Model {
 public:
  virtual ~Model() = default;
  virtual std::string GetName() const = 0;
  /// The joint of that name, or null.
  virtual JointPtr GetJoint(const std::string& name) = 0;
  /// The link of that name, or null; "canonical" names the model's first link.
  virtual LinkPtr GetLink(const std::string& name = "canonical") const = 0;
};

}  // namespace physics
}  // namespace gazebo

#endif  // GAZEBO_PHYSICS_MODEL_HH_
