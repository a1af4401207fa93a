#include "dbwsim/digital_filter.hh"

namespace gazebo {

float DigitalFilter::step(float u) {
  x[x_index] = u;
  x_index = (x_index + 1) % nb;
  if (x_index == 0) {
    x_full = true;
  }

  // After the write above x_index points at the oldest stored input.
  float s = 0.0f;
  for (std::size_t k = 0; k < nb; ++k) {
    s += b[k] * x[(x_index + k) % nb];
  }

  if (na == 1) {
    y[y_index] = s;
    y_index = 0;
    y_full = true;
  } else {
    // y_index is the slot of the oldest output, about to be overwritten by this one.
    for (std::size_t j = 1; j < na; ++j) {
      s -= y[(y_index + j) % na] * a[j - 1];
    }
    y[y_index] = s;
    y_index = (y_index + 1) % na;
    if (y_index == 0) {
      y_full = true;
    }
  }

  return x_full ? s * gain : 0.0f;
}

namespace {

DigitalFilter makeFirstOrder(float a0, float b0, float gain) {
  DigitalFilter f;
  f.a[0] = a0;
  f.a[1] = 1.0f;
  f.b[0] = b0;
  f.b[1] = b0;
  f.nb = 2;
  f.na = 2;
  f.gain = gain;
  return f;
}

}  // namespace

DigitalFilter makeAccelFilter() {
  return makeFirstOrder(-0.90476191f, 0.0047619049f, 10.0f);
}

DigitalFilter makeSteeringFilter() {
  return makeFirstOrder(-0.99426651f, 0.00049856666f, 5.75f);
}

}  // namespace gazebo
