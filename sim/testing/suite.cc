/*
 * Parses a suite YAML into a Suite of CaseSpecs and stops with a SuiteError (file, line, case
 * name) at the first problem. SuiteReader::read reads the suite-level defaults, then lets
 * expandMatrices call validate once per expanded case and refuses duplicate names. validate
 * resolves the case's world through the probe, once per world name, and rewrites inline setpoints
 * and faults as text whose lines match the suite's. It reads faults before expectations, because
 * fault_windows_ must hold the names those expectations may use. case_ and fault_windows_ are
 * reader state reset for each case, so cases are validated one at a time.
 */
#include "suite.hh"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "candump.hh"
#include "fault_plan.hh"
#include "fault_setup.hh"
#include "files.hh"
#include "matrix.hh"
#include "scenario.hh"
#include "signals.hh"

namespace dbwsim {
namespace testing {

namespace {

// Default stream formatting, 6 significant digits: 0.1 prints as "0.1" and 1234567 as
// "1.23457e+06".
std::string numberText(double v) {
  std::ostringstream o;
  o << v;
  return o.str();
}

// ASCII lowercasing; the cast to unsigned char keeps tolower defined for bytes above 127.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// {"a", "b"} gives "a, b"; an empty list gives "".
std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out;
}

// Case-insensitive Levenshtein distance kept in a single row; `diag` carries the previous row's
// value at j-1. E.g. "Speed" against "sped" is 1: a deletion, with S and s counted equal.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      const size_t cost = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                                  std::tolower(static_cast<unsigned char>(b[j - 1]))
                              ? 0
                              : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + cost});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace

// Message form "FILE:LINE: case NAME: PROBLEM". A line of 0 or less drops ":LINE" and an empty
// case name drops the case part; e.g. ("s.yaml", 0, "", "cannot open the suite file") gives
// "s.yaml: cannot open the suite file".
SuiteError::SuiteError(const std::string& file, int line, const std::string& case_name,
                       const std::string& problem)
    : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " +
                         (case_name.empty() ? std::string() : "case " + case_name + ": ") +
                         problem),
      line_(line) {}

// stable_sort keeps names at equal distance in the order of `known`, and at most `count` names
// come back.
std::vector<std::string> nearestNames(const std::string& name,
                                      const std::vector<std::string>& known, size_t count) {
  std::vector<std::pair<size_t, std::string>> scored;
  for (const std::string& k : known) scored.emplace_back(editDistance(name, k), k);
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (const auto& [d, k] : scored) {
    if (out.size() == count) break;
    out.push_back(k);
  }
  return out;
}

// Shell-like splitting: whitespace separates words, single quotes keep everything literally, and
// inside double quotes or outside quotes a backslash takes the next character. E.g. `drv --name "a
// b" 'c\d'` gives drv, --name, a b and c\d. A pair of empty quotes still makes an empty word, and
// a lone trailing backslash is kept as itself.
std::vector<std::string> splitCommandLine(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && quote == '"' && i + 1 < text.size()) {
        word += text[++i];
      } else {
        word += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == '\\' && i + 1 < text.size()) {
      word += text[++i];
      in_word = true;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (quote) throw std::invalid_argument(std::string("unclosed ") + quote + " quote");
  if (in_word) words.push_back(word);
  return words;
}

// A kWithin window starting at 0 prints as "by", the form `by:` is read into.
std::string Expectation::windowText() const {
  switch (window) {
    case Window::kAt:
      return "at " + numberText(from) + " s";
    case Window::kDuring:
      return "during [" + numberText(from) + ", " + numberText(to) + "] s";
    case Window::kWithin:
      return from == 0.0 ? "by " + numberText(to) + " s"
                         : "within [" + numberText(from) + ", " + numberText(to) + "] s";
    case Window::kAfter:
      return "after " + numberText(from) + " s";
  }
  return "";
}

// E.g. signal speed, at 5, min 1, unit m/s gives "speed at 5 s min 1 m/s"; an equals matched by
// value name shows that name with no unit.
std::string Expectation::describe() const {
  std::string s;
  switch (kind) {
    case Kind::kSignal:
      s = signal;
      break;
    case Kind::kRate:
      s = "rate of " + signal;
      break;
    case Kind::kPlatformIds:
      s = "only the platform's ids on can_rx";
      break;
  }
  s += " " + windowText();
  const std::string u = unit.empty() ? "" : " " + unit;
  if (equals) s += " equals " + (equals_text.empty() ? numberText(*equals) + u : equals_text);
  if (near) s += " near " + numberText(*near) + " ± " + numberText(tol) + u;
  if (min && max) {
    s += " between " + numberText(*min) + " and " + numberText(*max) + u;
  } else if (min) {
    s += " min " + numberText(*min) + u;
  } else if (max) {
    s += " max " + numberText(*max) + u;
  }
  return s;
}

