#ifndef DBWSIM_SIM_TESTING_MATRIX_HH_
#define DBWSIM_SIM_TESTING_MATRIX_HH_

// Case templates of a suite: a case with a `matrix:` of named parameters, each a list of
// values, stands for one case per combination of values. Every `${name}` in the template's
// values (its name, world, setpoints, expectations, ...) is replaced by the combination's
// value, so that
//
//   - name: ${world}_throttle_${throttle}
//     matrix: {world: [mkz, f150], throttle: [0.1, 0.2]}
//
// gives mkz_throttle_0.1, mkz_throttle_0.2, f150_throttle_0.1, f150_throttle_0.2: the first
// parameter varies slowest, the values in the order written. The expansion depends on the
// suite's text alone, so every shard of a sweep sees the same cases in the same order.
//
// An expanded case keeps the lines of its template: a problem found later in one of its
// values is reported at the template's line. Expansion costs the template's size per case,
// not the suite's.

#include <yaml-cpp/yaml.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace dbwsim {
namespace testing {

/// One case as written or as expanded from a template.
struct MatrixCase {
  YAML::Node node;  ///< the case's mapping, without its `matrix` key
  int line = 0;     ///< line of the case (of its template) in the suite
  /// The parameter values that made this case, in the order of the matrix; empty for a
  /// plain case.
  std::vector<std::pair<std::string, std::string>> params;
};

/// Most cases a suite may expand to: a typo in a matrix should not take the machine.
constexpr size_t kMaxExpandedCases = 100000;

/// Receives each case of a suite in order, written out or expanded.
using CaseVisitor = std::function<void(const MatrixCase&)>;

/// Expands the case templates of a suite's `cases` list and hands every case to `each` in
/// order. `root` is the suite parsed from markParams(text); a template's nodes are
/// rewritten in place for each combination (so that they keep their lines), which makes
/// `each`'s node valid only until it returns. `path` names the file in messages. `${...}` in
/// a case written out is left as written (a driver's shell command may use it), and refused
/// outside the cases.
/// @throws SuiteError for a matrix that is not a mapping of names to non-empty lists of
/// single values, a `${name}` that is no parameter of its matrix, a name that does not use
/// every parameter (the expanded names would repeat), and more than kMaxExpandedCases cases.
void expandMatrices(const YAML::Node& root, const std::string& path, const CaseVisitor& each);

/// The suite's text with every `${name}` made a plain YAML word, so that a reference may
/// stand anywhere a value may, also in a flow mapping (`{at: 2, throttle: ${throttle}}`).
/// Lines are kept. The suite is parsed from this text; the references are restored (in a
/// case written out) or replaced (in a template) afterwards.
std::string markParams(const std::string& text);

/// A scalar of the marked text with every reference replaced by its value from `params`
/// and "$$" by "$". Returns false and the first unknown or malformed reference, as written,
/// in `bad` when there is one.
bool substituteParams(const std::string& text,
                      const std::vector<std::pair<std::string, std::string>>& params,
                      std::string& out, std::string& bad);

/// A scalar of the marked text as it was written.
std::string unmarkParams(const std::string& text);

}  // namespace testing
}  // namespace dbwsim

#endif  // DBWSIM_SIM_TESTING_MATRIX_HH_
