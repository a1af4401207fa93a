#ifndef TF2_LINEARMATH_VECTOR3_H_
#define TF2_LINEARMATH_VECTOR3_H_

#include "tf2/LinearMath/Scalar.h"

namespace tf2 {

/// Three components; a matrix row or column.
class Vector3 {
 public:
  Vector3() {}  // left uninitialised
  Vector3(const tf2Scalar& x, const tf2Scalar& y, const tf2Scalar& z) : v_{x, y, z} {}

  const tf2Scalar& x() const { return v_[0]; }
  const tf2Scalar& y() const { return v_[1]; }
  const tf2Scalar& z() const { return v_[2]; }
  const tf2Scalar& getX() const { return v_[0]; }
  const tf2Scalar& getY() const { return v_[1]; }
  const tf2Scalar& getZ() const { return v_[2]; }
  void setValue(const tf2Scalar& x, const tf2Scalar& y, const tf2Scalar& z) {
    v_[0] = x;
    v_[1] = y;
    v_[2] = z;
  }
  /// The components as an array, as the real class converts to one.
  operator tf2Scalar*() { return v_; }
  operator const tf2Scalar*() const { return v_; }

 private:
  tf2Scalar v_[3];
};

}  // namespace tf2

#endif  // TF2_LINEARMATH_VECTOR3_H_
