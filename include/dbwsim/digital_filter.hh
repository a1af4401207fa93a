#ifndef DBWSIM_DIGITAL_FILTER_HH_
#define DBWSIM_DIGITAL_FILTER_HH_

#include <array>
#include <cstddef>
#include <type_traits>

namespace gazebo {

/// Fixed-capacity single-precision IIR filter.
///
/// Coefficients are stored oldest-first: b[0] weighs the oldest stored input, b[nb-1] the
/// newest. a[na-1] is the leading coefficient of the current output (always 1, never used);
/// a[0] .. a[na-2] weigh the previous outputs from oldest to most recent. The record holds no
/// heap memory and may be copied freely.
struct DigitalFilter {
  static constexpr std::size_t kCapacity = 10;

  std::array<float, kCapacity> a{};
  std::array<float, kCapacity> b{};
  std::size_t nb = 0;
  std::size_t na = 0;
  float gain = 0.0f;
  std::array<float, kCapacity> x{};
  std::size_t x_index = 0;
  bool x_full = false;
  std::array<float, kCapacity> y{};
  std::size_t y_index = 0;
  bool y_full = false;

  /// Feeds one input sample and returns the filtered output. The output is 0 until the input
  /// history has been filled once; the output history is updated either way.
  float step(float u);
};

static_assert(std::is_trivially_copyable<DigitalFilter>::value,
              "DigitalFilter must stay a plain record");

/// First-order low-pass 10/(s+10), Tustin at 0.01 s; used for longitudinal and lateral
/// acceleration.
DigitalFilter makeAccelFilter();

/// First-order lag 5.75/(s+5.75), Tustin at 0.001 s; the steering actuator lag.
DigitalFilter makeSteeringFilter();

}  // namespace gazebo

#endif  // DBWSIM_DIGITAL_FILTER_HH_
