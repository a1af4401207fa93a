/*
 * Turns an expectation and a run's recorded data into a Verdict: judge finds the vehicle and
 * dispatches by kind to a signal, rate or unknown-id check. Each returns a default, passing
 * Verdict, or one built by fail with a message, a time and a value. Signal checks find their
 * window with binary searches over the sorted sample times, each bound widened by kTimeEps.
 * valueText and runsText render values through the platform's report frame definitions, so
 * enumerations read as names.
 */
#include "judge.hh"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace dbwsim {
namespace testing {

namespace {

// Slack on window bounds, so a sample stamped at a bound, give or take rounding, counts as inside
// it.
constexpr double kTimeEps = 1e-9;

std::string timeText(double t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f s", t);
  return buf;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Resolves "Frame.field" to its field definition in the platform's report frame; null for other
// kinds of check, a name without a dot, or an unknown frame or field.
const dbwsim::can::Signal* fieldOf(const Expectation& e) {
  if (e.kind != Expectation::Kind::kSignal) return nullptr;
  const size_t dot = e.signal.find('.');
  if (dot == std::string::npos) return nullptr;
  const dbwsim::can::FrameSpec* frame = reportFrame(e.platform, e.signal.substr(0, dot));
  return frame ? frameField(*frame, e.signal.substr(dot + 1)) : nullptr;
}

// Every bound the expectation sets must hold; equals allows a relative 1e-6 (absolute below
// magnitude 1), the others a fixed 1e-9. E.g. equals 2 accepts 2.0000019 but refuses 2.000003.
bool passes(const Expectation& e, double v) {
  if (e.equals && std::fabs(v - *e.equals) > 1e-6 * std::max(1.0, std::fabs(*e.equals))) {
    return false;
  }
  if (e.near && std::fabs(v - *e.near) > e.tol + 1e-9) return false;
  if (e.min && v < *e.min - 1e-9) return false;
  if (e.max && v > *e.max + 1e-9) return false;
  return true;
}

Verdict fail(const Expectation& e, const std::string& why, std::optional<double> t = std::nullopt,
             std::optional<double> v = std::nullopt) {
  Verdict r;
  r.passed = false;
  r.message = e.describe() + ": " + why;
  r.t = t;
  r.value = v;
  return r;
}

// The values of a window as runs of one value: "park from 0.000 s, drive from 1.200 s".
std::string runsText(const Expectation& e, const Series& s, size_t first, size_t last,
                     double from) {
  // Indices where a new value starts; up to four runs are each listed, with a start before `from`
  // clipped to it so a held value reads as starting with the window.
  std::vector<size_t> starts;
  for (size_t i = first; i <= last; ++i) {
    if (i == first || s.v[i] != s.v[i - 1]) starts.push_back(i);
  }
  if (starts.size() <= 4) {
    std::string out;
    for (size_t k = 0; k < starts.size(); ++k) {
      out += (k ? ", " : "") + valueText(e, s.v[starts[k]]) + " from " +
             timeText(std::max(from, s.t[starts[k]]));
    }
    return out;
  }
  // Too many changes to list: summarise as the range of values and the last one.
  double lo = s.v[first], hi = s.v[first];
  for (size_t i = first; i <= last; ++i) {
    lo = std::min(lo, s.v[i]);
    hi = std::max(hi, s.v[i]);
  }
  return "from " + valueText(e, lo) + " to " + valueText(e, hi) + ", last " +
         valueText(e, s.v[last]) + " at " + timeText(s.t[last]);
}

Verdict judgeSignal(const Expectation& e, const VehicleData& v) {
  const auto it = v.signals.find(e.signal);
  if (it == v.signals.end() || it->second.t.empty()) {
    return fail(e, "no value: vehicle " + e.vehicle + " never produced " + e.signal);
  }
  const Series& s = it->second;
  // The sample held at `from` (the latest at or before it), else the first after it.
  const auto after_from =
      std::upper_bound(s.t.begin(), s.t.end(), e.from + kTimeEps);  // first sample > from
  // E.g. samples at 0.0, 0.5 and 1.0 with from 0.7: upper_bound gives index 2, so the held sample
  // is index 1 (0.5). With from before 0.0 nothing is held and first stays at the earliest sample.
  size_t first = static_cast<size_t>(after_from - s.t.begin());
  const bool held = first > 0;
  if (held) --first;

  if (e.window == Window::kAt) {
    if (!held) {
      return fail(e, "no value yet (the first sample is at " + timeText(s.t.front()) + ")", e.from);
    }
    const double value = s.v[first];
    if (passes(e, value)) return {};
    return fail(e, "was " + valueText(e, value) + " (sampled at " + timeText(s.t[first]) + ")",
                e.from, value);
  }

  // One past the last sample at or before `to`; when first is not before it, the window holds no
  // sample at all.
  const auto end = std::upper_bound(s.t.begin(), s.t.end(), e.to + kTimeEps);
  if (first >= static_cast<size_t>(end - s.t.begin())) {
    return fail(e, "no value in the window (samples from " + timeText(s.t.front()) + " to " +
                       timeText(s.t.back()) + ")");
  }
  const size_t last = static_cast<size_t>(end - s.t.begin()) - 1;

  // Within: any one sample passing is enough.
  if (e.window == Window::kWithin) {
    for (size_t i = first; i <= last; ++i) {
      if (passes(e, s.v[i])) return {};
    }
    return fail(e, "never; it was " + runsText(e, s, first, last, e.from), e.to, s.v[last]);
  }
  // During and after: every sample from the held one on must pass; the failure time is clipped to
  // `from`, so a held value fails at the window's start.
  for (size_t i = first; i <= last; ++i) {
    if (!passes(e, s.v[i])) {
      const double t = std::max(e.from, s.t[i]);
      return fail(e, "was " + valueText(e, s.v[i]) + " at " + timeText(t), t, s.v[i]);
    }
  }
  return {};
}

Verdict judgeRate(const Expectation& e, const VehicleData& v) {
  std::vector<double> times;
  const auto it = v.frames.find(e.signal);
  if (it != v.frames.end()) {
    for (double t : it->second) {
      if (t >= e.from - kTimeEps && t <= e.to + kTimeEps) times.push_back(t);
    }
  }
  // Fewer than two frames give no period: the rate is taken as 0 Hz, which a report dropout
  // expects ("max: 0") and every other check refuses.
  if (times.size() < 2 && passes(e, 0.0)) return {};
  if (times.size() < 2) {
    return fail(
        e,
        std::to_string(times.size()) + " frame" + (times.size() == 1 ? "" : "s") + " in the window",
        e.from, 0.0);
  }
  // E.g. 11 frames from 1.0 s to 2.0 s give 10 periods over 1 s: 10 Hz.
  const double rate = static_cast<double>(times.size() - 1) / (times.back() - times.front());
  if (passes(e, rate)) return {};
  char buf[96];
  std::snprintf(buf, sizeof buf, "was %.2f Hz (%zu frames from %.3f s to %.3f s)", rate,
                times.size(), times.front(), times.back());
  return fail(e, buf, e.from, rate);
}

// Counts the unknown ids inside the window and reports the first in list order; none in the window
// passes.
Verdict judgeIds(const Expectation& e, const VehicleData& v) {
  size_t count = 0;
  const UnknownId* first = nullptr;
  for (const UnknownId& u : v.unknown_ids) {
    if (u.t < e.from - kTimeEps || u.t > e.to + kTimeEps) continue;
    if (!first) first = &u;
    ++count;
  }
  if (!first) return {};
  char buf[128];
  std::snprintf(buf, sizeof buf, "id 0x%03X at %.3f s is no report of %s (%zu such frames)",
                first->id, first->t, dbwsim::platformName(e.platform), count);
  return fail(e, buf, first->t, static_cast<double>(first->id));
}

}  // namespace

// Enumerated fields print the lowercased name of the value rounded to an integer; otherwise %.6g,
// with magnitudes below 5e-10 forced to 0 so -0 or 1e-12 print as 0, then the unit.
std::string valueText(const Expectation& e, double v) {
  if (const dbwsim::can::Signal* f = fieldOf(e)) {
    if (!f->values.empty()) {
      if (const char* name = dbwsim::can::valueName(*f, static_cast<int64_t>(std::llround(v)))) {
        return lower(name);
      }
    }
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", std::fabs(v) < 5e-10 ? 0.0 : v);
  return std::string(buf) + (e.unit.empty() ? "" : " " + e.unit);
}

// A vehicle with no data fails every kind of check.
Verdict judge(const Expectation& e, const RunData& data) {
  const auto it = data.vehicles.find(e.vehicle);
  if (it == data.vehicles.end()) return fail(e, "no data from vehicle " + e.vehicle);
  switch (e.kind) {
    case Expectation::Kind::kSignal:
      return judgeSignal(e, it->second);
    case Expectation::Kind::kRate:
      return judgeRate(e, it->second);
    case Expectation::Kind::kPlatformIds:
      return judgeIds(e, it->second);
  }
  return {};
}

}  // namespace testing
}  // namespace dbwsim
