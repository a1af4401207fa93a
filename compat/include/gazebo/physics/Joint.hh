#ifndef GAZEBO_PHYSICS_JOINT_HH_
#define GAZEBO_PHYSICS_JOINT_HH_

#include <boost/any.hpp>
#include <string>

#include "gazebo/physics/PhysicsTypes.hh"

namespace gazebo {
namespace physics {

/// A joint of a model, implemented by the physics host.
class Joint {
 public:
  virtual ~Joint() = default;
  virtual std::string GetName() const = 0;
  /// Adds an effort on an axis; efforts accumulate within one step and are cleared after it.
  virtual void SetForce(unsigned int index, double effort) = 0;
  /// Angular (or linear) velocity of an axis.
  virtual double GetVelocity(unsigned int index) const = 0;
  /// Position of an axis.
  virtual double Position(unsigned int index = 0) const = 0;
  /// Joint parameters: "vel" is the velocity-motor target, "fmax" its force limit.
  virtual bool SetParam(const std::string& key, unsigned int index, const boost::any& value) = 0;
};

}  // namespace physics
}  // namespace gazebo

#endif  // GAZEBO_PHYSICS_JOINT_HH_
