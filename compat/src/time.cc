/*
 * Converts floating seconds to a Time, normalizes its nanoseconds, prints it and defines the zero
 * constant and the world-update event. Set and Correct both leave nsec in [0, 1e9).
 */
#include <cmath>
#include <gazebo/common/Events.hh>
#include <gazebo/common/Time.hh>

namespace gazebo {
namespace common {

const Time Time::Zero(0, 0);

void Time::Set(double seconds) {
  // Floor rather than truncation keeps frac non-negative: -1.25 gives whole -2, frac 0.75, so
  // 750000000 ns.
  double whole = std::floor(seconds);
  double frac = seconds - whole;
  int64_t ns = std::llround(frac * 1e9);
  // Rounding can reach a full second: 2.9999999999 rounds to 1e9 ns, carried here to 3 s and 0 ns.
  if (ns >= 1000000000LL) {
    ns -= 1000000000LL;
    whole += 1.0;
  }
  sec = static_cast<int32_t>(whole);
  nsec = static_cast<int32_t>(ns);
}

void Time::Correct() {
  // Keep nsec in [0, 1e9): seconds carry the sign.
  if (nsec >= 1000000000 || nsec <= -1000000000) {
    sec += nsec / 1000000000;
    nsec %= 1000000000;
  }
  // A negative remainder borrows a second: sec 1, nsec -2e8 becomes sec 0, nsec 8e8.
  if (nsec < 0) {
    nsec += 1000000000;
    --sec;
  }
}

std::ostream& operator<<(std::ostream& out, const Time& t) {
  return out << t.sec << " " << t.nsec;
}

}  // namespace common

namespace event {
EventT<void(const common::UpdateInfo&)> Events::worldUpdateBegin;
}  // namespace event

}  // namespace gazebo
