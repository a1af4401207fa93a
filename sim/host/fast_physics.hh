#ifndef DBWSIM_SIM_HOST_FAST_PHYSICS_HH_
#define DBWSIM_SIM_HOST_FAST_PHYSICS_HH_

// The reduced-order vehicle backend ("--physics fast"): every vehicle is a planar rigid body
// on the world's ground plane with four spinning wheels, two steering servos and tyres with
// a slip law, behind the same Gazebo model, joint and link interfaces that the ODE backend
// implements. Efforts given to a joint add up within a step and are cleared by it; "vel" and
// "fmax" make a velocity motor with a force limit; link poses and velocities are those of the
// link frames. Everything is taken from the SDF: masses, inertias, wheel radius and
// positions, joint limits and damping, surface friction, gravity and the ground plane.
// docs/physics.md gives the equations.

#include <array>
#include <gazebo/physics/physics.hh>
#include <ignition/math/Pose3.hh>
#include <ignition/math/Vector3.hh>
#include <memory>
#include <sdf/Model.hh>
#include <string>
#include <vector>

#include "host/physics.hh"

namespace dbwsim {
namespace host {

/// Which body simulation a world runs on.
enum class PhysicsBackend { kOde, kFast };

/// "ode" or "fast"; false for anything else.
bool parsePhysicsBackend(const std::string& name, PhysicsBackend& out);

class FastWorld;
class FastVehicle;

/// A link of a fast-backend model. Its pose and velocities are derived from the vehicle's
/// state when asked for, at most once per step. The vehicle's own frame (the chassis link,
/// and links fixed to it without rotation) takes a short path that needs no quaternion work.
class FastLink : public HostLink {
 public:
  std::string GetName() const override { return name_; }
  const ignition::math::Pose3d& WorldPose() const override;
  ignition::math::Vector3d RelativeLinearVel() const override;
  ignition::math::Vector3d RelativeAngularVel() const override;
  ignition::math::Vector3d WorldLinearVel() const override;

 private:
  friend class FastWorld;
  friend class FastVehicle;
  enum class Role { kStatic, kChassis, kSteer, kWheel };
  std::string name_;
  Role role_ = Role::kStatic;
  const FastVehicle* vehicle_ = nullptr;
  int index_ = -1;                       // steer (0 left, 1 right) or wheel (0..3) number
  ignition::math::Pose3d in_footprint_;  // link frame in the chassis frame, at rest
  bool unrotated_ = false;               // in_footprint_ has exactly no rotation
  mutable ignition::math::Pose3d pose_;
  mutable uint64_t pose_step_ = UINT64_MAX;
};

/// A joint of a fast-backend vehicle: a steering hinge, a wheel axle or a fixed joint.
class FastJoint : public gazebo::physics::Joint {
 public:
  std::string GetName() const override { return name_; }
  void SetForce(unsigned int index, double effort) override;
  double GetVelocity(unsigned int index) const override;
  double Position(unsigned int index = 0) const override;
  bool SetParam(const std::string& key, unsigned int index, const boost::any& value) override;

 private:
  friend class FastWorld;
  friend class FastVehicle;
  enum class Role { kFixed, kSteer, kWheel };
  std::string name_;
  Role role_ = Role::kFixed;
  FastVehicle* vehicle_ = nullptr;
  int index_ = -1;
};

class FastModel : public gazebo::physics::Model {
 public:
  explicit FastModel(std::string name) : name_(std::move(name)) {}
  std::string GetName() const override { return name_; }
  gazebo::physics::JointPtr GetJoint(const std::string& name) override;
  gazebo::physics::LinkPtr GetLink(const std::string& name = "canonical") const override;

 private:
  friend class FastWorld;
  std::string name_;
  std::vector<boost::shared_ptr<FastLink>> links_;
  std::vector<boost::shared_ptr<FastJoint>> joints_;
};
typedef boost::shared_ptr<FastModel> FastModelPtr;

/// Tyre law constants shared by every vehicle (not per-vehicle parameters): force per unit
/// of slip (ratio or angle) relative to the friction limit, and the speeds over which the
/// tyre blends from rolling without slip (kinematic) to its slip law. The lateral slope is
/// steep: ODE's contacts do not slip at all below the friction limit, and the backends must
/// agree on yaw (docs/physics.md).
struct FastTyreLaw {
  double long_stiffness = 20.0;  // μN per unit slip ratio
  double lat_stiffness = 200.0;  // μN per radian of slip angle
  double kinematic_below = 0.5;  // m/s: no slip at all below this speed
  double slip_above = 2.0;       // m/s: the full slip law above this speed
  bool scrub = true;             // the tread's resistance to turning about the vertical
  int iterations = 12;           // passes of the contact solver per step at most
  /// The contact solve ends after a pass that moved no impulse by more than this fraction of
  /// its row's limit (the tyre's friction limit over the step, or the scrub limit).
  double settled = 1e-3;
};

/// State and parameters of one vehicle.
class FastVehicle {
 public:
  // Parameters, from the SDF.
  double mass = 0.0;             // all links
  double yaw_inertia = 0.0;      // about the centre of mass, all links
  ignition::math::Vector3d com;  // centre of mass in the chassis (footprint) frame
  double ride_height = 0.0;      // footprint origin above the ground
  struct Wheel {
    ignition::math::Vector3d pos;  // wheel centre in the chassis frame
    double radius = 0.0;
    double spin_inertia = 0.0;  // about the axle
    double mu = 1.0, mu2 = 1.0;
    double damping = 0.0;
    double width = 0.0;  // of the tread: the contact resists turning about the vertical
    int steer = -1;      // steering servo it hangs on, or -1
    // Derived once from the above (FastVehicle::prepare): 1/I, r/I, r²/I, 1/r.
    double inv_spin = 0.0, r_inv_spin = 0.0, r2_inv_spin = 0.0, inv_radius = 0.0;
    // State.
    double omega = 0.0, angle = 0.0;
    double effort = 0.0;
    double motor_vel = 0.0, motor_fmax = 0.0;
    // Contact impulses of the last step (warm start) and the load of this one.
    double p_long = 0.0, p_lat = 0.0, p_brake = 0.0, p_motor = 0.0, p_scrub = 0.0;
    double load = 0.0;
  };
  struct Steer {
    double inertia = 0.0;  // about the steering axis: knuckle and wheel
    double lo = -1e16, hi = 1e16;
    double damping = 0.0;
    double angle = 0.0, rate = 0.0;
    double effort = 0.0;
    double motor_vel = 0.0, motor_fmax = 0.0;
  };
  std::array<Wheel, 4> wheels;  // rear-left, rear-right, front-left, front-right
  std::array<Steer, 2> steers;  // left, right

