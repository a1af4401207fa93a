/*
 * Builds and steps an ODE simulation from SDF models. PhysicsWorld::addModel adds every link of a
 * model first, as one ODE body per moving link placed at its centre of mass with one geom per
 * collision, and then its joints, which look their bodies up by link name. Each geom carries a
 * SurfaceInfo, owned by the world, that collide() reads to mix friction and stiffness for each
 * contact. PhysicsWorld::step adds joint damping, builds the contacts, advances the world, drops
 * the contacts and refreshes each OdeLink's cached link-frame pose. Joint and link objects forward
 * efforts, motor settings and velocity queries to the ODE handles they wrap.
 */
#include "host/physics.hh"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <sdf/Collision.hh>
#include <sdf/Geometry.hh>
#include <sdf/Joint.hh>
#include <sdf/JointAxis.hh>
#include <sdf/Link.hh>
#include <sdf/Model.hh>
#include <sdf/sdf.hh>
#include <stdexcept>

namespace dbwsim {
namespace host {

namespace {

using ignition::math::Pose3d;
using ignition::math::Quaterniond;
using ignition::math::Vector3d;

// parent ∘ child: the pose of a frame given in parent coordinates, expressed in the
// coordinates parent is given in. Written out to stay clear of operator* conventions.
Pose3d compose(const Pose3d& parent, const Pose3d& child) {
  // Position is the parent position plus the child position turned by the parent rotation.
  // Example: a parent at (1,0,0) turned 90° about z and a child at (1,0,0) give (1,1,0).
  return Pose3d(parent.Pos() + parent.Rot().RotateVector(child.Pos()), parent.Rot() * child.Rot());
}

Pose3d invert(const Pose3d& p) {
  // The inverse undoes p, so compose(p, invert(p)) is the identity. Example: p at (2,0,0) with no
  // rotation gives (-2,0,0).
  const Quaterniond qi = p.Rot().Inverse();
  return Pose3d(qi.RotateVector(-p.Pos()), qi);
}

void setBodyPose(dBodyID body, const Pose3d& pose) {
  dBodySetPosition(body, pose.Pos().X(), pose.Pos().Y(), pose.Pos().Z());
  // ODE orders a quaternion as w, x, y, z.
  dQuaternion q = {pose.Rot().W(), pose.Rot().X(), pose.Rot().Y(), pose.Rot().Z()};
  dBodySetQuaternion(body, q);
}

Pose3d bodyPose(dBodyID body) {
  // An ODE body's position is its centre of mass, not the link frame.
  const dReal* p = dBodyGetPosition(body);
  const dReal* q = dBodyGetQuaternion(body);
  return Pose3d(Vector3d(p[0], p[1], p[2]), Quaterniond(q[0], q[1], q[2], q[3]));
}

// A value below an element path such as surface/friction/ode/mu, or the default.
double elementValue(sdf::ElementPtr e, std::initializer_list<const char*> path, double def) {
  // Each name descends one level through FindElement, and a missing level anywhere yields def.
  for (const char* name : path) {
    if (!e) return def;
    e = e->FindElement(name);
  }
  if (!e) return def;
  double v = def;
  // A missing value, or one that does not read as a double, also yields def rather than a partly
  // set v.
  if (!e->GetValue() || !e->GetValue()->Get(v)) return def;
  return v;
}

bool positive(double v) {
  // Rejects zero and negatives, and NaN and infinities through isfinite.
  return std::isfinite(v) && v > 0.0;
}

// Every value must be a positive finite number: ODE aborts on a geometry that is not.
void requirePositive(std::initializer_list<double> values, const std::string& col_where,
                     const std::string& collision, const std::string& link, const char* what) {
  // Values are checked in order and only the first bad one is reported. col_where may be empty,
  // and then the message starts at "collision".
  for (double v : values) {
    if (!positive(v)) {
      throw std::runtime_error(col_where + "collision '" + collision + "' of link '" + link +
                               "': " + what + " must be positive");
    }
  }
}

// Silences ODE's own messages while it checks a mass whose problems we report ourselves.
class QuietOde {
 public:
  // Saves the installed handler and restores it in the destructor, so messages are silenced only
  // for the lifetime of the object.
  QuietOde() : saved_(dGetMessageHandler()) { dSetMessageHandler(&QuietOde::ignore); }
  ~QuietOde() { dSetMessageHandler(saved_); }
  QuietOde(const QuietOde&) = delete;
  QuietOde& operator=(const QuietOde&) = delete;