namespace {

using dbwsim::can::FrameSpec;
using dbwsim::can::Signal;

// yaml-cpp marks are 0-based, so 1 is added; 0 means no position, and SuiteError then leaves the
// line out.
int lineOf(const YAML::Node& n) {
  return n.Mark().is_null() ? 0 : n.Mark().line + 1;
}

// One case entry as written, before expansion.
struct CaseEntry {
  YAML::Node node;
  int line = 0;
  std::vector<std::pair<std::string, std::string>> params;  ///< its matrix values, if any
};

class SuiteReader {
 public:
  // dir_ is the base for relative paths: "x.yaml" gives ".", "a/b.yaml" gives "a", and "/x.yaml"
  // gives "" and then "/".
  SuiteReader(const std::string& path, const WorldProbe& probe) : path_(path), probe_(probe) {
    const size_t slash = path.find_last_of('/');
    dir_ = slash == std::string::npos ? "." : path.substr(0, slash);
    if (dir_.empty()) dir_ = "/";
  }

  Suite read(const std::string& text) {
    YAML::Node root;
    try {
      // Parse errors are turned into SuiteError at the line the parser marks.
      root = YAML::Load(markParams(text));
    } catch (const YAML::ParserException& e) {
      throw SuiteError(path_, e.mark.is_null() ? 0 : e.mark.line + 1, "", e.msg);
    }
    if (!root.IsMap()) fail(root, "a suite is a mapping with a \"cases\" list");
    checkKeys(root, {"name", "world", "duration", "cases", "seed", "physics", "faults"});
    Suite suite;
    suite.file = path_;
    suite.dir = dir_;
    if (root["name"]) suite.name = scalar(root["name"], "name");
    // With no name, or an empty one, the suite takes the file's base name.
    if (suite.name.empty()) {
      const size_t slash = path_.find_last_of('/');
      suite.name = path_.substr(slash == std::string::npos ? 0 : slash + 1);
    }
    if (root["world"]) default_world_ = scalar(root["world"], "world");
    // A suite duration must be positive; a default_duration_ of 0 means "not given" when validate
    // picks a case's duration.
    if (root["duration"]) default_duration_ = seconds(root["duration"], "duration", false);
    if (root["physics"]) default_physics_ = physics(root["physics"]);
    if (root["seed"]) default_seed_ = seed(root["seed"]);
    if (root["faults"]) default_faults_ = root["faults"];
    const YAML::Node cases = root["cases"];
    // A missing, null or empty "cases" all give the same message, placed at "cases" if it exists,
    // else at the root.
    if (!cases || cases.IsNull() || (cases.IsSequence() && cases.size() == 0)) {
      throw SuiteError(path_, cases ? lineOf(cases) : lineOf(root), "", "the suite has no cases");
    }
    if (!cases.IsSequence()) fail(cases, "\"cases\" must be a list");

    // Case templates expand here, before validation, so that each expanded case is checked
    // like a written one.
    std::map<std::string, int> seen;
    // Names are checked once the matrices are expanded, so two expansions producing the same name
    // are caught; index is the case's position in expansion order.
    expandMatrices(root, path_, [&](const MatrixCase& m) {
      CaseSpec case_def = validate({m.node, m.line, m.params});
      case_def.index = static_cast<int>(suite.cases.size());
      // seen maps each name to its first line so the duplicate message can point back to it.
      const auto [it, fresh] = seen.emplace(case_def.name, case_def.line);
      if (!fresh) {
        throw SuiteError(path_, case_def.line, case_def.name,
                         "duplicate case name (first at line " + std::to_string(it->second) + ")");
      }
      suite.cases.push_back(std::move(case_def));
    });
    return suite;
  }

 private:
  // case_ is the name of the case being validated, empty at suite level, so suite-level messages
  // carry no case name.
  [[noreturn]] void fail(const YAML::Node& at, const std::string& problem) const {
    throw SuiteError(path_, lineOf(at), case_, problem);
  }
  [[noreturn]] void failAt(int line, const std::string& problem) const {
    throw SuiteError(path_, line, case_, problem);
  }

  // Refuses keys outside `known` (naming the nearest ones), keys that are planned but not
  // supported yet, and duplicate keys.
  void checkKeys(const YAML::Node& map, const std::vector<std::string>& known,
                 const std::vector<std::string>& later = {}) const {
    // Checks per key, in order: a non-scalar key, a duplicate, a planned key, then an unknown one
    // with the nearest known names.
    std::set<std::string> seen;
    for (const auto& kv : map) {
      if (!kv.first.IsScalar()) fail(kv.first, "keys must be plain names");
      const std::string key = kv.first.Scalar();
      if (!seen.insert(key).second) fail(kv.first, "duplicate key \"" + key + "\"");
      if (std::find(later.begin(), later.end(), key) != later.end()) {
        fail(kv.first, "\"" + key + "\" is not supported yet");
      }
      if (std::find(known.begin(), known.end(), key) == known.end()) {
        fail(kv.first,
             "unknown key \"" + key + "\" (nearest: " + joinNames(nearestNames(key, known)) + ")");
      }
    }
  }

  std::string scalar(const YAML::Node& n, const std::string& what) const {
    if (!n.IsScalar()) fail(n, "\"" + what + "\" must be a single value");
    return n.Scalar();
  }