  // Pose on the ground plane: centre of mass position (plane coordinates) and heading;
  // velocity of the centre of mass in plane coordinates and yaw rate.
  double x = 0.0, y = 0.0, yaw = 0.0;
  double vx = 0.0, vy = 0.0, yaw_rate = 0.0;
  double ax = 0.0, ay = 0.0;  // body-frame acceleration of the last step, without gravity

  const FastWorld* world = nullptr;
  boost::shared_ptr<FastLink> chassis;

  /// Chassis (footprint) frame in the world, as of the last refresh().
  const ignition::math::Pose3d& footprintPose() const { return footprint_; }
  /// Derives the per-wheel constants from the parameters; call once they are set.
  void prepare();
  /// Recomputes what is derived from the state: the heading's sine and cosine and the
  /// footprint pose. Called after every step; the trigonometry only when the heading moved.
  void refresh();
  double cosYaw() const { return cos_yaw_; }
  double sinYaw() const { return sin_yaw_; }
  /// World velocity of a point given in the chassis frame.
  ignition::math::Vector3d pointVelocity(const ignition::math::Vector3d& in_chassis) const;
  void step(double dt, const FastTyreLaw& law);

 private:
  double cos_yaw_ = 1.0, sin_yaw_ = 0.0;
  double cos_half_yaw_ = 1.0, sin_half_yaw_ = 0.0;
  double trig_yaw_ = 0.0;  // the heading the four above belong to
  // Sine and cosine of the steering angles, and the angles they belong to.
  std::array<double, 2> steer_cos_{{1.0, 1.0}}, steer_sin_{{0.0, 0.0}};
  std::array<double, 2> steer_trig_angle_{{0.0, 0.0}};
  ignition::math::Pose3d footprint_;
};

/// A world on the fast backend: one ground plane and vehicles. Anything else (obstacles,
/// loose bodies, models that are not vehicles) is refused when added.
class FastWorld {
 public:
  explicit FastWorld(const PhysicsParams& params);
  FastWorld(const FastWorld&) = delete;
  FastWorld& operator=(const FastWorld&) = delete;

  /// Adds a static ground plane or a vehicle. Throws std::runtime_error naming the element
  /// the fast backend cannot simulate.
  FastModelPtr addModel(const sdf::Model& model, const ignition::math::Pose3d& world_pose);
  /// Puts every vehicle on the ground; call after the last model. Throws std::runtime_error
  /// if the world has no ground plane.
  void finishLoading();

  void step();
  bool hasGround() const { return have_ground_; }
  const PhysicsParams& params() const { return params_; }
  const std::vector<FastModelPtr>& models() const { return models_; }
  FastTyreLaw& tyreLaw() { return law_; }
  uint64_t steps() const { return steps_; }

  // Ground plane: unit normal, a point on it, its pose (z along the normal) and friction.
  const ignition::math::Pose3d& planePose() const { return plane_pose_; }
  ignition::math::Vector3d gravity() const { return params_.gravity; }
  /// Gravity in plane coordinates (x, y along the ground, z along its normal).
  const ignition::math::Vector3d& gravityInPlane() const { return gravity_in_plane_; }
  /// Whether the plane frame is the world frame turned by nothing (a level ground).
  bool planeLevel() const { return plane_level_; }

 private:
  void addGround(const sdf::Model& model, const ignition::math::Pose3d& world_pose);
  FastModelPtr addVehicle(const sdf::Model& model, const ignition::math::Pose3d& world_pose);

  PhysicsParams params_;
  FastTyreLaw law_;
  bool have_ground_ = false;
  void setPlane(const ignition::math::Pose3d& pose);

  ignition::math::Pose3d plane_pose_;
  ignition::math::Vector3d gravity_in_plane_;
  bool plane_level_ = true;
  double ground_mu_ = 1.0, ground_mu2_ = 1.0;
  std::vector<FastModelPtr> models_;
  std::vector<std::unique_ptr<FastVehicle>> vehicles_;
  std::vector<ignition::math::Pose3d> start_poses_;  // footprint at load, per vehicle
  uint64_t steps_ = 0;
};

}  // namespace host
}  // namespace dbwsim

#endif  // DBWSIM_SIM_HOST_FAST_PHYSICS_HH_