 private:
  static void ignore(int, const char*, va_list) {}
  dMessageFunction* saved_;
};

// The element's location as the start of a message: "FILE:LINE: ", or "".
std::string where(const sdf::ElementPtr& e) {
  const std::string out = elementLocation(e);
  return out.empty() ? out : out + ": ";
}

bool anyToDouble(const boost::any& value, double& out) {
  // any_cast on a pointer gives null on a type mismatch, so only these four exact types convert. A
  // long or a string, for instance, yields false.
  if (const double* d = boost::any_cast<double>(&value)) {
    out = *d;
  } else if (const float* f = boost::any_cast<float>(&value)) {
    out = *f;
  } else if (const int* i = boost::any_cast<int>(&value)) {
    out = *i;
  } else if (const unsigned* u = boost::any_cast<unsigned>(&value)) {
    out = *u;
  } else {
    return false;
  }
  return true;
}

// Places a geometry: on its body at the offset from the body's centre of mass, or, without a
// body, at its fixed world pose.
void placeGeom(dGeomID g, dBodyID body, const Pose3d& com_in_link, const Pose3d& link_world,
               const Pose3d& col_in_link) {
  if (body) {
    dGeomSetBody(g, body);
    // A body's origin is its centre of mass, so the collision pose is re-expressed from the link
    // frame into the mass frame. Example: a mass centre at (0.1,0,0) and a collision at the link
    // origin give an offset of (-0.1,0,0).
    const Pose3d off = compose(invert(com_in_link), col_in_link);
    dGeomSetOffsetPosition(g, off.Pos().X(), off.Pos().Y(), off.Pos().Z());
    dQuaternion q = {off.Rot().W(), off.Rot().X(), off.Rot().Y(), off.Rot().Z()};
    dGeomSetOffsetQuaternion(g, q);
  } else {
    // Without a body the geom is set once at its world pose and never moves.
    const Pose3d p = compose(link_world, col_in_link);
    dGeomSetPosition(g, p.Pos().X(), p.Pos().Y(), p.Pos().Z());
    dQuaternion q = {p.Rot().W(), p.Rot().X(), p.Rot().Y(), p.Rot().Z()};
    dGeomSetQuaternion(g, q);
  }
}

// The mass of a moving link, checked: a positive mass and a positive definite inertia.
dMass checkedMass(const sdf::Link& link) {
  const auto& mm = link.Inertial().MassMatrix();
  const std::string lw = where(link.Element()) + "link '" + link.Name() + "': ";
  // ODE checks these too, but prints its complaint before we can give ours.
  if (!positive(mm.Mass())) throw std::runtime_error(lw + "mass must be positive");
  // The diagonal moments must be positive, while the products need only be finite. dMassCheck then
  // judges the matrix as a whole.
  if (!positive(mm.Ixx()) || !positive(mm.Iyy()) || !positive(mm.Izz()) ||
      !std::isfinite(mm.Ixy()) || !std::isfinite(mm.Ixz()) || !std::isfinite(mm.Iyz())) {
    throw std::runtime_error(lw + "inertia ixx, iyy, izz must be positive");
  }
  dMass mass;
  bool valid;
  {
    QuietOde quiet;
    // The centre is passed as zero because addLink puts the body's origin at the mass centre
    // itself, so the inertia is about the body origin.
    dMassSetParameters(&mass, mm.Mass(), 0, 0, 0, mm.Ixx(), mm.Iyy(), mm.Izz(), mm.Ixy(), mm.Ixz(),
                       mm.Iyz());
    // Fails, for example, for ixx = iyy = izz = 1 with ixy = 2, whose matrix has eigenvalues 3, 1
    // and -1. The quiet scope keeps ODE's own message out.
    valid = dMassCheck(&mass) != 0;
  }
  if (!valid) {
    throw std::runtime_error(lw + "inertia is not a physical one (not positive definite)");
  }
  return mass;
}

// The body a joint names as parent or child: null for "world" (world set), else the body of
// the model's link of that name. jw starts the message when there is none.
dBodyID jointBody(OdeModel& model, const std::string& name, const std::string& jw, bool& world) {
  world = name == "world";
  if (world) return nullptr;
  auto l = boost::static_pointer_cast<OdeLink>(model.GetLink(name));
  // "canonical" is refused because GetLink maps it to the first link, which would bind the joint
  // to whichever link was added first.
  if (!l || name == "canonical") throw std::runtime_error(jw + "no link named '" + name + "'");
  return l->body();
}

// ODE is initialised once per process, however many worlds are created.
std::once_flag g_ode_init;

}  // namespace

// ---------------------------------------------------------------------------------------
// Link

OdeLink::OdeLink(std::string name, dBodyID body, const Pose3d& com_in_link,
                 const Pose3d& static_pose)
    : name_(std::move(name)), body_(body), com_in_link_(com_in_link), pose_(static_pose) {
  // A moving link derives its cached pose from the body at once, while a static one keeps
  // static_pose.
  updatePose();
}

void OdeLink::updatePose() {
  // Undoes the mass-centre offset to get back to the link frame. Example: a link at the origin
  // with its mass centre at (0.1,0,0) has its body at (0.1,0,0), and the pose returns to (0,0,0).
  // The result is cached, so WorldPose reflects the last step.
  if (body_) pose_ = compose(bodyPose(body_), invert(com_in_link_));
}

Vector3d OdeLink::WorldLinearVel() const {
  if (!body_) return Vector3d::Zero;
  const dReal* v = dBodyGetLinearVel(body_);
  const dReal* w = dBodyGetAngularVel(body_);
  const dReal* c = dBodyGetPosition(body_);
  // r runs from the body's mass centre to the link origin, taken from the cached pose.
  const Vector3d r = pose_.Pos() - Vector3d(c[0], c[1], c[2]);
  // Rigid-body transfer v + ω × r. Example: ω = (0,0,1) and r = (-0.1,0,0) add (0,-0.1,0) to v.
  return Vector3d(v[0], v[1], v[2]) + Vector3d(w[0], w[1], w[2]).Cross(r);
}

Vector3d OdeLink::RelativeLinearVel() const {
  // The world velocity is turned into link axes by the inverse of the link's rotation. Static
  // links give zero.
  return pose_.Rot().RotateVectorReverse(WorldLinearVel());
}

Vector3d OdeLink::RelativeAngularVel() const {
  if (!body_) return Vector3d::Zero;
  const dReal* w = dBodyGetAngularVel(body_);
  return pose_.Rot().RotateVectorReverse(Vector3d(w[0], w[1], w[2]));
}

// ---------------------------------------------------------------------------------------
// Joint

OdeJoint::OdeJoint(std::string name, dJointID joint, bool hinge, double damping)
    : name_(std::move(name)), joint_(joint), hinge_(hinge), damping_(damping) {}

// Only axis 0 of a hinge takes an effort. Fixed joints and other indices drop it silently.
void OdeJoint::SetForce(unsigned int index, double effort) {
  // ODE adds the torque to both bodies' accumulators, which the next step consumes and
  // clears: efforts add up within a step, as with Gazebo's SetForce.
  if (hinge_ && index == 0) dJointAddHingeTorque(joint_, effort);
}

double OdeJoint::GetVelocity(unsigned int index) const {
  return hinge_ && index == 0 ? dJointGetHingeAngleRate(joint_) : 0.0;
}

double OdeJoint::Position(unsigned int index) const {
  // ODE measures the angle from the relative orientation of the two bodies when the axis was set
  // in createHinge.
  return hinge_ && index == 0 ? dJointGetHingeAngle(joint_) : 0.0;
}

bool OdeJoint::SetParam(const std::string& key, unsigned int index, const boost::any& value) {
  // Fixed joints, indices other than 0 and values of other types refuse every key by returning
  // false.
  if (!hinge_ || index != 0) return false;
  double v;
  if (!anyToDouble(value, v)) return false;
  int param;
  // "vel" and "fmax" together form ODE's hinge motor, which drives toward the target rate with at
  // most fmax of torque.
  if (key == "vel") {
    param = dParamVel;
  } else if (key == "fmax") {
    param = dParamFMax;
  } else if (key == "lo_stop") {
    param = dParamLoStop;
  } else if (key == "hi_stop") {
    param = dParamHiStop;
  } else {
    return false;
  }
  // Stops set here replace any limits that createHinge took from the SDF.
  dJointSetHingeParam(joint_, param, v);
  return true;
}

void OdeJoint::applyDamping() {
  // Viscous torque against the current rate, which is the rate of the last step. Example: damping
  // 2 at 3 rad/s adds -6 N·m.
  if (hinge_ && damping_ != 0.0)
    dJointAddHingeTorque(joint_, -damping_ * dJointGetHingeAngleRate(joint_));
}

// ---------------------------------------------------------------------------------------
// Model

gazebo::physics::JointPtr OdeModel::GetJoint(const std::string& name) {
  // Linear search that returns the first joint of that name, or null.
  for (const auto& j : joints_)
    if (j->GetName() == name) return j;
  return nullptr;
}

gazebo::physics::LinkPtr OdeModel::GetLink(const std::string& name) const {
  // "canonical" means the first link added, in SDF order. An empty model gives null.
  if (name == "canonical") return links_.empty() ? nullptr : links_.front();
  for (const auto& l : links_)
    if (l->GetName() == name) return l;
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// World

std::string elementLocation(const sdf::ElementPtr& e) {
  if (!e) return std::string();
  std::string out = e->FilePath();
  if (e->LineNumber()) out += (out.empty() ? "line " : ":") + std::to_string(*e->LineNumber());
  return out;
}

PhysicsWorld::PhysicsWorld(const PhysicsParams& params) : params_(params) {
  std::call_once(g_ode_init, [] { dInitODE2(0); });
  // Allocates ODE's per-thread data for the thread that creates the world.
  dAllocateODEDataForThread(dAllocateMaskAll);
  // Quickstep reorders constraints with ODE's global random generator: seed it per world so
  // that a world runs the same however many ran before it in this process.
  dRandSetSeed(0);
  world_ = dWorldCreate();
  dWorldSetGravity(world_, params_.gravity.X(), params_.gravity.Y(), params_.gravity.Z());
  dWorldSetERP(world_, params_.erp);
  dWorldSetCFM(world_, params_.cfm);
  dWorldSetQuickStepNumIterations(world_, params_.iterations);
  dWorldSetQuickStepW(world_, params_.sor);
  dWorldSetContactMaxCorrectingVel(world_, params_.contact_max_correcting_vel);
  dWorldSetContactSurfaceLayer(world_, params_.contact_surface_layer);
  // With auto-disable off, no body is put to sleep and skipped by a step.
  dWorldSetAutoDisableFlag(world_, 0);
  space_ = dHashSpaceCreate(nullptr);
  // Every contact joint goes into this group, which step() empties after each step.
  contacts_ = dJointGroupCreate(0);
  // At least one slot, even when max_contacts is zero or negative. The size caps the contacts made
  // for one geom pair.
  contact_buffer_.resize(static_cast<size_t>(std::max(1, params_.max_contacts)));
}

PhysicsWorld::~PhysicsWorld() {
  // The handles point into the world; whoever still holds one must not use it any more.
  dJointGroupDestroy(contacts_);
  dSpaceDestroy(space_);
  dWorldDestroy(world_);
}

OdeModelPtr PhysicsWorld::addModel(const sdf::Model& sdf_model, const Pose3d& world_pose) {
  auto model = boost::make_shared<OdeModel>(sdf_model.Name());
  model->self_collide_ = sdf_model.SelfCollide();
  const bool is_static = sdf_model.Static();
  // All links come before any joint, since jointBody needs each link's body to exist.
  for (uint64_t i = 0; i < sdf_model.LinkCount(); ++i)
    addLink(*model, *sdf_model.LinkByIndex(i), world_pose, is_static);
  for (uint64_t i = 0; i < sdf_model.JointCount(); ++i)
    addJoint(*model, *sdf_model.JointByIndex(i), world_pose, is_static);
  // Registered here so that step() refreshes its links' poses.
  models_.push_back(model);
  return model;
}

void PhysicsWorld::addLink(OdeModel& model, const sdf::Link& link, const Pose3d& world_pose,
                           bool is_static) {
  Pose3d link_in_model;
  const sdf::Errors errors = link.SemanticPose().Resolve(link_in_model, "__model__");
  if (!errors.empty()) {
    throw std::runtime_error(where(link.Element()) + "link '" + link.Name() +
                             "': " + errors.front().Message());
  }
  const Pose3d link_world = compose(world_pose, link_in_model);
  // Inertial().Pose() is the mass frame within the link frame. Static links have no body, so it is
  // unused for them.
  const Pose3d com_in_link = is_static ? Pose3d::Zero : link.Inertial().Pose();

  dBodyID body = nullptr;
  if (!is_static) {
    const dMass mass = checkedMass(link);
    body = dBodyCreate(world_);
    dBodySetMass(body, &mass);
    // The body's origin and axes are those of the inertial frame, which matches the zero centre
    // given to dMassSetParameters.
    setBodyPose(body, compose(link_world, com_in_link));
  }
  auto ode_link = boost::make_shared<OdeLink>(link.Name(), body, com_in_link, link_world);
  for (uint64_t c = 0; c < link.CollisionCount(); ++c)
    addCollision(model, link, *link.CollisionByIndex(c), link_world, com_in_link, body);
  model.links_.push_back(ode_link);
}

void PhysicsWorld::addCollision(OdeModel& model, const sdf::Link& link, const sdf::Collision& col,
                                const Pose3d& link_world, const Pose3d& com_in_link, dBodyID body) {
  Pose3d col_in_link;
  const sdf::Errors errors = col.SemanticPose().Resolve(col_in_link, link.Name());
  // The raw pose is used when the collision's pose does not resolve against its link.
  if (!errors.empty()) col_in_link = col.RawPose();
  const dGeomID g = createGeom(link, col, link_world, col_in_link, body);
  // EMPTY geometry gives no geom, so there is no surface and no placement.
  if (!g) return;
  addSurface(model, col, g);
  // createGeom already gave the plane its world equation, so it takes no pose.
  if (col.Geom()->Type() == sdf::GeometryType::PLANE) return;  // not placeable
  placeGeom(g, body, com_in_link, link_world, col_in_link);
}

dGeomID PhysicsWorld::createGeom(const sdf::Link& link, const sdf::Collision& col,
                                 const Pose3d& link_world, const Pose3d& col_in_link,
                                 dBodyID body) {
  const sdf::Geometry* geom = col.Geom();
  const std::string col_where = where(col.Element());
  switch (geom->Type()) {
    case sdf::GeometryType::BOX: {
      const Vector3d s = geom->BoxShape()->Size();
      requirePositive({s.X(), s.Y(), s.Z()}, col_where, col.Name(), link.Name(), "box size");
      return dCreateBox(space_, s.X(), s.Y(), s.Z());
    }
    case sdf::GeometryType::CYLINDER: {
      const double radius = geom->CylinderShape()->Radius();
      const double length = geom->CylinderShape()->Length();
      requirePositive({radius}, col_where, col.Name(), link.Name(), "cylinder radius");
      requirePositive({length}, col_where, col.Name(), link.Name(), "cylinder length");
      return dCreateCylinder(space_, radius, length);
    }
    case sdf::GeometryType::SPHERE: {
      const double radius = geom->SphereShape()->Radius();
      requirePositive({radius}, col_where, col.Name(), link.Name(), "sphere radius");
      return dCreateSphere(space_, radius);
    }
    case sdf::GeometryType::PLANE: {
      // ODE planes cannot belong to a body.
      if (body) {
        throw std::runtime_error(col_where + "collision '" + col.Name() +
                                 "': a plane can only belong to a static model");
      }
      const Pose3d p = compose(link_world, col_in_link);
      // The normal is turned into the world, and the plane n·x = d passes through p. Example:
      // normal (0,0,1) through z = 0.5 gives d = 0.5.
      const Vector3d n = p.Rot().RotateVector(geom->PlaneShape()->Normal()).Normalized();
      return dCreatePlane(space_, n.X(), n.Y(), n.Z(), n.Dot(p.Pos()));
    }
    case sdf::GeometryType::EMPTY:
      return nullptr;
    default:
      throw std::runtime_error(col_where + "collision '" + col.Name() +
                               "': geometry not supported (box, cylinder, sphere, plane)");
  }
}

void PhysicsWorld::addSurface(OdeModel& model, const sdf::Collision& col, dGeomID g) {
  // unique_ptr keeps each SurfaceInfo at a fixed address as surfaces_ grows, so the raw pointer in
  // the geom's data stays valid while the world lives.
  auto surface = std::make_unique<SurfaceInfo>();
  surface->model = &model;
  const sdf::ElementPtr ce = col.Element();
  surface->mu = elementValue(ce, {"surface", "friction", "ode", "mu"}, 1.0);
  // mu2 defaults to mu, not 1, so one coefficient covers both friction directions.
  surface->mu2 = elementValue(ce, {"surface", "friction", "ode", "mu2"}, surface->mu);
  surface->kp = elementValue(ce, {"surface", "contact", "ode", "kp"}, 1e12);
  surface->kd = elementValue(ce, {"surface", "contact", "ode", "kd"}, 1.0);
  dGeomSetData(g, surface.get());
  surfaces_.push_back(std::move(surface));
}

void PhysicsWorld::addJoint(OdeModel& model, const sdf::Joint& joint, const Pose3d& world_pose,
                            bool is_static) {
  const std::string jw = where(joint.Element()) + "joint '" + joint.Name() + "': ";
  bool parent_world = false, child_world = false;
  // Both names are resolved before the static check, so a bad link name is reported even in a
  // static model.
  dBodyID parent = jointBody(model, joint.ParentLinkName(), jw, parent_world);
  dBodyID child = jointBody(model, joint.ChildLinkName(), jw, child_world);
  if (is_static) return;  // nothing moves in a static model
  // The parent may be the world (null body), but the child must be a moving link.
  if (child_world || !child) throw std::runtime_error(jw + "the child must be a link");

  Pose3d joint_in_model;
  const sdf::Errors errors = joint.SemanticPose().Resolve(joint_in_model, "__model__");
  if (!errors.empty()) throw std::runtime_error(jw + errors.front().Message());
  const Pose3d joint_world = compose(world_pose, joint_in_model);

  dJointID id = nullptr;
  bool hinge = false;
  double damping = 0.0;
  switch (joint.Type()) {
    case sdf::JointType::REVOLUTE:
    case sdf::JointType::CONTINUOUS:
      id = createHinge(joint, jw, world_pose, joint_world, parent, child, damping);
      hinge = true;
      break;
    case sdf::JointType::FIXED:
      id = dJointCreateFixed(world_, nullptr);
      // ODE attaches child first, and a null parent joins the world.
      dJointAttach(id, child, parent);
      // Locks the bodies' current relative pose, which addLink has already set.
      dJointSetFixed(id);
      break;
    default:
      throw std::runtime_error(jw + "joint type not supported (revolute, continuous, fixed)");
  }
  auto ode_joint = boost::make_shared<OdeJoint>(joint.Name(), id, hinge, damping);
  // Only hinges with damping go into damped_, which step() walks before each step.
  if (hinge && damping != 0.0) damped_.push_back(ode_joint.get());
  model.joints_.push_back(ode_joint);
}

dJointID PhysicsWorld::createHinge(const sdf::Joint& joint, const std::string& jw,
                                   const Pose3d& world_pose, const Pose3d& joint_world,
                                   dBodyID parent, dBodyID child, double& damping) {
  const sdf::JointAxis* axis = joint.Axis(0);
  if (!axis) throw std::runtime_error(jw + "a revolute joint needs an axis");
  Vector3d xyz;
  const sdf::Errors errors = axis->ResolveXyz(xyz, "__model__");
  if (!errors.empty()) throw std::runtime_error(jw + errors.front().Message());
  // The axis is resolved in the model frame and then turned, not moved, by the model's world
  // rotation.
  const Vector3d a = world_pose.Rot().RotateVector(xyz).Normalized();
  const dJointID id = dJointCreateHinge(world_, nullptr);
  dJointAttach(id, child, parent);
  // The anchor is the joint's world position. Both bodies are placed already.
  dJointSetHingeAnchor(id, joint_world.Pos().X(), joint_world.Pos().Y(), joint_world.Pos().Z());
  dJointSetHingeAxis(id, a.X(), a.Y(), a.Z());
  if (joint.Type() == sdf::JointType::REVOLUTE) {
    // SDF leaves the limits at ±1e16 when none are given; ODE ignores stops beyond ±π.
    const double lo = axis->Lower(), hi = axis->Upper();
    // The 1e15 thresholds catch SDF's ±1e16 defaults, leaving the hinge free on that side.
    if (hi < 1e15) dJointSetHingeParam(id, dParamHiStop, hi);
    if (lo > -1e15) dJointSetHingeParam(id, dParamLoStop, lo);
  }
  // Damping is read for both revolute and continuous hinges.
  damping = axis->Damping();
  return id;
}

void PhysicsWorld::nearCallback(void* data, dGeomID a, dGeomID b) {
  // ODE calls this static trampoline with the world as its data pointer.
  static_cast<PhysicsWorld*>(data)->collide(a, b);
}

void PhysicsWorld::collide(dGeomID a, dGeomID b) {
  dBodyID ba = dGeomGetBody(a);
  dBodyID bb = dGeomGetBody(b);
  // Two geoms without bodies, both static, never make contacts.
  if (!ba && !bb) return;
  const auto* sa = static_cast<const SurfaceInfo*>(dGeomGetData(a));
  const auto* sb = static_cast<const SurfaceInfo*>(dGeomGetData(b));
  // Pairs within one model are skipped unless the model allows self-collision.
  if (sa->model == sb->model && !sa->model->selfCollide()) return;
  // Bodies joined by any non-contact joint, hinge or fixed, do not collide.
  if (ba && bb && dAreConnectedExcluding(ba, bb, dJointTypeContact)) return;

  const int n = dCollide(a, b, static_cast<int>(contact_buffer_.size()), contact_buffer_.data(),
                         sizeof(dContactGeom));
  if (n <= 0) return;

  // Surface parameters as Gazebo combines them: the smaller friction coefficient, springs in
  // series, dampers in parallel, turned into the contact's ERP and CFM for this step.
  const double dt = params_.step;
  // Example: kp 1e12 on both sides gives 5e11, and kd 1 on both gives 2. With dt = 0.001, dt·kp is
  // 5e8, so ERP is about 1 and CFM about 2e-9.
  const double kp = 1.0 / (1.0 / sa->kp + 1.0 / sb->kp);
  const double kd = sa->kd + sb->kd;
  dContact contact;
  std::memset(&contact, 0, sizeof(contact));
  // Approx1 makes the friction limit scale with each contact's normal force.
  contact.surface.mode = dContactMu2 | dContactSoftERP | dContactSoftCFM | dContactApprox1;
  contact.surface.mu = std::min(sa->mu, sb->mu);
  contact.surface.mu2 = std::min(sa->mu2, sb->mu2);
  contact.surface.soft_erp = dt * kp / (dt * kp + kd);
  contact.surface.soft_cfm = 1.0 / (dt * kp + kd);
  for (int i = 0; i < n; ++i) {
    // Every contact of the pair shares the same surface, and only its geometry differs.
    contact.geom = contact_buffer_[static_cast<size_t>(i)];
    dJointID j = dJointCreateContact(world_, contacts_, &contact);
    // One of the two bodies may be null, and the contact then holds against the static geom.
    dJointAttach(j, ba, bb);
  }
}

void PhysicsWorld::step() {
  // Damping torques enter the body accumulators first and add to the efforts given this step.
  for (OdeJoint* j : damped_) j->applyDamping();
  // Contacts are built for this step only.
  dSpaceCollide(space_, this, &PhysicsWorld::nearCallback);
  dWorldQuickStep(world_, params_.step);
  // Discarding the contacts lets the next step start its collision search afresh.
  dJointGroupEmpty(contacts_);
  // Link poses are refreshed after the step, so WorldPose and the velocity transfer read the new
  // state.
  for (const auto& m : models_)
    for (const auto& l : m->links()) l->updatePose();
}

}  // namespace host
}  // namespace dbwsim
