#ifndef DBWSIM_SIM_HOST_PHYSICS_HH_
#define DBWSIM_SIM_HOST_PHYSICS_HH_

// Rigid-body physics of the embedded host on ODE, and the Gazebo model, joint and link
// interfaces that the plugins see, implemented on it with Gazebo's meanings.

#include <ode/ode.h>

#include <gazebo/physics/physics.hh>
#include <ignition/math/Pose3.hh>
#include <ignition/math/Vector3.hh>
#include <memory>
#include <sdf/Collision.hh>
#include <sdf/Joint.hh>
#include <sdf/Link.hh>
#include <sdf/Model.hh>
#include <string>
#include <vector>

namespace dbwsim {
namespace host {

class PhysicsWorld;
class OdeModel;

/// Where an SDF element was written: "FILE:LINE", what of it is known, or "".
std::string elementLocation(const sdf::ElementPtr& e);

/// Solver settings; the defaults are those of Gazebo's ODE engine.
struct PhysicsParams {
  double step = 0.001;
  ignition::math::Vector3d gravity{0.0, 0.0, -9.8};
  int iterations = 50;
  double sor = 1.3;
  double erp = 0.2;
  double cfm = 0.0;
  double contact_max_correcting_vel = 100.0;
  double contact_surface_layer = 0.001;
  int max_contacts = 20;
};

/// Surface of one collision shape.
struct SurfaceInfo {
  OdeModel* model = nullptr;
  double mu = 1.0;
  double mu2 = 1.0;
  double kp = 1e12;
  double kd = 1.0;
};

/// A link as the host reads it, beyond what the plugins see; implemented by each backend.
class HostLink : public gazebo::physics::Link {
 public:
  /// Linear velocity of the link origin in the world frame.
  virtual ignition::math::Vector3d WorldLinearVel() const = 0;
};

/// A link: an ODE body placed at the centre of mass. The link frame sits at a fixed offset
/// from the body (the inverse of the SDF inertial pose); WorldPose is the link frame.
class OdeLink : public HostLink {
 public:
  OdeLink(std::string name, dBodyID body, const ignition::math::Pose3d& com_in_link,
          const ignition::math::Pose3d& static_pose);
  std::string GetName() const override { return name_; }
  const ignition::math::Pose3d& WorldPose() const override { return pose_; }
  ignition::math::Vector3d RelativeLinearVel() const override;
  ignition::math::Vector3d RelativeAngularVel() const override;

  ignition::math::Vector3d WorldLinearVel() const override;
  dBodyID body() const { return body_; }
  const ignition::math::Pose3d& comInLink() const { return com_in_link_; }
  /// Refreshes the cached link pose from the body; called after every step.
  void updatePose();

 private:
  std::string name_;
  dBodyID body_;  // null for a link of a static model
  ignition::math::Pose3d com_in_link_;
  ignition::math::Pose3d pose_;
};

/// A revolute (or fixed) joint on an ODE hinge. Axis 0 is the hinge axis; the angle and
/// rate are those of the child relative to the parent, as in Gazebo.
class OdeJoint : public gazebo::physics::Joint {
 public:
  OdeJoint(std::string name, dJointID joint, bool hinge, double damping);
  std::string GetName() const override { return name_; }
  void SetForce(unsigned int index, double effort) override;
  double GetVelocity(unsigned int index) const override;
  double Position(unsigned int index = 0) const override;
  bool SetParam(const std::string& key, unsigned int index, const boost::any& value) override;

  /// Viscous joint damping, applied as an effort before every step.
  void applyDamping();
  bool isHinge() const { return hinge_; }
  dJointID id() const { return joint_; }

 private:
  std::string name_;
  dJointID joint_;
  bool hinge_;
  double damping_;
};

class OdeModel : public gazebo::physics::Model {
 public:
  explicit OdeModel(std::string name) : name_(std::move(name)) {}
  std::string GetName() const override { return name_; }
  gazebo::physics::JointPtr GetJoint(const std::string& name) override;
  gazebo::physics::LinkPtr GetLink(const std::string& name = "canonical") const override;

  bool selfCollide() const { return self_collide_; }
  const std::vector<boost::shared_ptr<OdeLink>>& links() const { return links_; }
  const std::vector<boost::shared_ptr<OdeJoint>>& joints() const { return joints_; }

 private:
  friend class PhysicsWorld;
  std::string name_;
  bool self_collide_ = false;
  std::vector<boost::shared_ptr<OdeLink>> links_;
  std::vector<boost::shared_ptr<OdeJoint>> joints_;
};
typedef boost::shared_ptr<OdeModel> OdeModelPtr;

/// One ODE world with its collision space. Stepping follows Gazebo's ODE engine: collide,
/// build contact joints, one quickstep, drop the contacts; joint efforts added during the
/// step are consumed by it.
class PhysicsWorld {
 public:
  explicit PhysicsWorld(const PhysicsParams& params);
  ~PhysicsWorld();
  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;

  /// Builds a model at the given world pose. Throws std::runtime_error naming the element
  /// that cannot be simulated (an unsupported joint type or geometry, a joint to an unknown
  /// link).
  OdeModelPtr addModel(const sdf::Model& model, const ignition::math::Pose3d& world_pose);

  void step();
  const PhysicsParams& params() const { return params_; }
  const std::vector<OdeModelPtr>& models() const { return models_; }

 private:
  /// One link of a model: its body (none in a static model) and its collision shapes.
  void addLink(OdeModel& model, const sdf::Link& link, const ignition::math::Pose3d& world_pose,
               bool is_static);
  /// One collision of a link: its geometry with its surface, placed on the body or in the
  /// world. An empty geometry adds nothing.
  void addCollision(OdeModel& model, const sdf::Link& link, const sdf::Collision& col,
                    const ignition::math::Pose3d& link_world,
                    const ignition::math::Pose3d& com_in_link, dBodyID body);
  /// The ODE geometry of a collision, checked (positive sizes; a plane only without a body);
  /// null for an empty one. A plane is created in place.
  dGeomID createGeom(const sdf::Link& link, const sdf::Collision& col,
                     const ignition::math::Pose3d& link_world,
                     const ignition::math::Pose3d& col_in_link, dBodyID body);
  /// Gives a geometry the surface parameters its collision element states (defaults where
  /// none).
  void addSurface(OdeModel& model, const sdf::Collision& col, dGeomID g);
  /// One joint of a model, between bodies of its links (or the world).
  void addJoint(OdeModel& model, const sdf::Joint& joint, const ignition::math::Pose3d& world_pose,
                bool is_static);
  /// The hinge of a revolute or continuous joint with its anchor, axis and (revolute) stops;
  /// damping is set to the axis's damping.
  dJointID createHinge(const sdf::Joint& joint, const std::string& jw,
                       const ignition::math::Pose3d& world_pose,
                       const ignition::math::Pose3d& joint_world, dBodyID parent, dBodyID child,
                       double& damping);
  static void nearCallback(void* data, dGeomID a, dGeomID b);
  void collide(dGeomID a, dGeomID b);

  PhysicsParams params_;
  dWorldID world_;
  dSpaceID space_;
  dJointGroupID contacts_;
  std::vector<OdeModelPtr> models_;
  std::vector<std::unique_ptr<SurfaceInfo>> surfaces_;
  std::vector<dContactGeom> contact_buffer_;
  std::vector<OdeJoint*> damped_;
};

}  // namespace host
}  // namespace dbwsim

#endif  // DBWSIM_SIM_HOST_PHYSICS_HH_
