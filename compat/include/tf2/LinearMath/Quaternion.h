/*
 * Holds a rotation as four doubles in x, y, z, w order, with plain and get-prefixed accessors,
 * length, normalisation and construction from roll, pitch and yaw; Matrix3x3 converts to and from
 * it.
 */
#ifndef TF2_LINEARMATH_QUATERNION_H_
#define TF2_LINEARMATH_QUATERNION_H_

#include <cmath>

#include "tf2/LinearMath/Scalar.h"

namespace tf2 {

/// Rotation quaternion, components in (x, y, z, w) order.
class Quaternion {
 public:
  Quaternion() {}  // left uninitialised
  Quaternion(const tf2Scalar& x, const tf2Scalar& y, const tf2Scalar& z, const tf2Scalar& w)
      : v_{x, y, z, w} {}

  const tf2Scalar& x() const { return v_[0]; }
  const tf2Scalar& y() const { return v_[1]; }
  const tf2Scalar& z() const { return v_[2]; }
  const tf2Scalar& w() const { return v_[3]; }
  const tf2Scalar& getX() const { return v_[0]; }
  const tf2Scalar& getY() const { return v_[1]; }
  const tf2Scalar& getZ() const { return v_[2]; }
  const tf2Scalar& getW() const { return v_[3]; }
  void setValue(const tf2Scalar& x, const tf2Scalar& y, const tf2Scalar& z, const tf2Scalar& w) {
    v_[0] = x;
    v_[1] = y;
    v_[2] = z;
    v_[3] = w;
  }
  tf2Scalar length2() const {
    return v_[0] * v_[0] + v_[1] * v_[1] + v_[2] * v_[2] + v_[3] * v_[3];
  }
  tf2Scalar length() const { return std::sqrt(length2()); }
  // Divides each component by the length in place: (0, 0, 3, 4) has length 5 and becomes (0, 0,
  // 0.6, 0.8).
  Quaternion& normalize() {
    const tf2Scalar l = length();
    v_[0] /= l;
    v_[1] /= l;
    v_[2] /= l;
    v_[3] /= l;
    return *this;
  }
  // Copies, then normalises the copy, leaving this one unchanged.
  Quaternion normalized() const { return Quaternion(*this).normalize(); }
  /// Rotation about the z, then y, then x axes (fixed axes roll, pitch, yaw).
  void setRPY(const tf2Scalar& roll, const tf2Scalar& pitch, const tf2Scalar& yaw) {
    // Each axis contributes a half-angle rotation; roll 0, pitch 0, yaw π/2 give (0, 0, 0.7071,
    // 0.7071).
    const tf2Scalar hr = roll * 0.5, hp = pitch * 0.5, hy = yaw * 0.5;
    const tf2Scalar cr = std::cos(hr), sr = std::sin(hr);
    const tf2Scalar cp = std::cos(hp), sp = std::sin(hp);
    const tf2Scalar cy = std::cos(hy), sy = std::sin(hy);
    setValue(sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy, cr * cp * sy - sr * sp * cy,
             cr * cp * cy + sr * sp * sy);
  }

 private:
  tf2Scalar v_[4];
};

}  // namespace tf2

#endif  // TF2_LINEARMATH_QUATERNION_H_
