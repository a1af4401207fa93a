/*
 * Provides a simplified physics backend that simulates only a flat ground plane and four-wheeled
 * vehicles loaded from SDF. FastWorld turns static models into the ground plane and each other
 * model into a FastVehicle, rejecting shapes and joints it cannot simulate. FastLink and FastJoint
 * present the vehicle state through a Gazebo-like link and joint interface: plugins add efforts
 * and motor settings through joints, and read poses and velocities through links. Each world step
 * runs the steering servos, load transfer and a warm-started projected Gauss-Seidel solve over
 * brake, motor, scrub and tyre impulses, then integrates. Link poses are cached against the world
 * step counter, which finishLoading and step keep current.
 */
#include "host/fast_physics.hh"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cmath>
#include <cstring>
#include <ignition/math/Matrix3.hh>
#include <sdf/Collision.hh>
#include <sdf/Geometry.hh>
#include <sdf/Joint.hh>
#include <sdf/JointAxis.hh>
#include <sdf/Link.hh>
#include <sdf/Plane.hh>
#include <sdf/sdf.hh>
#include <stdexcept>

namespace dbwsim {
namespace host {

namespace {

using ignition::math::Matrix3d;
using ignition::math::Pose3d;
using ignition::math::Quaterniond;
using ignition::math::Vector3d;

// The joints every vehicle plugin drives, in the backend's own order.
const char* const kWheelJoints[4] = {"wheel_rl_joint", "wheel_rr_joint", "wheel_fl_joint",
                                     "wheel_fr_joint"};
// Steering joint i carries wheel joint i + 2. Wheels 0 and 1 are the rear, unsteered pair.
const char* const kSteerJoints[2] = {"steer_fl_joint", "steer_fr_joint"};

// Expresses a child pose given in the parent's frame in the parent's outer frame. The child's
// position is rotated by the parent's rotation and offset by the parent's position, and the
// rotations multiply parent first.
Pose3d compose(const Pose3d& parent, const Pose3d& child) {
  return Pose3d(parent.Pos() + parent.Rot().RotateVector(child.Pos()), parent.Rot() * child.Rot());
}

// Returns the inverse transform, so compose(invert(p), p) is the identity. The position is the
// negated offset, rotated back.
Pose3d invert(const Pose3d& p) {
  const Quaterniond qi = p.Rot().Inverse();
  return Pose3d(qi.RotateVector(-p.Pos()), qi);
}

// Prefix for error messages. An unknown location gives an empty prefix, so messages never start
// with ": ".
std::string where(const sdf::ElementPtr& e) {
  const std::string out = elementLocation(e);
  return out.empty() ? out : out + ": ";
}

// Walks the path one child element at a time. A missing element, a missing value, or a value that
// does not read as a double yields def. For example, {"surface", "friction", "ode", "mu"} reads
// surface/friction/ode/mu.
double elementValue(sdf::ElementPtr e, std::initializer_list<const char*> path, double def) {
  for (const char* name : path) {
    if (!e) return def;
    e = e->FindElement(name);
  }
  if (!e) return def;
  double v = def;
  if (!e->GetValue() || !e->GetValue()->Get(v)) return def;
  return v;
}

// Accepts only double, float, int and unsigned. A non-finite result reports failure, so NaN or
// infinity set through a joint never enters the vehicle state.
bool anyToDouble(const boost::any& value, double& out) {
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
  return std::isfinite(out);
}

// Moment of inertia of a link about an axis through a point, both in the chassis frame.
double inertiaAbout(const sdf::Link& link, const Pose3d& link_in_chassis, const Vector3d& axis,
                    const Vector3d& point) {
  // Rotates the inertia tensor into the chassis frame (R·I·Rᵀ) and takes its component along the
  // axis. It then adds the parallel-axis term m·d², where d is the centre of mass's distance from
  // the axis line. For example, 20 kg at 0.5 m from the axis adds 5 kg·m².
  const ignition::math::Inertiald& in = link.Inertial();
  const Pose3d com = compose(link_in_chassis, in.Pose());
  const Matrix3d r(com.Rot());
  const Matrix3d moi = r * in.MassMatrix().Moi() * r.Transposed();
  const Vector3d a = axis.Normalized();
  const Vector3d off = com.Pos() - point;
  const Vector3d perp = off - a * off.Dot(a);
  return a.Dot(moi * a) + in.MassMatrix().Mass() * perp.SquaredLength();
}

// Whether a parameter key is the given literal: a length check first, so the keys the
// plugins set every step ("vel", "fmax") cost a few instructions, not a string compare.
template <size_t N>
bool keyIs(const std::string& key, const char (&literal)[N]) {
  return key.size() == N - 1 && std::memcmp(key.data(), literal, N - 1) == 0;
}

// Maps an angle into (-π, π]; angles already in range skip std::remainder. remainder can return
// exactly -π, which the second test turns into π. For example, 3.5π becomes -0.5π.
double wrapAngle(double a) {
  if (a > M_PI || a <= -M_PI) a = std::remainder(a, 2.0 * M_PI);
  if (a <= -M_PI) a += 2.0 * M_PI;
  return a;
}

// Computes the cubic 3t² - 2t³ on t clamped to [0, 1]. It is 0 at 0 and 1 at 1, with zero slope at
// both ends; t = 0.5 gives 0.5.
double smoothstep(double t) {
  t = std::min(1.0, std::max(0.0, t));
  return t * t * (3.0 - 2.0 * t);
}

}  // namespace

// Leaves out untouched for an unknown name, so the caller's value stands when false is returned.
bool parsePhysicsBackend(const std::string& name, PhysicsBackend& out) {
  if (name == "ode") {
    out = PhysicsBackend::kOde;
  } else if (name == "fast") {
    out = PhysicsBackend::kFast;
  } else {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Vehicle state

void FastVehicle::prepare() {
  // Caches reciprocals read every step. Radius and spin inertia must already be set, since these
  // values are derived from them.
  for (Wheel& w : wheels) {
    w.inv_spin = 1.0 / w.spin_inertia;
    w.r_inv_spin = w.radius / w.spin_inertia;
    w.r2_inv_spin = w.radius * w.radius / w.spin_inertia;
    w.inv_radius = 1.0 / w.radius;
  }
}

void FastVehicle::refresh() {
  // Standing still, or driving straight, the heading does not move between steps.
  if (!(yaw == trig_yaw_)) {
    // Sine and cosine are recomputed only when yaw differs from the yaw they were computed for.
    cos_yaw_ = std::cos(yaw);
    sin_yaw_ = std::sin(yaw);
    // The half-angle terms build the yaw quaternion (cos θ/2, 0, 0, sin θ/2) directly.
    cos_half_yaw_ = std::cos(0.5 * yaw);
    sin_half_yaw_ = std::sin(0.5 * yaw);
    trig_yaw_ = yaw;
  }
  const double c = cos_yaw_, s = sin_yaw_;
  // x and y hold the centre of mass. The footprint origin is that point minus com turned by the
  // heading. For example, com (1, 0) at yaw π/2 puts the footprint 1 m below y.
  const double px = x - (c * com.X() - s * com.Y());
  const double py = y - (s * com.X() + c * com.Y());
  const Quaterniond heading(cos_half_yaw_, 0.0, 0.0, sin_half_yaw_);
  const Pose3d& plane = world->planePose();
  // On a level plane the composition reduces to a translation, so no quaternion product is needed.
  if (world->planeLevel()) {
    footprint_ = Pose3d(plane.Pos() + Vector3d(px, py, ride_height), heading);
  } else {
    footprint_ = compose(plane, Pose3d(Vector3d(px, py, ride_height), heading));
  }
}

// Returns the rigid-body velocity of a chassis-frame point: the centre of mass velocity plus ω ×
// r, where r is the point's offset turned by the heading. The vertical component is zero in plane
// coordinates, and the result is rotated into world axes only when the plane is tilted.
Vector3d FastVehicle::pointVelocity(const Vector3d& p) const {
  const double c = cos_yaw_, s = sin_yaw_;
  const double rx = p.X() - com.X(), ry = p.Y() - com.Y();
  const double ox = c * rx - s * ry, oy = s * rx + c * ry;
  const Vector3d v(vx - yaw_rate * oy, vy + yaw_rate * ox, 0.0);
  return world->planeLevel() ? v : world->planePose().Rot().RotateVector(v);
}

// dt must be positive, and law.slip_above must exceed law.kinematic_below, because both are
// divided by. refresh must have run, since the trig caches and world pointers are read throughout.
void FastVehicle::step(double dt, const FastTyreLaw& law) {
  const double inv_dt = 1.0 / dt;
  // Steering servos: effort and damping, then the velocity motor within its force limit,
  // then the stops.
  for (size_t j = 0; j < steers.size(); ++j) {
    Steer& st = steers[j];
    // Semi-implicit: the rate is updated first, then the angle moves by the new rate.
    st.rate += dt * (st.effort - st.damping * st.rate) / st.inertia;
    if (st.motor_fmax > 0.0) {
      // The motor is a velocity constraint. It moves the rate toward motor_vel by at most
      // fmax·dt/inertia per step. For example, fmax 10, dt 0.001 and inertia 0.5 cap the change at
      // 0.02 rad/s.
      const double lim = st.motor_fmax * dt / st.inertia;
      st.rate += std::min(lim, std::max(-lim, st.motor_vel - st.rate));
    }
    st.angle += st.rate * dt;
    if (st.angle > st.hi) {
      st.angle = st.hi;
      // At a stop, only the part of the rate heading back into range survives.
      st.rate = std::min(st.rate, 0.0);
    } else if (st.angle < st.lo) {
      st.angle = st.lo;
      st.rate = std::max(st.rate, 0.0);
    }
    // Efforts last one step: SetForce accumulates them and the step consumes them.
    st.effort = 0.0;
    // Keeps steer_cos_ and steer_sin_ matching the clamped angle before the wheel rows read them.
    if (!(st.angle == steer_trig_angle_[j])) {
      steer_cos_[j] = std::cos(st.angle);
      steer_sin_[j] = std::sin(st.angle);
      steer_trig_angle_[j] = st.angle;
    }
  }

  // Gravity in plane coordinates: along the ground (grade) and into it.
  const Vector3d& gp = world->gravityInPlane();
  // gn is the part of gravity pressing into the plane. A plane tilted past vertical gives zero
  // load, not negative load.
  const double gn = std::max(0.0, -gp.Z());
  const double c = cos_yaw_, s = sin_yaw_;
  // The grade in the heading's axes, taken off the remembered acceleration in the load transfer.
  const double gbx = c * gp.X() + s * gp.Y(), gby = -s * gp.X() + c * gp.Y();

  // Wheel loads: static share by the centre of mass, shifted by the last step's
  // acceleration (and the grade) acting at the centre of mass height.
  const double xr = 0.5 * (wheels[0].pos.X() + wheels[1].pos.X());
  const double xf = 0.5 * (wheels[2].pos.X() + wheels[3].pos.X());
  // xr and xf are the mean rear and front axle positions along the chassis x axis. base is the
  // wheelbase, checked positive at load time.
  const double base = xf - xr;
  const double h = com.Z() + ride_height;
  // Front axle load comes from a moment balance about the rear axle, with longitudinal
  // acceleration at height h moving load rearward. For example, 1000 kg, gn 9.81, com 1.2 m ahead
  // of the rear axle, base 2.5 and no acceleration give about 4709 N.
  double front = mass * (gn * (com.X() - xr) - (ax - gbx) * h) / base;
  // Clamped so neither axle goes negative; the front wheels lift instead of pulling down.
  front = std::min(mass * gn, std::max(0.0, front));
  const double axle[2] = {mass * gn - front, front};
  const double shift_y = mass * (ay - gby) * h;
  for (int a = 0; a < 2; ++a) {
    Wheel& l = wheels[2 * a];
    Wheel& r = wheels[2 * a + 1];
    const double track = l.pos.Y() - r.pos.Y();
    // The roll moment is split between the axles by their share of the normal load. With no normal
    // load, the split is even.
    const double share = mass * gn > 0.0 ? axle[a] / (mass * gn) : 0.5;
    // The left wheel's load is the static split by the com's lateral position, less this axle's
    // share of the roll moment over the track. It is clamped to the axle load, and the right wheel
    // takes the rest, so each pair always sums to its axle.
    double nl = axle[a] * (com.Y() - r.pos.Y()) / track - share * shift_y / track;
    nl = std::min(axle[a], std::max(0.0, nl));
    l.load = nl;
    r.load = axle[a] - nl;
  }

  // Per wheel: contact point relative to the centre of mass and the rolling and lateral
  // directions, in plane coordinates, and what the solver's passes need of them, with
  // every division done here once.
  struct Row {
    double rx, ry;          // contact point from the centre of mass
    double dx, dy, lx, ly;  // rolling and lateral directions
    double c_long, c_lat;   // compliance of the slip law over the step, 1/kg
    double g_long, g_lat;   // 1 / (inverse effective mass + compliance)
    // Friction impulse limits over the step: μ·load·dt along and across the wheel.
    double lim_long, lim_lat;
    double inv_lim_long, inv_lim_lat;
    double brake_lo, brake_hi;
    double lim_scrub, turn;  // scrub moment limit (N·m·s), steering rate of the wheel
    double tol_long, tol_lat, tol_scrub;  // the largest change of a settled pass
    bool brake, motor, tyre;
  };
  // One row per wheel, built once per step and read by every solver pass.
  std::array<Row, 4> rows;
  const double inv_m = 1.0 / mass, inv_i = 1.0 / yaw_inertia;
  // Maps reference speed onto [0, 1] across the blend band between kinematic_below and slip_above.
  const double blend_span = 1.0 / (law.slip_above - law.kinematic_below);
  // Start-of-step velocities. Slip reference and the remembered acceleration use these, since
  // gravity and warm starts change vx and vy below.
  const double vx0 = vx, vy0 = vy;
  // Gravity along the plane is applied first as a free impulse; the tyre rows then resist it.
  vx += dt * gp.X();
  vy += dt * gp.Y();
  for (int i = 0; i < 4; ++i) {
    Wheel& w = wheels[i];
    Row& row = rows[i];
    const double bx = w.pos.X() - com.X(), by = w.pos.Y() - com.Y();
    row.rx = c * bx - s * by;
    row.ry = s * bx + c * by;
    // Rear wheels (steer -1) roll straight along the chassis x axis.
    const double dc = w.steer >= 0 ? steer_cos_[static_cast<size_t>(w.steer)] : 1.0;
    const double ds = w.steer >= 0 ? steer_sin_[static_cast<size_t>(w.steer)] : 0.0;
    // The rolling direction is the heading plus the steering angle. The lateral direction is that
    // turned 90° left.
    row.dx = c * dc - s * ds;
    row.dy = s * dc + c * ds;
    row.lx = -row.dy;
    row.ly = row.dx;
    const double rd = row.rx * row.dy - row.ry * row.dx;  // moment arms: r × d, r × l
    const double rl = row.rx * row.ly - row.ry * row.lx;
    // k_long includes r²/I because a force at the tread also changes the wheel's spin; a lateral
    // force does not.
    const double k_long = inv_m + rd * rd * inv_i + w.r2_inv_spin;  // inverse effective masses
    const double k_lat = inv_m + rl * rl * inv_i;

    // Speed of the ground under the wheel and the spin at the start of the step.
    const double gvx = vx0 - yaw_rate * row.ry, gvy = vy0 + yaw_rate * row.rx;
    const double roll = gvx * row.dx + gvy * row.dy;
    // The reference speed is the larger of ground speed and tread speed, so a wheel spinning at
    // standstill still counts as moving.
    const double vref = std::max(std::fabs(roll), std::fabs(w.omega * w.radius));
    // blend is 0 below kinematic_below and 1 above slip_above, and smooth between.
    const double blend = smoothstep((vref - law.kinematic_below) * blend_span);
    row.lim_long = w.mu * w.load * dt;
    row.lim_lat = w.mu2 * w.load * dt;
    row.tyre = row.lim_long > 0.0 || row.lim_lat > 0.0;
    // Compliance of the slip law: (m/s) per N of tyre force, over the step; none at walking
    // pace and below, where the tyre rolls without slip.
    const double slip = blend * vref * inv_dt;
    // Compliance grows with speed as slip / (μ·load·stiffness). Zero compliance makes the row a
    // hard no-slip constraint.
    row.c_long =
        row.lim_long > 0.0 && slip > 0.0 ? slip / (w.mu * w.load * law.long_stiffness) : 0.0;
    row.c_lat = row.lim_lat > 0.0 && slip > 0.0 ? slip / (w.mu2 * w.load * law.lat_stiffness) : 0.0;
    // With compliance, the update p ← p - (slip + c·p)·g solves k·Δp + c·(p + Δp) = -slip in one
    // go.
    row.g_long = 1.0 / (k_long + row.c_long);
    row.g_lat = 1.0 / (k_lat + row.c_lat);
    // A zero limit gives a zero inverse, so that direction adds nothing to the friction ellipse.
    row.inv_lim_long = row.lim_long > 0.0 ? 1.0 / row.lim_long : 0.0;
    row.inv_lim_lat = row.lim_lat > 0.0 ? 1.0 / row.lim_lat : 0.0;
    // law.settled is a fraction of each limit. A pass that moves every impulse by less than this
    // ends the iteration.
    row.tol_long = law.settled * row.lim_long;
    row.tol_lat = law.settled * row.lim_lat;

    // An effort against the way the wheel turns (or the ground moves under it) works like a
    // brake: it can stop the wheel but not spin it the other way. Other efforts drive it.
    const double tau = w.effort - w.damping * w.omega;
    // Below 1e-9 rad/s the wheel counts as stopped, and the ground speed under it decides which
    // way is "against".
    const double turning = std::fabs(w.omega) > 1e-9 ? w.omega : roll;
    row.brake = tau * turning < 0.0;
    if (row.brake) {
      // The brake impulse ranges from zero to tau·dt on tau's side. Last step's brake impulse is
      // clamped into that range for the warm start.
      row.brake_lo = tau < 0.0 ? tau * dt : 0.0;
      row.brake_hi = tau > 0.0 ? tau * dt : 0.0;
      w.p_brake = std::min(row.brake_hi, std::max(row.brake_lo, w.p_brake));
    } else {
      // A driving effort goes straight into the spin as an impulse.
      w.omega += dt * tau * w.inv_spin;
      w.p_brake = 0.0;
    }
    // Scrub resists the tread turning about the vertical, with a limit proportional to the tyre
    // width. It is zero when law.scrub is off, or for a sphere wheel of zero width.
    row.lim_scrub = law.scrub ? 0.5 * w.mu * w.load * w.width * dt : 0.0;
    row.tol_scrub = law.settled * row.lim_scrub;
    row.turn = w.steer >= 0 ? steers[static_cast<size_t>(w.steer)].rate : 0.0;
    // Warm start of scrub: last step's impulse, clamped to this step's limit, applied to the yaw
    // rate at once.
    w.p_scrub = std::min(row.lim_scrub, std::max(-row.lim_scrub, w.p_scrub));
    yaw_rate += w.p_scrub * inv_i;
    row.motor = w.motor_fmax > 0.0;
    // Without a motor, the old motor impulse is dropped so it is not applied again.
    if (!row.motor) w.p_motor = 0.0;
    w.effort = 0.0;

    // Warm start with last step's impulses, within this step's limits.
    if (row.lim_long <= 0.0) w.p_long = w.p_lat = 0.0;
    w.p_long = std::min(row.lim_long, std::max(-row.lim_long, w.p_long));
    w.p_lat = std::min(row.lim_lat, std::max(-row.lim_lat, w.p_lat));
    // Warm-start impulses are applied to the chassis and wheel now, so each pass applies only its
    // corrections.
    const double fx = w.p_long * row.dx + w.p_lat * row.lx;
    const double fy = w.p_long * row.dy + w.p_lat * row.ly;
    vx += fx * inv_m;
    vy += fy * inv_m;
    yaw_rate += (row.rx * fy - row.ry * fx) * inv_i;
    // Brake and motor impulses turn the wheel, and the tread impulse p_long·r turns it back.
    w.omega += (w.p_brake + w.p_motor) * w.inv_spin - w.p_long * w.r_inv_spin;
  }

  // Projected Gauss-Seidel over the brake, motor and tyre rows, until a pass moves no
  // impulse by more than a small fraction of its limit. Brake and motor impulses are
  // compared at the tread, as the tyre force that would carry them.
  for (int it = 0; it < law.iterations; ++it) {
    // At most law.iterations passes; the loop may stop before settling.
    bool moved = false;
    for (int i = 0; i < 4; ++i) {
      Wheel& w = wheels[i];
      const Row& row = rows[i];
      if (row.brake) {
        // Aims at the impulse that brings omega to zero, clamped to the brake range so a brake
        // never reverses the spin.
        const double p =
            std::min(row.brake_hi, std::max(row.brake_lo, w.p_brake - w.omega * w.spin_inertia));
        const double d = p - w.p_brake;
        w.omega += d * w.inv_spin;
        // Dividing by the radius compares a spin impulse (N·m·s) as a tread impulse (N·s). For
        // example, 3 N·m·s on a 0.3 m radius is 10 N·s.
        moved = moved || std::fabs(d) * w.inv_radius > row.tol_long;
        w.p_brake = p;
      }
      if (row.motor) {
        const double lim = w.motor_fmax * dt;
        // The motor impulse accumulates toward the one that sets omega to motor_vel, within
        // ±fmax·dt.
        const double p =
            std::min(lim, std::max(-lim, w.p_motor + (w.motor_vel - w.omega) * w.spin_inertia));
        const double d = p - w.p_motor;
        w.omega += d * w.inv_spin;
        moved = moved || std::fabs(d) * w.inv_radius > row.tol_long;
        w.p_motor = p;
      }
      if (row.lim_scrub > 0.0) {
        // The tread turning about the vertical: the chassis yaw plus the wheel's steering.
        const double p =
            std::min(row.lim_scrub,
                     std::max(-row.lim_scrub, w.p_scrub - (yaw_rate + row.turn) * yaw_inertia));
        // Scrub drives yaw_rate + turn toward zero using the full yaw inertia, bounded by
        // lim_scrub.
        const double d = p - w.p_scrub;
        yaw_rate += d * inv_i;
        moved = moved || std::fabs(d) > row.tol_scrub;
        w.p_scrub = p;
      }
      // Wheels with both limits zero, for example a lifted wheel, skip the tyre row.
      if (!row.tyre) continue;
      const double gvx = vx - yaw_rate * row.ry, gvy = vy + yaw_rate * row.rx;
      // Slip at the contact. Longitudinal slip is ground speed along the wheel minus tread speed;
      // lateral slip is sideways ground speed.
      const double slip_long = gvx * row.dx + gvy * row.dy - w.omega * w.radius;
      const double slip_lat = gvx * row.lx + gvy * row.ly;
      double pl = w.p_long - (slip_long + row.c_long * w.p_long) * row.g_long;
      double ps = w.p_lat - (slip_lat + row.c_lat * w.p_lat) * row.g_lat;
      // Friction ellipse.
      const double el = pl * row.inv_lim_long, es = ps * row.inv_lim_lat;
      const double e2 = el * el + es * es;
      if (e2 > 1.0) {
        const double k = 1.0 / std::sqrt(e2);
        pl *= k;
        ps *= k;
      }
      // Zero limits have zero inverses, so the ellipse ignores them; these lines zero those
      // impulses outright.
      if (row.lim_long <= 0.0) pl = 0.0;
      if (row.lim_lat <= 0.0) ps = 0.0;
      const double dl = pl - w.p_long, dsl = ps - w.p_lat;
      w.p_long = pl;
      w.p_lat = ps;
      const double fx = dl * row.dx + dsl * row.lx;
      const double fy = dl * row.dy + dsl * row.ly;
      vx += fx * inv_m;
      vy += fy * inv_m;
      yaw_rate += (row.rx * fy - row.ry * fx) * inv_i;
      // The tread impulse spins the wheel the other way, matching the r²/I term in k_long.
      w.omega -= dl * w.r_inv_spin;
      moved = moved || std::fabs(dl) > row.tol_long || std::fabs(dsl) > row.tol_lat;
    }
    // Every wheel moved less than its tolerance: the solution has settled.
    if (!moved) break;
  }

  // Integrate positions; remember the acceleration for the next step's loads.
  x += vx * dt;
  y += vy * dt;
  // Positions advance with the solved velocities. Yaw and wheel angles stay in (-π, π].
  yaw = wrapAngle(yaw + yaw_rate * dt);
  for (Wheel& w : wheels) w.angle = wrapAngle(w.angle + w.omega * dt);
  // The acceleration less gravity along the plane, turned into heading axes, feeds the next step's
  // load transfer.
  const double awx = (vx - vx0) * inv_dt - gp.X(), awy = (vy - vy0) * inv_dt - gp.Y();
  ax = c * awx + s * awy;
  ay = -s * awx + c * awy;
  // Brings the trig cache and footprint up to the new state before links read them.
  refresh();
}

// ---------------------------------------------------------------------------------------
// Links, joints, models

const Pose3d& FastLink::WorldPose() const {
  // Static links, and links with no vehicle, return their fixed pose. Others cache their pose per
  // world step and recompute only on the first call after the step counter changes.
  if (role_ == Role::kStatic || !vehicle_) return pose_;
  const uint64_t now = vehicle_->world->steps();
  if (pose_step_ == now) return pose_;
  pose_step_ = now;
  const Pose3d& fp = vehicle_->footprintPose();
  switch (role_) {
    case Role::kChassis:
      if (unrotated_ && vehicle_->world->planeLevel()) {
        // Turned by the heading only: no quaternion product needed.
        const double c = vehicle_->cosYaw(), s = vehicle_->sinYaw();
        const Vector3d& t = in_footprint_.Pos();
        pose_ = Pose3d(fp.Pos() + Vector3d(c * t.X() - s * t.Y(), s * t.X() + c * t.Y(), t.Z()),
                       fp.Rot());
      } else {
        pose_ = compose(fp, in_footprint_);
      }
      break;
    case Role::kSteer: {
      const double a = vehicle_->steers[static_cast<size_t>(index_)].angle;
      // A steering link keeps its rest orientation, turned about the chassis z axis by the
      // steering angle.
      pose_ = compose(
          fp, Pose3d(in_footprint_.Pos(), Quaterniond(Vector3d::UnitZ, a) * in_footprint_.Rot()));
      break;
    }
    case Role::kWheel: {
      const FastVehicle::Wheel& w = vehicle_->wheels[static_cast<size_t>(index_)];
      const double a = w.steer >= 0 ? vehicle_->steers[static_cast<size_t>(w.steer)].angle : 0.0;
      // A wheel's rest orientation is turned first by its spin about y, then by steering about z.
      // Rear wheels get no steering.
      const Quaterniond q = Quaterniond(Vector3d::UnitZ, a) *
                            Quaterniond(Vector3d::UnitY, w.angle) * in_footprint_.Rot();
      pose_ = compose(fp, Pose3d(in_footprint_.Pos(), q));
      break;
    }
    case Role::kStatic:
      break;
  }
  return pose_;
}

// Returns the velocity of the link frame's origin in world axes.
Vector3d FastLink::WorldLinearVel() const {
  if (role_ == Role::kStatic || !vehicle_) return Vector3d::Zero;
  return vehicle_->pointVelocity(in_footprint_.Pos());
}

Vector3d FastLink::RelativeLinearVel() const {
  if (role_ == Role::kChassis && unrotated_ && vehicle_->world->planeLevel()) {
    // The link is the chassis frame moved: its velocity in the heading's axes.
    const Vector3d v = vehicle_->pointVelocity(in_footprint_.Pos());
    const double c = vehicle_->cosYaw(), s = vehicle_->sinYaw();
    return Vector3d(c * v.X() + s * v.Y(), -s * v.X() + c * v.Y(), v.Z());
  }
  // General case: the world velocity expressed in the link's own axes.
  return WorldPose().Rot().RotateVectorReverse(WorldLinearVel());
}

Vector3d FastLink::RelativeAngularVel() const {
  if (role_ == Role::kStatic || !vehicle_) return Vector3d::Zero;
  // In the chassis frame: yaw, plus the steering rate, plus the wheel's spin.
  Vector3d w(0.0, 0.0, vehicle_->yaw_rate);
  double steer = 0.0;
  if (role_ == Role::kSteer) {
    w.Z() += vehicle_->steers[static_cast<size_t>(index_)].rate;
  } else if (role_ == Role::kWheel) {
    const FastVehicle::Wheel& wh = vehicle_->wheels[static_cast<size_t>(index_)];
    if (wh.steer >= 0) {
      const FastVehicle::Steer& st = vehicle_->steers[static_cast<size_t>(wh.steer)];
      w.Z() += st.rate;
      steer = st.angle;
    }
    // The spin axis is the chassis y axis turned by the steering angle: (-sin a, cos a, 0).
    w += Vector3d(-std::sin(steer), std::cos(steer), 0.0) * wh.omega;
  }
  const Pose3d& fp = vehicle_->footprintPose();
  // The vector is built in footprint axes, rotated into world axes, then back into the link's
  // axes.
  return WorldPose().Rot().RotateVectorReverse(fp.Rot().RotateVector(w));
}

void FastJoint::SetForce(unsigned int index, double effort) {
  // Only axis 0 exists, and non-finite efforts are dropped. Efforts add up until the next step
  // clears them, so several callers can push one joint.
  if (index != 0 || !vehicle_ || !std::isfinite(effort)) return;
  if (role_ == Role::kWheel) {
    vehicle_->wheels[static_cast<size_t>(index_)].effort += effort;
  } else if (role_ == Role::kSteer) {
    vehicle_->steers[static_cast<size_t>(index_)].effort += effort;
  }
}

double FastJoint::GetVelocity(unsigned int index) const {
  if (index != 0 || !vehicle_) return 0.0;
  if (role_ == Role::kWheel) return vehicle_->wheels[static_cast<size_t>(index_)].omega;
  if (role_ == Role::kSteer) return vehicle_->steers[static_cast<size_t>(index_)].rate;
  return 0.0;
}

double FastJoint::Position(unsigned int index) const {
  if (index != 0 || !vehicle_) return 0.0;
  if (role_ == Role::kWheel) return vehicle_->wheels[static_cast<size_t>(index_)].angle;
  if (role_ == Role::kSteer) return vehicle_->steers[static_cast<size_t>(index_)].angle;
  return 0.0;
}

bool FastJoint::SetParam(const std::string& key, unsigned int index, const boost::any& value) {
  // Refuses fixed joints and values that are not finite numbers.
  if (index != 0 || !vehicle_ || role_ == Role::kFixed) return false;
  double v;
  if (!anyToDouble(value, v)) return false;
  if (role_ == Role::kWheel) {
    FastVehicle::Wheel& w = vehicle_->wheels[static_cast<size_t>(index_)];
    // Motor set-point and force limit. A limit of zero or below means no motor for this step.
    if (keyIs(key, "vel")) {
      w.motor_vel = v;
    } else if (keyIs(key, "fmax")) {
      w.motor_fmax = std::max(0.0, v);
    } else {
      // Stops are accepted for wheels but have no effect.
      return keyIs(key, "lo_stop") || keyIs(key, "hi_stop");  // a wheel turns freely
    }
    return true;
  }
  FastVehicle::Steer& st = vehicle_->steers[static_cast<size_t>(index_)];
  if (keyIs(key, "vel")) {
    st.motor_vel = v;
  } else if (keyIs(key, "fmax")) {
    st.motor_fmax = std::max(0.0, v);
  } else if (keyIs(key, "lo_stop")) {
    // New stops take effect at the next step's clamp.
    st.lo = v;
  } else if (keyIs(key, "hi_stop")) {
    st.hi = v;
  } else {
    return false;
  }
  return true;
}

gazebo::physics::JointPtr FastModel::GetJoint(const std::string& name) {
  for (const auto& j : joints_)
    if (j->GetName() == name) return j;
  return nullptr;
}

gazebo::physics::LinkPtr FastModel::GetLink(const std::string& name) const {
  // "canonical" gives the first link, which is the first SDF link for both static and vehicle
  // models.
  if (name == "canonical") return links_.empty() ? nullptr : links_.front();
  for (const auto& l : links_)
    if (l->GetName() == name) return l;
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// World

FastWorld::FastWorld(const PhysicsParams& params) : params_(params) {
  // Starts with a level plane at the origin, so gravity in plane coordinates is set before any
  // ground is added.
  setPlane(Pose3d());
}

void FastWorld::setPlane(const Pose3d& pose) {
  plane_pose_ = pose;
  // Gravity expressed in the plane's axes: its z is into or out of the ground, its x and y are the
  // grade.
  gravity_in_plane_ = pose.Rot().RotateVectorReverse(params_.gravity);
  const Quaterniond& q = pose.Rot();
  // The identity test is exact, so only an untouched rotation takes the level-plane shortcuts.
  plane_level_ = q.W() == 1.0 && q.X() == 0.0 && q.Y() == 0.0 && q.Z() == 0.0;
}

FastModelPtr FastWorld::addModel(const sdf::Model& model, const Pose3d& world_pose) {
  // A static model becomes the ground, and also gets links with fixed world poses.
  if (model.Static()) {
    addGround(model, world_pose);
    auto out = boost::make_shared<FastModel>(model.Name());
    for (uint64_t i = 0; i < model.LinkCount(); ++i) {
      const sdf::Link* link = model.LinkByIndex(i);
      Pose3d in_model;
      // If the pose cannot be resolved against the model frame, the raw pose is used.
      if (!link->SemanticPose().Resolve(in_model, "__model__").empty()) in_model = link->RawPose();
      auto l = boost::make_shared<FastLink>();
      l->name_ = link->Name();
      l->pose_ = compose(world_pose, in_model);
      out->links_.push_back(l);
    }
    models_.push_back(out);
    return out;
  }
  return addVehicle(model, world_pose);
}

void FastWorld::addGround(const sdf::Model& model, const Pose3d& world_pose) {
  for (uint64_t i = 0; i < model.LinkCount(); ++i) {
    const sdf::Link* link = model.LinkByIndex(i);
    Pose3d in_model;
    if (!link->SemanticPose().Resolve(in_model, "__model__").empty()) in_model = link->RawPose();
    const Pose3d link_world = compose(world_pose, in_model);
    for (uint64_t c = 0; c < link->CollisionCount(); ++c) {
      const sdf::Collision* col = link->CollisionByIndex(c);
      const sdf::Geometry* geom = col->Geom();
      // Empty geometry is skipped. Any shape other than a plane is an obstacle this backend cannot
      // simulate.
      if (geom->Type() == sdf::GeometryType::EMPTY) continue;
      if (geom->Type() != sdf::GeometryType::PLANE) {
        throw std::runtime_error(where(col->Element()) + "model '" + model.Name() +
                                 "' is an obstacle (collision '" + col->Name() +
                                 "'): the fast physics has a ground plane and vehicles only; "
                                 "run this world with --physics ode");
      }
      if (have_ground_) {
        throw std::runtime_error(where(col->Element()) + "model '" + model.Name() +
                                 "': a second ground plane; the fast physics has one flat "
                                 "ground; run this world with --physics ode");
      }
      Pose3d col_in_link;
      if (!col->SemanticPose().Resolve(col_in_link, link->Name()).empty())
        col_in_link = col->RawPose();
      const Pose3d p = compose(link_world, col_in_link);
      const Vector3d n = p.Rot().RotateVector(geom->PlaneShape()->Normal()).Normalized();
      Quaterniond q;
      // From2Axes gives the rotation taking z onto the plane normal.
      q.From2Axes(Vector3d::UnitZ, n);
      // The plane frame: z along the normal, its origin the plane point nearest the origin.
      setPlane(Pose3d(n * n.Dot(p.Pos()), q));
      // For example, normal z through (3, 4, 2) gives a plane origin of (0, 0, 2).
      const sdf::ElementPtr ce = col->Element();
      // Friction defaults to 1 when absent, and mu2 defaults to mu.
      ground_mu_ = elementValue(ce, {"surface", "friction", "ode", "mu"}, 1.0);
      ground_mu2_ = elementValue(ce, {"surface", "friction", "ode", "mu2"}, ground_mu_);
      have_ground_ = true;
    }
  }
}

FastModelPtr FastWorld::addVehicle(const sdf::Model& model, const Pose3d& world_pose) {
  // Every failure message names the SDF location and the model.
  const std::string mw = where(model.Element()) + "model '" + model.Name() + "': ";
  auto fail = [&](const std::string& what) {
    throw std::runtime_error(mw + what +
                             "; the fast physics simulates vehicles only (a chassis "
                             "with two steered and two fixed wheels); run this "
                             "world with --physics ode");
  };
  // The chassis is the parent of the rear axles; every other link hangs on it through the
  // steering and wheel joints, or is fixed to it.
  const sdf::Joint* wheel_joints[4] = {};
  const sdf::Joint* steer_joints[2] = {};
  for (int i = 0; i < 4; ++i) {
    wheel_joints[i] = model.JointByName(kWheelJoints[i]);
    if (!wheel_joints[i]) fail(std::string("no joint ") + kWheelJoints[i]);
  }
  for (int i = 0; i < 2; ++i) {
    steer_joints[i] = model.JointByName(kSteerJoints[i]);
    if (!steer_joints[i]) fail(std::string("no joint ") + kSteerJoints[i]);
  }
  // The chassis is the parent of the first rear wheel joint. The checks below require every other
  // joint to agree.
  const std::string chassis_name = wheel_joints[0]->ParentLinkName();
  const sdf::Link* chassis = model.LinkByName(chassis_name);
  if (!chassis) fail("no chassis link '" + chassis_name + "'");

  auto link_in_model = [&](const sdf::Link* link) {
    Pose3d p;
    const sdf::Errors e = link->SemanticPose().Resolve(p, "__model__");
    if (!e.empty()) throw std::runtime_error(where(link->Element()) + e.front().Message());
    return p;
  };
  const Pose3d chassis_in_model = link_in_model(chassis);
  // All vehicle geometry is kept in the chassis frame: model-frame poses pass through the chassis
  // pose's inverse.
  const Pose3d model_to_chassis = invert(chassis_in_model);
  auto in_chassis = [&](const sdf::Link* link) {
    return compose(model_to_chassis, link_in_model(link));
  };
  auto axis_in_chassis = [&](const sdf::Joint* joint) {
    const sdf::JointAxis* axis = joint->Axis(0);
    if (!axis) fail("joint '" + joint->Name() + "' has no axis");
    Vector3d xyz;
    const sdf::Errors e = axis->ResolveXyz(xyz, "__model__");
    if (!e.empty()) throw std::runtime_error(where(joint->Element()) + e.front().Message());
    return model_to_chassis.Rot().RotateVector(xyz).Normalized();
  };

  auto vehicle = std::make_unique<FastVehicle>();
  FastVehicle& v = *vehicle;
  v.world = this;
  auto out = boost::make_shared<FastModel>(model.Name());

  // Which role each link plays; every link must have one.
  std::vector<const sdf::Link*> steer_links(2, nullptr), wheel_links(4, nullptr);
  for (int i = 0; i < 2; ++i) {
    const sdf::Joint* j = steer_joints[i];
    if (j->Type() != sdf::JointType::REVOLUTE && j->Type() != sdf::JointType::CONTINUOUS)
      fail("joint '" + j->Name() + "' is not revolute");
    if (j->ParentLinkName() != chassis_name)
      fail("joint '" + j->Name() + "' does not hang on the chassis '" + chassis_name + "'");
    steer_links[i] = model.LinkByName(j->ChildLinkName());
    if (!steer_links[i]) fail("joint '" + j->Name() + "' has no child link");
    const Vector3d a = axis_in_chassis(j);
    // The steering axis must lie within about 2.6° of vertical (|z| ≥ 0.999) and point up, so
    // positive angles turn left.
    if (std::fabs(a.Z()) < 0.999) fail("joint '" + j->Name() + "' is not a vertical steering axis");
    if (a.Z() < 0.0) fail("joint '" + j->Name() + "' turns left for negative angles");
  }
  for (int i = 0; i < 4; ++i) {
    const sdf::Joint* j = wheel_joints[i];
    if (j->Type() != sdf::JointType::REVOLUTE && j->Type() != sdf::JointType::CONTINUOUS)
      fail("joint '" + j->Name() + "' is not revolute");
    // Rear wheels hang on the chassis; front wheel i hangs on steering link i - 2.
    const std::string expect = i < 2 ? chassis_name : steer_joints[i - 2]->ChildLinkName();
    if (j->ParentLinkName() != expect)
      fail("joint '" + j->Name() + "' does not hang on '" + expect + "'");
    wheel_links[static_cast<size_t>(i)] = model.LinkByName(j->ChildLinkName());
    if (!wheel_links[static_cast<size_t>(i)]) fail("joint '" + j->Name() + "' has no child link");
    const Vector3d a = axis_in_chassis(j);
    // The axle must lie within about 2.6° of +y. A reversed axle fails, since it would spin the
    // wheel backwards.
    if (a.Y() < 0.999) fail("joint '" + j->Name() + "': a wheel axle must point along +y (left)");
  }
  // Links fixed to the chassis add to its mass; any other joint is beyond this model.
  std::vector<const sdf::Link*> fixed_links;
  for (uint64_t i = 0; i < model.JointCount(); ++i) {
    const sdf::Joint* j = model.JointByIndex(i);
    bool known = false;
    for (const sdf::Joint* k : wheel_joints) known = known || k == j;
    for (const sdf::Joint* k : steer_joints) known = known || k == j;
    if (known) continue;
    // Fixed joints hanging on the chassis add their child's mass. A fixed joint elsewhere falls
    // through to fail.
    if (j->Type() == sdf::JointType::FIXED && j->ParentLinkName() == chassis_name) {
      if (const sdf::Link* l = model.LinkByName(j->ChildLinkName())) fixed_links.push_back(l);
      continue;
    }
    fail("joint '" + j->Name() + "' is neither a steering, a wheel nor a fixed joint");
  }

  // Mass, centre of mass and yaw inertia of the whole vehicle.
  std::vector<const sdf::Link*> all = {chassis};
  all.insert(all.end(), steer_links.begin(), steer_links.end());
  all.insert(all.end(), wheel_links.begin(), wheel_links.end());
  all.insert(all.end(), fixed_links.begin(), fixed_links.end());
  // Compares counts to catch links that play no role.
  if (all.size() != model.LinkCount()) fail("it has links that belong to no wheel or chassis");
  Vector3d moment;
  for (const sdf::Link* l : all) {
    const double m = l->Inertial().MassMatrix().Mass();
    // Written as !(m > 0.0) so NaN fails too.
    if (!(m > 0.0) || !std::isfinite(m))
      throw std::runtime_error(where(l->Element()) + "link '" + l->Name() +
                               "': mass must be positive");
    v.mass += m;
    // The centre of mass is the mass-weighted average of each link's inertial origin in the
    // chassis frame.
    moment += compose(in_chassis(l), l->Inertial().Pose()).Pos() * m;
  }
  v.com = moment / v.mass;
  // Yaw inertia of the whole vehicle about the vertical through its centre of mass.
  for (const sdf::Link* l : all)
    v.yaw_inertia += inertiaAbout(*l, in_chassis(l), Vector3d::UnitZ, v.com);

  // Wheels: centre, radius, spin inertia and friction.
  double ride = 0.0;
  for (int i = 0; i < 4; ++i) {
    const sdf::Link* l = wheel_links[static_cast<size_t>(i)];
    FastVehicle::Wheel& w = v.wheels[static_cast<size_t>(i)];
    w.pos = in_chassis(l).Pos();
    // Wheels 0 and 1 are unsteered; wheels 2 and 3 follow steering joints 0 and 1.
    w.steer = i < 2 ? -1 : i - 2;
    w.damping = wheel_joints[i]->Axis(0)->Damping();
    // The first cylinder or sphere collision gives the radius and friction; the loop ends once
    // radius is positive.
    for (uint64_t c = 0; c < l->CollisionCount() && w.radius <= 0.0; ++c) {
      const sdf::Collision* col = l->CollisionByIndex(c);
      const sdf::Geometry* g = col->Geom();
      if (g->Type() == sdf::GeometryType::CYLINDER) {
        w.radius = g->CylinderShape()->Radius();
        w.width = g->CylinderShape()->Length();
      } else if (g->Type() == sdf::GeometryType::SPHERE) {
        w.radius = g->SphereShape()->Radius();
      } else {
        continue;
      }
      // Effective friction in each direction is the lesser of the wheel's and the ground's. Ground
      // values are whatever is set when the vehicle is added.
      w.mu = std::min(ground_mu_,
                      elementValue(col->Element(), {"surface", "friction", "ode", "mu"}, 1.0));
      w.mu2 = std::min(
          ground_mu2_,
          elementValue(col->Element(), {"surface", "friction", "ode", "mu2"},
                       elementValue(col->Element(), {"surface", "friction", "ode", "mu"}, 1.0)));
    }
    if (!(w.radius > 0.0))
      fail("wheel link '" + l->Name() + "' has no cylinder or sphere collision");
    w.spin_inertia = inertiaAbout(*l, in_chassis(l), Vector3d::UnitY, w.pos);
    // Ride height is the radius plus the axle's depth below the chassis origin, averaged over the
    // wheels. For example, axles 0.2 m below with radius 0.35 give 0.55.
    ride += w.radius - w.pos.Z();
  }
  v.ride_height = ride / 4.0;
  // Runs once radius and spin inertia are known for every wheel.
  v.prepare();
  // Each of these divides: a link without inertia about the axis it turns on cannot move.
  for (int i = 0; i < 4; ++i) {
    const double in = v.wheels[static_cast<size_t>(i)].spin_inertia;
    if (!(in > 0.0) || !std::isfinite(in))
      fail(std::string("joint ") + kWheelJoints[i] + ": the wheel has no inertia about its axle");
  }
  if (!(v.yaw_inertia > 0.0) || !std::isfinite(v.yaw_inertia))
    fail("no inertia about the vertical");
  const double track_r = v.wheels[0].pos.Y() - v.wheels[1].pos.Y();
  const double track_f = v.wheels[2].pos.Y() - v.wheels[3].pos.Y();
  // The wheelbase is the mean front axle x minus the mean rear axle x.
  const double base =
      0.5 * (v.wheels[2].pos.X() + v.wheels[3].pos.X() - v.wheels[0].pos.X() - v.wheels[1].pos.X());
  if (!(track_r > 0.0) || !(track_f > 0.0)) fail("its left wheels are not left of its right ones");
  if (!(base > 0.0)) fail("its steered wheels are not ahead of the fixed ones");

  // Steering: inertia about the axis (knuckle and wheel), limits, damping.
  for (int i = 0; i < 2; ++i) {
    const sdf::Joint* j = steer_joints[i];
    FastVehicle::Steer& st = v.steers[static_cast<size_t>(i)];
    const Vector3d pivot = in_chassis(steer_links[static_cast<size_t>(i)]).Pos();
    // Steering inertia is the knuckle plus its wheel, both about the vertical through the
    // knuckle's origin.
    st.inertia =
        inertiaAbout(*steer_links[static_cast<size_t>(i)],
                     in_chassis(steer_links[static_cast<size_t>(i)]), Vector3d::UnitZ, pivot) +
        inertiaAbout(*wheel_links[static_cast<size_t>(i + 2)],
                     in_chassis(wheel_links[static_cast<size_t>(i + 2)]), Vector3d::UnitZ, pivot);
    if (j->Type() == sdf::JointType::REVOLUTE) {
      const double lo = j->Axis(0)->Lower(), hi = j->Axis(0)->Upper();
      // Limits of ±1e15 or beyond count as unlimited and keep the Steer defaults.
      if (hi < 1e15) st.hi = hi;
      if (lo > -1e15) st.lo = lo;
    }
    st.damping = j->Axis(0)->Damping();
    if (!(st.inertia > 0.0) || !std::isfinite(st.inertia))
      fail("joint '" + j->Name() + "': no inertia about the steering axis");
  }

  // The interfaces: links in SDF order, joints in SDF order.
  for (uint64_t i = 0; i < model.LinkCount(); ++i) {
    const sdf::Link* l = model.LinkByIndex(i);
    auto fl = boost::make_shared<FastLink>();
    fl->name_ = l->Name();
    fl->vehicle_ = &v;
    fl->in_footprint_ = in_chassis(l);
    const Quaterniond& q = fl->in_footprint_.Rot();
    // An exact identity rotation enables the chassis shortcuts in WorldPose and RelativeLinearVel.
    fl->unrotated_ = q.W() == 1.0 && q.X() == 0.0 && q.Y() == 0.0 && q.Z() == 0.0;
    // Links that are neither steering links nor wheels take the chassis role, including fixed
    // links, so they move rigidly with the chassis.
    fl->role_ = FastLink::Role::kChassis;
    for (int k = 0; k < 2; ++k) {
      if (steer_links[static_cast<size_t>(k)] == l) {
        fl->role_ = FastLink::Role::kSteer;
        fl->index_ = k;
      }
    }
    for (int k = 0; k < 4; ++k) {
      if (wheel_links[static_cast<size_t>(k)] == l) {
        fl->role_ = FastLink::Role::kWheel;
        fl->index_ = k;
      }
    }
    if (l == chassis) v.chassis = fl;
    out->links_.push_back(fl);
  }
  for (uint64_t i = 0; i < model.JointCount(); ++i) {
    const sdf::Joint* j = model.JointByIndex(i);
    // Joints matched by neither loop keep FastJoint's default role.
    auto fj = boost::make_shared<FastJoint>();
    fj->name_ = j->Name();
    fj->vehicle_ = &v;
    for (int k = 0; k < 4; ++k) {
      if (wheel_joints[k] == j) {
        fj->role_ = FastJoint::Role::kWheel;
        fj->index_ = k;
      }
    }
    for (int k = 0; k < 2; ++k) {
      if (steer_joints[k] == j) {
        fj->role_ = FastJoint::Role::kSteer;
        fj->index_ = k;
      }
    }
    out->joints_.push_back(fj);
  }

  // The start pose is the chassis pose in world coordinates; finishLoading projects it onto the
  // plane.
  start_poses_.push_back(compose(world_pose, chassis_in_model));
  vehicles_.push_back(std::move(vehicle));
  models_.push_back(out);
  finishLoading();  // until the ground is known, the vehicle stands where the SDF put it
  return out;
}

void FastWorld::finishLoading() {
  // Without ground, a level plane at the first vehicle's height is used. Adding a ground later
  // calls this again and replaces it.
  if (!have_ground_) {
    if (vehicles_.empty()) return;
    // Provisional: on a plane through the first vehicle's footprint, until the ground comes.
    setPlane(Pose3d(Vector3d(0, 0, start_poses_.front().Pos().Z()), Quaterniond::Identity));
  }
  for (size_t i = 0; i < vehicles_.size(); ++i) {
    FastVehicle& v = *vehicles_[i];
    const Pose3d& fp = start_poses_[i];
    // Start position and heading are taken in plane coordinates; the heading is the chassis x axis
    // projected onto the plane.
    const Vector3d p = plane_pose_.Rot().RotateVectorReverse(fp.Pos() - plane_pose_.Pos());
    const Vector3d heading =
        plane_pose_.Rot().RotateVectorReverse(fp.Rot().RotateVector(Vector3d::UnitX));
    v.yaw = std::atan2(heading.Y(), heading.X());
    const double c = std::cos(v.yaw), s = std::sin(v.yaw);
    // x and y store the centre of mass, so the com offset, turned by yaw, is added to the
    // footprint.
    v.x = p.X() + c * v.com.X() - s * v.com.Y();
    v.y = p.Y() + s * v.com.X() + c * v.com.Y();
    v.refresh();
    // The step counter has not moved, so every link's cache is invalidated to make it read the new
    // placement.
    for (const auto& m : models_)
      for (const auto& l : m->links_) l->pose_step_ = UINT64_MAX;
  }
}

// Each vehicle steps on its own with the same dt and tyre law; the step counter then invalidates
// link pose caches.
void FastWorld::step() {
  for (auto& v : vehicles_) v->step(params_.step, law_);
  ++steps_;
}

}  // namespace host
}  // namespace dbwsim