  // as<double> throws on non-numeric text, and isfinite refuses the YAML spellings of infinity and
  // nan.
  double number(const YAML::Node& n, const std::string& what) const {
    if (!n.IsScalar()) fail(n, "\"" + what + "\" must be a number");
    double v = 0.0;
    try {
      v = n.as<double>();
    } catch (const YAML::Exception&) {
      fail(n, "\"" + what + "\" must be a number, not \"" + n.Scalar() + "\"");
    }
    if (!std::isfinite(v)) fail(n, "\"" + what + "\" must be a finite number");
    return v;
  }

  // zero_ok separates window times, which may be 0, from durations, which must be positive; e.g.
  // duration 0 fails with "must be greater than 0 seconds, not 0".
  double seconds(const YAML::Node& n, const std::string& what, bool zero_ok) const {
    const double v = number(n, what);
    if (v < 0 || (!zero_ok && v == 0)) {
      fail(n, "\"" + what + "\" must be " + (zero_ok ? "at least 0" : "greater than 0") +
                  " seconds, not " + numberText(v));
    }
    return v;
  }

  // The body simulation of `dbwsim run --physics`.
  std::string physics(const YAML::Node& n) const {
    const std::string v = scalar(n, "physics");
    if (v != "ode" && v != "fast") fail(n, "\"physics\" is ode or fast, not \"" + v + "\"");
    return v;
  }

  // Relative paths are taken from the suite file's directory, not the working directory; "" is
  // returned unchanged.
  std::string resolve(const std::string& file) const {
    if (file.empty() || file[0] == '/') return file;
    return dir_ + "/" + file;
  }

  // strtoull accepts leading space, '+' and '-', and wraps negatives, so the first character must
  // be a digit. ERANGE catches values above 2^64 - 1: "-1" and "18446744073709551616" are both
  // refused.
  uint64_t seed(const YAML::Node& n) const {
    const std::string text = scalar(n, "seed");
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || *end != '\0' ||
        errno == ERANGE) {
      fail(n, "\"seed\" must be a whole number from 0 to 2^64 - 1, not \"" + text + "\"");
    }
    return v;
  }

  // A fault of the case an expectation can name: by its `name:` or as faultN (1-based).
  struct FaultWindow {
    double from = 0.0;
    double to = 0.0;
  };

