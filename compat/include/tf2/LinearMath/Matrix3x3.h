#ifndef TF2_LINEARMATH_MATRIX3X3_H_
#define TF2_LINEARMATH_MATRIX3X3_H_

#include <cmath>

#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Scalar.h"
#include "tf2/LinearMath/Vector3.h"

namespace tf2 {

/// 3x3 rotation matrix, stored as three row vectors. As in tf2, entries are reached only
/// through a row (operator[], getRow) or a column (getColumn); there is no (row, col) call.
class Matrix3x3 {
 public:
  Matrix3x3() {}
  explicit Matrix3x3(const Quaternion& q) { setRotation(q); }

  /// The rotation of q; a quaternion that is not of unit length is normalised on the way
  /// (the products are scaled by 2/|q|²).
  void setRotation(const Quaternion& q) {
    const tf2Scalar d = q.length2();
    const tf2Scalar s = 2.0 / d;
    const tf2Scalar xs = q.x() * s, ys = q.y() * s, zs = q.z() * s;
    const tf2Scalar wx = q.w() * xs, wy = q.w() * ys, wz = q.w() * zs;
    const tf2Scalar xx = q.x() * xs, xy = q.x() * ys, xz = q.x() * zs;
    const tf2Scalar yy = q.y() * ys, yz = q.y() * zs, zz = q.z() * zs;
    m_[0][0] = 1.0 - (yy + zz);
    m_[0][1] = xy - wz;
    m_[0][2] = xz + wy;
    m_[1][0] = xy + wz;
    m_[1][1] = 1.0 - (xx + zz);
    m_[1][2] = yz - wx;
    m_[2][0] = xz - wy;
    m_[2][1] = yz + wx;
    m_[2][2] = 1.0 - (xx + yy);
  }

  /// The unit quaternion of this rotation matrix.
  void getRotation(Quaternion& q) const {
    const tf2Scalar trace = m_[0][0] + m_[1][1] + m_[2][2];
    tf2Scalar t[4];
    if (trace > 0.0) {
      tf2Scalar s = std::sqrt(trace + 1.0);
      t[3] = s * 0.5;
      s = 0.5 / s;
      t[0] = (m_[2][1] - m_[1][2]) * s;
      t[1] = (m_[0][2] - m_[2][0]) * s;
      t[2] = (m_[1][0] - m_[0][1]) * s;
    } else {
      const int i =
          m_[0][0] < m_[1][1] ? (m_[1][1] < m_[2][2] ? 2 : 1) : (m_[0][0] < m_[2][2] ? 2 : 0);
      const int j = (i + 1) % 3;
      const int k = (i + 2) % 3;
      tf2Scalar s = std::sqrt(m_[i][i] - m_[j][j] - m_[k][k] + 1.0);
      t[i] = s * 0.5;
      s = 0.5 / s;
      t[3] = (m_[k][j] - m_[j][k]) * s;
      t[j] = (m_[j][i] + m_[i][j]) * s;
      t[k] = (m_[k][i] + m_[i][k]) * s;
    }
    q.setValue(t[0], t[1], t[2], t[3]);
  }

  /// Roll, pitch and yaw about the fixed x, y and z axes.
  void getRPY(tf2Scalar& roll, tf2Scalar& pitch, tf2Scalar& yaw, unsigned int solution = 1) const {
    if (std::fabs(m_[2][0]) >= 1.0) {
      yaw = 0.0;
      if (m_[2][0] < 0.0) {
        pitch = M_PI / 2.0;
        roll = std::atan2(m_[0][1], m_[0][2]);
      } else {
        pitch = -M_PI / 2.0;
        roll = std::atan2(-m_[0][1], -m_[0][2]);
      }
      return;
    }
    const tf2Scalar p1 = -std::asin(m_[2][0]);
    const tf2Scalar p = solution == 1 ? p1 : M_PI - p1;
    const tf2Scalar c = std::cos(p);
    pitch = p;
    roll = std::atan2(m_[2][1] / c, m_[2][2] / c);
    yaw = std::atan2(m_[1][0] / c, m_[0][0] / c);
  }

  Vector3& operator[](int row) { return m_[row]; }
  const Vector3& operator[](int row) const { return m_[row]; }
  const Vector3& getRow(int row) const { return m_[row]; }
  Vector3 getColumn(int col) const { return Vector3(m_[0][col], m_[1][col], m_[2][col]); }

 private:
  Vector3 m_[3];
};

}  // namespace tf2

#endif  // TF2_LINEARMATH_MATRIX3X3_H_
