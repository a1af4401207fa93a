#ifndef DBWSIM_SIM_TESTING_JUDGE_HH_
#define DBWSIM_SIM_TESTING_JUDGE_HH_

// Judges an expectation against the signals of a run.
//
// A signal holds its last sample until the next one (reports come at their own rates), so:
//   at: T          the latest sample at or before T;
//   during [A, B]  the value held at A and every sample in (A, B];
//   within [A, B]  the same samples, one of which must pass (`by: T` is [0, T]);
//   after: T       during [T, end of the case].
// A rate is the mean frame rate over the window: (frames − 1) / (last − first). The id check
// fails at the first frame on can_rx that is no report of the vehicle's platform.

#include <optional>
#include <string>

#include "signals.hh"
#include "suite.hh"

namespace dbwsim {
namespace testing {

struct Verdict {
  bool passed = true;
  /// Why it failed, with the value seen and when: "GearReport.state by 1.5 s equals drive:
  /// never; it was park from 0.000 s to 1.500 s".
  std::string message;
  std::optional<double> t;      ///< when it failed (s), for the plot's mark
  std::optional<double> value;  ///< the value seen then
};

Verdict judge(const Expectation& e, const RunData& data);

/// A value of an expectation's signal as a person reads it: "drive" for an enumeration, the
/// number with its unit otherwise.
std::string valueText(const Expectation& e, double v);

}  // namespace testing
}  // namespace dbwsim

#endif  // DBWSIM_SIM_TESTING_JUDGE_HH_