  // The fault window a window value names (a plain name), or nullptr when it is no name.
  const FaultWindow* faultWindow(const YAML::Node& n) const {
    // Only identifier-like scalars count as names: numbers and expressions such as "loss.to + 0.2"
    // return nullptr and go to time(). An identifier the case does not define is an error, not a
    // fallthrough.
    if (!n.IsScalar()) return nullptr;
    const std::string text = n.Scalar();
    if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_') ||
        text.find_first_of(".+- ") != std::string::npos) {
      return nullptr;
    }
    const auto it = fault_windows_.find(text);
    if (it == fault_windows_.end()) fail(n, unknownFault(text));
    return &it->second;
  }

  std::string unknownFault(const std::string& name) const {
    std::vector<std::string> known;
    for (const auto& [k, w] : fault_windows_) known.push_back(k);
    // A case without faults gets a message of its own rather than an empty suggestion list.
    if (known.empty()) return "\"" + name + "\" names no fault: the case has no faults";
    return "the case has no fault \"" + name +
           "\" (nearest: " + joinNames(nearestNames(name, known)) + ")";
  }

  // A time of a window: seconds, or NAME.from / NAME.to of one of the case's faults, with an
  // optional "+ S" or "- S" (loss.to + 0.2).
  double time(const YAML::Node& n, const std::string& what) const {
    if (n.IsScalar()) {
      // Compiled once. It matches NAME.from or NAME.to with an optional signed offset; e.g. with
      // loss spanning [3, 5], "loss.to + 0.2" gives 5.2, while "loss.from - 4" gives -1 and is
      // refused.
      static const std::regex kRef(
          R"(^\s*([A-Za-z_][A-Za-z0-9_]*)\.(from|to)\s*(?:([+-])\s*([0-9]*\.?[0-9]+(?:[eE][+-]?[0-9]+)?))?\s*$)");
      std::smatch m;
      const std::string text = n.Scalar();
      if (std::regex_match(text, m, kRef)) {
        const auto it = fault_windows_.find(m[1].str());
        if (it == fault_windows_.end()) fail(n, unknownFault(m[1].str()));
        double t = m[2].str() == "from" ? it->second.from : it->second.to;
        if (m[3].matched) t += (m[3].str() == "-" ? -1.0 : 1.0) * std::stod(m[4].str());
        if (t < 0) fail(n, "\"" + text + "\" is before the start of the case");
        return t;
      }
    }
    // Anything else must be plain seconds, 0 or more.
    return seconds(n, what, true);
  }

  // The case's faults: an inline list (each entry may carry a `name:` that expectations use)
  // or a fault file. Both are checked here against the case's world, so that a bad fault
  // stops the suite before anything runs.
  void readFaults(const YAML::Node& n, CaseSpec& c) {
    // Reset for every case, so fault names never carry over from one case to the next.
    fault_windows_.clear();
    // `faults: []` leaves out the suite's default faults.
    if (!n || n.IsNull() || (n.IsSequence() && n.size() == 0)) {
      // Without faults, the seed text comes from the case or suite seed, else from the scenario
      // file's own faults.
      c.seed_text = c.seed ? std::to_string(*c.seed) : scenarioSeed(c);
      return;
    }
    faults::FaultPlan plan;
    try {
      if (n.IsScalar()) {
        // A scalar is a fault file path, relative to the suite.
        c.faults_file = resolve(n.Scalar());
        if (!io::isRegularFile(c.faults_file))
          fail(n, "fault file " + c.faults_file + ": no such file");
        plan = faults::loadFaultFile(c.faults_file);
      } else {
        if (!n.IsSequence()) fail(n, "\"faults\" must be a list of faults or a fault file");
        // The inline list becomes a standalone document laid out on the suite's lines and parsed
        // with path_, so its errors point into the suite.
        c.faults_text = faultText(n);
        plan = faults::parseFaultPlan(YAML::Load(c.faults_text), path_);
      }
      // The plan is checked against the vehicles' ids only when the world loaded; otherwise the
      // case's load_error already fails it.
      if (c.world_info.error.empty()) {
        std::vector<faults::VehicleIds> ids;
        for (const WorldVehicle& v : c.world_info.vehicles) {
          ids.push_back(faults::vehicleIds(v.channel, v.platform));
        }
        faults::checkPlan(plan, ids);
      }
    } catch (const io::InputError& e) {
      // Fault-reader errors become SuiteError carrying the case name.
      throw SuiteError(e.file(), e.line(), c.name, e.problem());
    }
    for (size_t i = 0; i < plan.faults.size(); ++i) {
      // Every fault first gets faultN by its 1-based position, so a named fault can alias the
      // window of its number below.
      fault_windows_["fault" + std::to_string(i + 1)] = {plan.faults[i].from, plan.faults[i].to};
    }
    if (n.IsSequence()) {
      size_t i = 0;
      for (const YAML::Node& f : n) {
        const YAML::Node name = f["name"];
        ++i;
        if (!name) continue;
        const std::string text = scalar(name, "name");
        static const std::regex kName(R"(^[A-Za-z_][A-Za-z0-9_]*$)");
        static const std::regex kNumbered(R"(^fault[0-9]+$)");
        // Names of the form faultN are refused so that a written name cannot collide with a
        // numbered alias.
        if (!std::regex_match(text, kName) || std::regex_match(text, kNumbered)) {
          fail(name, "a fault's name is a word of letters, digits and '_' (not faultN), not \"" +
                         text + "\"");
        }
        // i counts every entry, named or not, so it matches the numbering above; e.g. a third
        // entry named loss gets fault3's window.
        const FaultWindow w = fault_windows_["fault" + std::to_string(i)];
        const auto [it, fresh] = fault_windows_.emplace(text, w);
        if (!fresh) fail(name, "two faults are named \"" + text + "\"");
      }
    }
    // Seed precedence: the case or suite seed, then the fault plan's seed, then "1".
    c.seed_text = c.seed ? std::to_string(*c.seed) : plan.seed ? std::to_string(*plan.seed) : "1";
  }

  // The seed a scenario file gives its own faults, when it has any.
  std::string scenarioSeed(const CaseSpec& c) const {
    // "none" stands for a scenario that has no faults of its own or cannot be read here.
    if (c.scenario_file.empty() || !io::isRegularFile(c.scenario_file)) return "none";
    try {
      const faults::FaultPlan own = faults::loadScenarioFaults(c.scenario_file);
      if (own.seed) return std::to_string(*own.seed);
      return own.faults.empty() ? "none" : "1";
    } catch (const io::InputError&) {
      return "none";  // the run names the problem
    }
  }

  // Inline faults as a fault file, every entry on the line it has in the suite (as inline
  // setpoints are), without the `name:` keys the fault reader does not know.
  std::string faultText(const YAML::Node& list) const { return linedList("faults", list, "name"); }

  // Each world is probed at most once per suite. Cases sharing a world reuse the result, including
  // a failed load's error.
  const WorldInfo& world(const std::string& name) {
    auto it = worlds_.find(name);
    if (it == worlds_.end()) it = worlds_.emplace(name, probe_(name, dir_)).first;
    return it->second;
  }

  // Inline setpoints as a scenario file whose every key stands on the line it has in the
  // suite, so that the scenario reader's messages give the suite's lines.
  std::string scenarioText(const YAML::Node& setpoints) const {
    if (!setpoints.IsSequence()) fail(setpoints, "\"setpoints\" must be a list");
    return linedList("setpoints", setpoints, "");
  }

  // A list as a YAML document `KEY: [...]` whose every entry, and every key of a block mapping
  // entry, stands on the line it has in the suite. Keys named `skip` are left out.
  std::string linedList(const std::string& key, const YAML::Node& setpoints,
                        const std::string& skip) const {
    std::vector<std::string> lines = {key + ":"};
    const auto place = [&lines](int line, const std::string& text) {
      while (static_cast<int>(lines.size()) < line - 1) lines.emplace_back();
      lines.push_back(text);
    };
    const auto flow = [](const YAML::Node& n) {
      YAML::Emitter out;
      out << YAML::Flow << n;
      return std::string(out.c_str());
    };
    for (const YAML::Node& sp : setpoints) {
      // An entry is emitted whole in flow style when it is not a mapping, or when every key sits
      // on the entry's own line.
      bool one_line = !sp.IsMap();
      if (sp.IsMap()) {
        one_line = true;
        for (const auto& kv : sp) one_line = one_line && lineOf(kv.first) == lineOf(sp);
      }
      if (one_line) {
        // A copy without the skipped keys (assigning to a node would change the suite's tree).
        YAML::Node kept(YAML::NodeType::Map);
        // kept is filled only when there is a key to drop; otherwise the entry itself is emitted.
        if (sp.IsMap() && !skip.empty() && sp[skip]) {
          for (const auto& kv : sp) {
            if (!(kv.first.IsScalar() && kv.first.Scalar() == skip)) kept[kv.first] = kv.second;
          }
        }
        place(lineOf(sp), "  - " + flow(kept.size() > 0 ? kept : sp));
        continue;
      }
      // Multi-line mappings put each key on its own suite line, with "- " before the first.
      bool first = true;
      for (const auto& kv : sp) {
        if (kv.first.IsScalar() && kv.first.Scalar() == skip) continue;
        place(lineOf(kv.first),
              std::string(first ? "  - " : "    ") + flow(kv.first) + ": " + flow(kv.second));
        first = false;
      }
    }
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
  }

  CaseSpec validate(const CaseEntry& entry) {
    const YAML::Node& n = entry.node;
    // Cleared first so that errors before the name is read carry no stale case name.
    case_.clear();
    if (!n.IsMap()) fail(n, "a case is a mapping with \"name\", \"duration\" and \"expect\"");
    // Taken early, before its form is checked, so errors in other keys already name the case.
    if (n["name"] && n["name"].IsScalar()) case_ = n["name"].Scalar();
    checkKeys(n,
              {"name", "world", "duration", "setpoints", "scenario", "replay", "driver", "grace",
               "physics", "seed", "faults", "expect"},
              {});
    CaseSpec c;
    c.line = entry.line;
    c.matrix = entry.params;
    if (!n["name"]) fail(n, "a case needs a \"name\"");
    c.name = scalar(n["name"], "name");
    // Besides the character rule, "." and ".." are refused outright, and '/' can never appear.
    if (c.name.empty() || c.name == "." || c.name == ".." ||
        c.name.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-") !=
            std::string::npos) {
      fail(n["name"],
           "a case name is made of letters, digits, '_', '-' and '.', not \"" + c.name + "\"");
    }

    c.world = n["world"] ? scalar(n["world"], "world") : default_world_;
    if (c.world.empty()) fail(n, "the case names no world (give \"world\" here or in the suite)");
    // A world that fails to load becomes this case's load_error rather than a suite error, so the
    // other cases can still run.
    c.world_info = world(c.world);
    if (!c.world_info.error.empty()) c.load_error = c.world_info.error;

    if (n["setpoints"] && n["scenario"]) {
      fail(n["scenario"], "give either \"setpoints\" or \"scenario\", not both");
    }
    // The scenario's own suggested duration, used only when neither the case nor the suite gives
    // one.
    double suggested = 0.0;
    if (n["setpoints"]) {
      c.scenario_text = scenarioText(n["setpoints"]);
      try {
        // The inline setpoints are parsed here for errors and duration; since the text keeps the
        // suite's lines, e.line() is a suite line.
        suggested = io::parseScenario(c.scenario_text, path_).suggestedDuration();
      } catch (const io::InputError& e) {
        throw SuiteError(path_, e.line(), c.name, e.problem());
      }
    }
    if (n["scenario"]) {
      c.scenario_file = resolve(scalar(n["scenario"], "scenario"));
      // A missing or unreadable scenario file becomes load_error (the first one found is kept),
      // not a suite error.
      if (!io::isRegularFile(c.scenario_file)) {
        if (c.load_error.empty()) c.load_error = "scenario " + c.scenario_file + ": no such file";
      } else {
        try {
          suggested = io::loadScenario(c.scenario_file).suggestedDuration();
        } catch (const io::InputError& e) {
          if (c.load_error.empty()) c.load_error = std::string("scenario ") + e.what();
        }
      }
    }
    if (n["replay"]) {
      const YAML::Node r = n["replay"];
      std::vector<YAML::Node> items;
      if (r.IsSequence()) {
        for (const YAML::Node& i : r) items.push_back(i);
      } else {
        items.push_back(r);
      }
      for (const YAML::Node& i : items) {
        const std::string text = scalar(i, "replay");
        const size_t eq = text.find('=');
        // NS=FILE, as on the command line; the file is relative to the suite.
        if (eq != std::string::npos && eq > 0 && text.find('/') > eq) {
          c.replay.push_back(text.substr(0, eq + 1) + resolve(text.substr(eq + 1)));
        } else {
          c.replay.push_back(resolve(text));
        }
      }
    }
    if (n["driver"]) {
      const YAML::Node d = n["driver"];
      // A list is taken word by word without quote handling; a single string is split like a shell
      // command line.
      if (d.IsSequence()) {
        for (const YAML::Node& w : d) c.driver.push_back(scalar(w, "driver"));
      } else {
        try {
          c.driver = splitCommandLine(scalar(d, "driver"));
        } catch (const std::invalid_argument& e) {
          fail(d, std::string("driver: ") + e.what());
        }
      }
      // Catches an empty list and a blank or whitespace-only string alike.
      if (c.driver.empty()) fail(d, "\"driver\" is an empty command");
    }
    if (n["grace"]) c.grace = seconds(n["grace"], "grace", true);
    c.physics = n["physics"] ? physics(n["physics"]) : default_physics_;
    c.seed = n["seed"] ? std::optional<uint64_t>(seed(n["seed"])) : default_seed_;
    // Case faults replace the suite's entirely, and `faults: []` drops them; this must come after
    // seed, which readFaults reads.
    readFaults(n["faults"] ? n["faults"] : default_faults_, c);

    // Duration precedence: the case, then the suite, then the scenario's suggestion.
    if (n["duration"]) {
      c.duration = seconds(n["duration"], "duration", false);
    } else if (default_duration_ > 0) {
      c.duration = default_duration_;
    } else if (suggested > 0) {
      c.duration = suggested;
    } else {
      fail(n, "the case needs a \"duration\"");
    }

    if (!n["expect"]) fail(n, "the case has no \"expect\" list");
    const YAML::Node expect = n["expect"];
    if (!expect.IsSequence() || expect.size() == 0) {
      fail(expect, "\"expect\" must be a list of expectations");
    }
    // Expectations come last because they need the duration and the fault windows read above.
    for (const YAML::Node& e : expect) c.expect.push_back(expectation(e, c));
    return c;
  }

  // The vehicle an expectation is about.
  const WorldVehicle* vehicleOf(const YAML::Node& e, const CaseSpec& c) const {
    // With "vehicle" the name must match a channel; without it the world must have exactly one
    // vehicle.
    const auto& vehicles = c.world_info.vehicles;
    std::vector<std::string> names;
    for (const WorldVehicle& v : vehicles) names.push_back(v.channel);
    if (e["vehicle"]) {
      const std::string name = scalar(e["vehicle"], "vehicle");
      for (const WorldVehicle& v : vehicles) {
        if (v.channel == name) return &v;
      }
      fail(e["vehicle"], "world " + c.world + " has no vehicle \"" + name +
                             "\" (vehicles: " + joinNames(names) + ")");
    }
    if (vehicles.size() == 1) return &vehicles[0];
    if (vehicles.empty()) fail(e, "world " + c.world + " has no vehicle");
    fail(e, "world " + c.world + " has several vehicles: name one with \"vehicle\" (" +
                joinNames(names) + ")");
  }

  std::pair<double, double> span(const YAML::Node& n, const std::string& what) const {
    // A fault name gives that fault's [from, to]; otherwise two time values are required.
    if (const FaultWindow* w = faultWindow(n)) return {w->from, w->to};
    if (!n.IsSequence() || n.size() != 2) {
      fail(n, "\"" + what + "\" must be [FROM, TO] or the name of one of the case's faults");
    }
    const double a = time(n[0], what);
    const double b = time(n[1], what);
    if (b < a) fail(n, "\"" + what + "\" ends before it starts");
    return {a, b};
  }

  Expectation expectation(const YAML::Node& e, const CaseSpec& c) const {
    if (!e.IsMap()) fail(e, "an expectation is a mapping such as {signal: speed, at: 5, min: 1}");
    checkKeys(e, {"signal", "rate", "only_platform_ids", "vehicle", "at", "during", "within", "by",
                  "after", "equals", "near", "tol", "min", "max", "between"});
    Expectation x;
    x.line = lineOf(e);
    const int subjects =
        (e["signal"] ? 1 : 0) + (e["rate"] ? 1 : 0) + (e["only_platform_ids"] ? 1 : 0);
    if (subjects != 1) {
      fail(e, "an expectation names one of \"signal\", \"rate\" or \"only_platform_ids\"");
    }
    // A world that does not load leaves its case to fail alone; its names cannot be checked.
    const WorldVehicle* vehicle = c.world_info.error.empty() ? vehicleOf(e, c) : nullptr;
    // Without a loaded world, a written vehicle name is kept unchecked.
    if (vehicle)
      x.vehicle = vehicle->channel;
    else if (e["vehicle"])
      x.vehicle = scalar(e["vehicle"], "vehicle");

    const Signal* field = nullptr;
    if (e["signal"]) {
      x.kind = Expectation::Kind::kSignal;
      x.signal = scalar(e["signal"], "signal");
      field = checkSignal(e["signal"], x, vehicle);
    } else if (e["rate"]) {
      x.kind = Expectation::Kind::kRate;
      x.signal = scalar(e["rate"], "rate");
      // For rate checks x.signal holds a report frame name, not a field.
      x.unit = "Hz";
      if (vehicle) {
        needPlatform(e["rate"], *vehicle);
        x.platform = *vehicle->platform;
        if (!reportFrame(x.platform, x.signal)) {
          fail(e["rate"], "unknown report frame \"" + x.signal + "\" of platform " +
                              dbwsim::platformName(x.platform) + " (nearest: " +
                              joinNames(nearestNames(x.signal, reportFrameNames(x.platform))) +
                              ")");
        }
      }
    } else {
      x.kind = Expectation::Kind::kPlatformIds;
      const YAML::Node o = e["only_platform_ids"];
      // Accepts the bus name can_rx or true, the only bus offered.
      if (!o.IsScalar() || (o.Scalar() != "can_rx" && o.Scalar() != "true")) {
        fail(o, "\"only_platform_ids\" takes the bus: can_rx");
      }
      if (vehicle) {
        needPlatform(o, *vehicle);
        x.platform = *vehicle->platform;
      }
    }

    // The window.
    const int windows = (e["at"] ? 1 : 0) + (e["during"] ? 1 : 0) + (e["within"] ? 1 : 0) +
                        (e["by"] ? 1 : 0) + (e["after"] ? 1 : 0);
    if (windows > 1)
      fail(e, "an expectation has one of \"at\", \"during\", \"within\", \"by\", \"after\"");
    int wline = x.line;  // line of the window, for messages
    if (e["at"]) {
      wline = lineOf(e["at"]);
      x.window = Window::kAt;
      x.from = x.to = time(e["at"], "at");
    } else if (e["during"]) {
      wline = lineOf(e["during"]);
      x.window = Window::kDuring;
      std::tie(x.from, x.to) = span(e["during"], "during");
    } else if (e["within"]) {
      wline = lineOf(e["within"]);
      x.window = Window::kWithin;
      std::tie(x.from, x.to) = span(e["within"], "within");
    } else if (e["by"]) {
      wline = lineOf(e["by"]);
      // `by: T` is stored as within [0, T].
      x.window = Window::kWithin;
      x.from = 0.0;
      x.to = time(e["by"], "by");
    } else if (e["after"]) {
      wline = lineOf(e["after"]);
      x.window = Window::kAfter;
      // After a fault window: from its end.
      const FaultWindow* w = faultWindow(e["after"]);
      // After a fault name, the window starts at that fault's end.
      x.from = w ? w->to : time(e["after"], "after");
      x.to = c.duration;
    } else if (x.kind == Expectation::Kind::kSignal) {
      fail(e, "give the expectation a time: \"at\", \"during\", \"within\", \"by\" or \"after\"");
    } else {
      // Rate and id checks without a window span the whole case.
      x.window = Window::kDuring;
      x.from = 0.0;
      x.to = c.duration;
    }
    // The 1e-9 slack lets a window end that reaches the duration by float arithmetic, e.g. loss.to
    // + 0.2, pass as inside it.
    if (x.to > c.duration + 1e-9 || x.from > c.duration + 1e-9) {
      failAt(wline, "the window " + x.windowText() + " lies outside the case's duration of " +
                        numberText(c.duration) + " s");
    }
    // kWithin here also covers `by`, so rate and id checks accept only during and after.
    if (x.kind != Expectation::Kind::kSignal &&
        (x.window == Window::kAt || x.window == Window::kWithin)) {
      failAt(wline, "a rate or id check needs a span: \"during\" or \"after\"");
    }
    if (x.kind == Expectation::Kind::kRate && x.to - x.from < 0.1) {
      failAt(wline, "a rate needs a window of at least 0.1 s");
    }

    // The comparisons.
    if (e["tol"] && !e["near"]) fail(e["tol"], "\"tol\" goes with \"near\"");
    if (e["near"]) {
      if (!e["tol"]) fail(e["near"], "\"near\" needs a \"tol\"");
      x.near = number(e["near"], "near");
      x.tol = number(e["tol"], "tol");
      if (x.tol < 0) fail(e["tol"], "\"tol\" must be at least 0");
    }
    if (e["min"]) x.min = number(e["min"], "min");
    if (e["max"]) x.max = number(e["max"], "max");
    if (e["between"]) {
      if (e["min"] || e["max"]) fail(e["between"], "give \"between\" or \"min\"/\"max\", not both");
      const YAML::Node b = e["between"];
      if (!b.IsSequence() || b.size() != 2) fail(b, "\"between\" must be [LOW, HIGH]");
      x.min = number(b[0], "between");
      x.max = number(b[1], "between");
      if (*x.max < *x.min) fail(b, "\"between\" ends below where it starts");
    }
    // Parsed after the field lookup so that enumerated fields can take value names.
    if (e["equals"]) x.equals = equalsValue(e["equals"], x, field);
    const bool compares = x.equals || x.near || x.min || x.max;
    // An id check takes no comparison; every other kind needs at least one.
    if (x.kind == Expectation::Kind::kPlatformIds) {
      if (compares) fail(e, "\"only_platform_ids\" takes no comparison");
    } else if (!compares) {
      fail(e,
           "the expectation compares nothing: give \"equals\", \"near\" with \"tol\", "
           "\"min\", \"max\" or \"between\"");
    }
    return x;
  }

  void needPlatform(const YAML::Node& at, const WorldVehicle& v) const {
    if (!v.platform || !io::codecsFor(*v.platform)) {
      fail(at, "vehicle " + v.channel + " has no platform whose frames can be decoded");
    }
  }

  const Signal* checkSignal(const YAML::Node& at, Expectation& x, const WorldVehicle* v) const {
    // Ground-truth names need no platform and take their unit from the table.
    if (isGroundTruth(x.signal)) {
      for (const GroundTruthSignal& g : kGroundTruthSignals) {
        if (x.signal == g.name) x.unit = g.unit;
      }
      return nullptr;
    }
    if (!v) return nullptr;  // the world does not load: the case fails alone
    // A dotted name on a vehicle without a decodable platform fails here; an undotted unknown name
    // goes on and is reported with suggestions.
    if (!v->platform || !io::codecsFor(*v->platform)) {
      if (x.signal.find('.') != std::string::npos) needPlatform(at, *v);
    }
    // A vehicle without a platform falls back to kFordCd4, here used only for lookups and
    // suggestions.
    const dbwsim::Platform p = v->platform.value_or(dbwsim::Platform::kFordCd4);
    x.platform = p;
    const size_t dot = x.signal.find('.');
    const FrameSpec* frame =
        dot == std::string::npos ? nullptr : reportFrame(p, x.signal.substr(0, dot));
    const Signal* field = frame ? frameField(*frame, x.signal.substr(dot + 1)) : nullptr;
    if (field) {
      x.unit = field->unit;
      return field;
    }
    std::vector<std::string> known;
    std::string what = "unknown signal \"" + x.signal + "\"";
    // When the frame exists, suggestions are limited to its own fields.
    if (frame) {
      for (const Signal& s : frame->signals)
        known.push_back(std::string(frame->name) + "." + s.name);
      what = "frame " + std::string(frame->name) + " has no field \"" + x.signal.substr(dot + 1) +
             "\"";
    } else {
      known = signalNames(p);
    }
    fail(at, what + " on platform " + dbwsim::platformName(p) +
                 " (nearest: " + joinNames(nearestNames(x.signal, known)) + ")");
  }

  double equalsValue(const YAML::Node& n, Expectation& x, const Signal* field) const {
    if (!n.IsScalar()) fail(n, "\"equals\" must be a single value");
    const std::string text = n.Scalar();
    // Enumerated fields match value names in any letter case and store the name in lowercase for
    // describe(); a numeric code is still accepted and clears equals_text.
    if (field && !field->values.empty()) {
      std::vector<std::string> names;
      for (const dbwsim::can::ValueName& v : field->values) {
        if (lower(text) == lower(v.name)) {
          x.equals_text = lower(v.name);
          return static_cast<double>(v.value);
        }
        names.push_back(lower(v.name));
      }
      try {
        const double v = n.as<double>();
        x.equals_text = "";
        return v;
      } catch (const YAML::Exception&) {
      }
      fail(n, x.signal + " has no value \"" + text + "\" (values: " + joinNames(names) + ")");
    }
    // Other fields take true and false as 1 and 0.
    if (text == "true") return 1.0;
    if (text == "false") return 0.0;
    return number(n, "equals");
  }

  std::string path_;
  std::string dir_;
  WorldProbe probe_;
  // Name of the case being validated, used in every SuiteError; empty at suite level.
  std::string case_;
  std::string default_world_;
  // 0 means no suite duration was given.
  double default_duration_ = 0.0;
  std::string default_physics_ = "ode";
  std::optional<uint64_t> default_seed_;
  YAML::Node default_faults_;
  // The current case's fault windows, by faultN and by written name.
  std::map<std::string, FaultWindow> fault_windows_;
  // Probe results by world name, shared by all cases of the suite.
  std::map<std::string, WorldInfo> worlds_;
};

}  // namespace

Suite parseSuite(const std::string& text, const std::string& path, const WorldProbe& probe) {
  try {
    return SuiteReader(path, probe).read(text);
  } catch (const YAML::Exception& e) {
    throw SuiteError(path, e.mark.is_null() ? 0 : e.mark.line + 1, "", e.msg);
  }
}

Suite loadSuite(const std::string& path, const WorldProbe& probe) {
  std::ifstream in(path);
  // An unopenable file is reported without a line.
  if (!in) throw SuiteError(path, 0, "", "cannot open the suite file");
  std::stringstream text;
  text << in.rdbuf();
  return parseSuite(text.str(), path, probe);
}

}  // namespace testing
}  // namespace dbwsim
