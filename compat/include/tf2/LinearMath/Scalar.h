/*
 * Sets the scalar type of the linear-math classes to double.
 */
#ifndef TF2_LINEARMATH_SCALAR_H_
#define TF2_LINEARMATH_SCALAR_H_
typedef double tf2Scalar;
#endif  // TF2_LINEARMATH_SCALAR_H_
