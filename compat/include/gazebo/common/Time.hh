/*
 * Keeps simulation time as whole seconds plus nanoseconds. Every constructor and mutator that
 * takes raw parts ends in Correct(), which the class comment says brings nsec into [0, 1e9), and
 * the comparisons rely on that.
 */
#ifndef GAZEBO_COMMON_TIME_HH_
#define GAZEBO_COMMON_TIME_HH_

#include <cstdint>
#include <ostream>

namespace gazebo {
namespace common {

/// Simulation time in seconds and nanoseconds; nsec is kept in [0, 1e9).
class Time {
 public:
  Time() = default;
  // Parts may be out of range, for example nsec 1500000000, and are normalised by Correct().
  Time(int32_t sec, int32_t nsec) : sec(sec), nsec(nsec) { Correct(); }
  Time(double seconds) { Set(seconds); }  // NOLINT(runtime/explicit): implicit as in Gazebo

  void Set(double seconds);
  void Set(int32_t s, int32_t ns) {
    sec = s;
    nsec = ns;
    Correct();
  }
  // Example: sec 2 and nsec 500000000 give 2.5.
  double Double() const { return static_cast<double>(sec) + static_cast<double>(nsec) * 1e-9; }
  float Float() const { return static_cast<float>(Double()); }

  Time& operator=(double seconds) {
    Set(seconds);
    return *this;
  }
  // Adds the fields raw and lets the two-part constructor normalise; 1.6 s plus 0.6 s first yields
  // nsec 1200000000.
  Time operator+(const Time& t) const { return Time(sec + t.sec, nsec + t.nsec); }
  Time operator-(const Time& t) const { return Time(sec - t.sec, nsec - t.nsec); }
  Time& operator+=(const Time& t) {
    sec += t.sec;
    nsec += t.nsec;
    Correct();
    return *this;
  }
  Time& operator-=(const Time& t) {
    sec -= t.sec;
    nsec -= t.nsec;
    Correct();
    return *this;
  }

  bool operator==(const Time& t) const { return sec == t.sec && nsec == t.nsec; }
  bool operator!=(const Time& t) const { return !(*this == t); }
  // Compares sec first, then nsec, which is right only because nsec is kept in range.
  bool operator<(const Time& t) const { return sec < t.sec || (sec == t.sec && nsec < t.nsec); }
  bool operator>(const Time& t) const { return t < *this; }
  bool operator<=(const Time& t) const { return !(t < *this); }
  bool operator>=(const Time& t) const { return !(*this < t); }
  // The double goes through Time(double) first, so the test is made on the converted value.
  bool operator==(double t) const { return *this == Time(t); }
  bool operator!=(double t) const { return *this != Time(t); }
  bool operator<(double t) const { return *this < Time(t); }
  bool operator>(double t) const { return *this > Time(t); }
  bool operator<=(double t) const { return *this <= Time(t); }
  bool operator>=(double t) const { return *this >= Time(t); }

  static const Time Zero;

  int32_t sec = 0;
  int32_t nsec = 0;

 private:
  void Correct();
};

std::ostream& operator<<(std::ostream& out, const Time& t);

}  // namespace common
}  // namespace gazebo

#endif  // GAZEBO_COMMON_TIME_HH_
