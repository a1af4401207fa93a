#ifndef DBWSIM_SIM_TESTING_SUITE_HH_
#define DBWSIM_SIM_TESTING_SUITE_HH_

// Test suites of `dbwsim test`: a YAML file of cases, each a deterministic run of a world
// driven by setpoints, a scenario file, replayed logs or an external driver, and a list of
// expectations on the signals the run produces. docs/testing.md describes the format.
//
// Reading a suite goes in three steps, so that each can grow on its own:
//   1. parse:    the YAML tree, with the line of every node (yaml-cpp marks);
//   2. expand:   each case entry becomes one or more case entries (a case template, once
//                there is one, is expanded here, before anything is checked);
//   3. validate: every case entry becomes a CaseSpec, its signal names checked against the
//                frame tables of the vehicles of its world.
// Every problem of steps 1 to 3 is a SuiteError naming the file, the line and the case.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dbwsim/platform_registry.hh"

namespace dbwsim {
namespace testing {

/// A suite that cannot be run: "FILE:LINE: case NAME: problem".
class SuiteError : public std::runtime_error {
 public:
  SuiteError(const std::string& file, int line, const std::string& case_name,
             const std::string& problem);
  int line() const { return line_; }

 private:
  int line_;
};

/// A vehicle of a world, as a channel of its CAN logs.
struct WorldVehicle {
  std::string channel;                       ///< "mkz", or "can0" for the root namespace
  std::optional<dbwsim::Platform> platform;  ///< nullopt: not a DBW vehicle we can decode
};

/// What the suite needs to know of a world before it runs.
struct WorldInfo {
  std::string path;   ///< absolute path of the world file; "" when not found
  std::string error;  ///< why it cannot be loaded; "" when it can
  std::vector<WorldVehicle> vehicles;
};

/// Finds and inspects the world a case names (bundled name or file, relative to the suite's
/// folder). The runner loads the world without plugins; tests pass a table.
using WorldProbe = std::function<WorldInfo(const std::string& world, const std::string& suite_dir)>;

/// How an expectation looks at its signal over time.
enum class Window {
  kAt,      ///< the value at one time (the latest sample at or before it)
  kDuring,  ///< always, over [from, to]
  kWithin,  ///< at least once, over [from, to] (`by: T` is [0, T])
  kAfter,   ///< always, from `from` to the end of the case
};

struct Expectation {
  enum class Kind {
    kSignal,       ///< a ground-truth signal or a report field
    kRate,         ///< the rate of one report frame, Hz
    kPlatformIds,  ///< only the platform's report ids on can_rx
  };
  Kind kind = Kind::kSignal;
  int line = 0;         ///< line of the expectation in the suite
  std::string signal;   ///< "speed", "GearReport.state"; the frame name for kRate
  std::string vehicle;  ///< channel of the vehicle
  dbwsim::Platform platform = dbwsim::Platform::kFordCd4;
  std::string unit;  ///< of the signal's value ("" for flags, codes, fractions)
  Window window = Window::kDuring;
  double from = 0.0;  ///< s
  double to = 0.0;    ///< s (the case's duration for kAfter)
  // Comparisons; every one given must hold.
  std::optional<double> equals;
  std::string equals_text;  ///< as written, for an enumeration ("drive")
  std::optional<double> near;
  double tol = 0.0;
  std::optional<double> min;
  std::optional<double> max;

  /// "GearReport.state by 1.5 s equals drive", for tables and messages.
  std::string describe() const;
  /// "[0.5, 8]"-like text of the window, for messages.
  std::string windowText() const;
};

struct CaseSpec {
  std::string name;
  int line = 0;       ///< line of the case in the suite
  int index = 0;      ///< position in the suite, from 0 (after expansion)
  std::string world;  ///< as written
  WorldInfo world_info;
  double duration = 0.0;            ///< simulated s
  std::string scenario_file;        ///< absolute path, or ""
  std::string scenario_text;        ///< inline setpoints as a scenario file, or ""
  std::vector<std::string> replay;  ///< [NS=]FILE with FILE absolute
  std::vector<std::string> driver;  ///< argv of an external driver; empty: none
  double grace = 5.0;               ///< s a driver has to exit after it is asked to
  std::string physics = "ode";      ///< body simulation of the run: "ode" or "fast"
  /// Seed of the run's random fault choices, when the case or suite gives one (passed as
  /// --seed; otherwise the run takes the fault plan's own seed, else 1).
  std::optional<uint64_t> seed;
  /// The seed the run uses, for the table and JUnit: "none" without faults.
  std::string seed_text = "none";
  std::string faults_file;  ///< absolute path of a fault file, or ""
  /// Inline faults as a fault file whose entries stand on their lines in the suite, or "".
  std::string faults_text;
  std::vector<Expectation> expect;
  /// The matrix values the case was expanded with, in the order of its matrix; empty for a
  /// case written out.
  std::vector<std::pair<std::string, std::string>> matrix;
  /// Why the case cannot run (its world or scenario file does not load); it then fails
  /// alone with this reason while the other cases run.
  std::string load_error;
};

struct Suite {
  std::string file;  ///< as given
  std::string dir;   ///< its folder: relative paths in the suite start there
  std::string name;
  std::vector<CaseSpec> cases;
};

/// Reads, expands and validates a suite file.
/// @throws SuiteError for YAML errors, unknown keys, wrong types, unknown signals or frame
/// fields (with the nearest known names), windows outside a case's duration, `near` without
/// `tol`, duplicate case names, an empty suite, and inline setpoints the scenario format
/// refuses.
Suite loadSuite(const std::string& path, const WorldProbe& probe);
/// The same from text; `path` names the file in messages and gives the folder.
Suite parseSuite(const std::string& text, const std::string& path, const WorldProbe& probe);

/// Up to `count` known names closest to `name` (edit distance), nearest first.
std::vector<std::string> nearestNames(const std::string& name,
                                      const std::vector<std::string>& known, size_t count = 3);

/// Splits a driver command line into words: blanks separate, '...' and "..." quote,
/// backslash escapes one character. @throws std::invalid_argument for an unclosed quote.
std::vector<std::string> splitCommandLine(const std::string& text);

}  // namespace testing
}  // namespace dbwsim

#endif  // DBWSIM_SIM_TESTING_SUITE_HH_
