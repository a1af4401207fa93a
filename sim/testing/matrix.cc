/*
 * Expands cases with a "matrix" into one case per combination of parameter values, handing each to
 * a visitor. References ${name} arrive already replaced by private-use markers (markParams), so
 * YAML keeps them inside plain words. The Expander rejects markers anywhere outside "cases",
 * passes cases without a matrix on unmarked, and for a matrix case validates its parameters and
 * name. It then rewrites the template's own scalar nodes in place for each combination before
 * calling the visitor, so the visitor sees the same nodes each time, each combination's values
 * overwriting the previous ones.
 */
#include "matrix.hh"

#include <algorithm>
#include <cctype>
#include <set>

#include "suite.hh"

namespace dbwsim {
namespace testing {

namespace {

// A reference `${name}` in the marked text: U+E000 name U+E001, private-use characters that
// YAML takes as part of a plain word.
constexpr char kOpen[] = "\xEE\x80\x80";
// Each marker is the three-byte UTF-8 form of its character.
constexpr char kClose[] = "\xEE\x80\x81";
constexpr size_t kMarkSize = 3;

// Marks are 0-based and null for nodes built in code; 0 then stands for no line.
int lineOf(const YAML::Node& n) {
  return n.Mark().is_null() ? 0 : n.Mark().line + 1;
}

// An identifier: a letter or '_' first, then letters, digits and '_'; "2x" and "" are refused.
bool isParamName(const std::string& s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

std::string paramList(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string s;
  for (const auto& p : params) s += (s.empty() ? "" : ", ") + p.first;
  return s;
}

struct Parameter {
  std::string name;
  std::vector<std::string> values;
};

// A scalar of a template holding references, with its text as written.
struct Slot {
  YAML::Node node;
  std::string text;
};

class Expander {
 public:
  Expander(const std::string& path, const CaseVisitor& each) : path_(path), each_(each) {}

  void run(const YAML::Node& root) {
    if (!root.IsMap()) return;  // the suite reader says what is wrong
    for (const auto& kv : root) {
      // Markers in any top-level value other than "cases" throw, since no parameter defines them
      // there.
      if (!(kv.first.IsScalar() && kv.first.Scalar() == "cases")) noReferences(kv.second);
    }
    const YAML::Node cases = root["cases"];
    if (!cases || !cases.IsSequence()) return;
    for (YAML::Node c : cases) {
      // A case that is not a map or has no matrix is passed on once, its markers turned back into
      // ${...} text, with no parameters.
      if (!c.IsMap() || !c["matrix"]) {
        unmark(c);
        each_({c, lineOf(c), {}});
        continue;
      }
      expandOne(c);
    }
  }

 private:
  [[noreturn]] void fail(int line, const std::string& name, const std::string& problem) const {
    throw SuiteError(path_, line, name, problem);
  }

  // Each parameter needs a distinct identifier as name and a non-empty list of distinct, non-empty
  // scalars; the first breach throws SuiteError naming the case.
  std::vector<Parameter> parameters(const YAML::Node& m, const std::string& name) const {
    if (!m.IsMap() || m.size() == 0) {
      fail(lineOf(m), name, "\"matrix\" maps parameter names to lists of values");
    }
    std::vector<Parameter> params;
    std::set<std::string> names;
    for (const auto& kv : m) {
      const int line = lineOf(kv.first);
      if (!kv.first.IsScalar() || !isParamName(kv.first.Scalar())) {
        fail(line, name, "a matrix parameter is named with letters, digits and '_'");
      }
      Parameter p{kv.first.Scalar(), {}};
      if (!names.insert(p.name).second) fail(line, name, "duplicate parameter \"" + p.name + "\"");
      const YAML::Node& list = kv.second;
      if (!list.IsSequence() || list.size() == 0) {
        // An empty list may have no line of its own; the key's line is used then.
        fail(lineOf(list) ? lineOf(list) : line, name,
             "matrix parameter \"" + p.name + "\" needs a non-empty list of values");
      }
      std::set<std::string> values;
      for (const YAML::Node& v : list) {
        if (!v.IsScalar() || v.Scalar().empty()) {
          fail(lineOf(v), name,
               "the values of matrix parameter \"" + p.name + "\" are single, non-empty values");
        }
        if (!values.insert(v.Scalar()).second) {
          fail(lineOf(v), name,
               "matrix parameter \"" + p.name + "\" repeats the value \"" + v.Scalar() + "\"");
        }
        p.values.push_back(v.Scalar());
      }
      params.push_back(std::move(p));
    }
    return params;
  }

  // Suite-wide values have no parameters to refer to.
  void noReferences(const YAML::Node& n) const {
    if (n.IsScalar()) {
      const size_t at = n.Scalar().find(kOpen);
      if (at == std::string::npos) return;
      // For an open marker with no close, end is npos and the name shown runs to the end of the
      // text.
      const size_t end = n.Scalar().find(kClose, at);
      fail(lineOf(n), "",
           "\"${" + n.Scalar().substr(at + kMarkSize, end - at - kMarkSize) +
               "}\" outside a case with a matrix: nothing defines it");
    }
    if (n.IsSequence()) {
      for (const YAML::Node& item : n) noReferences(item);
    } else if (n.IsMap()) {
      for (const auto& kv : n) noReferences(kv.second);
    }
  }

  // A case written out keeps its `${...}` as written.
  void unmark(YAML::Node n) const {
    if (n.IsScalar()) {
      if (n.Scalar().find(kOpen) != std::string::npos) n = unmarkParams(n.Scalar());
    } else if (n.IsSequence()) {
      for (YAML::Node item : n) unmark(item);
    } else if (n.IsMap()) {
      for (auto kv : n) unmark(kv.second);
    }
  }

  // The scalars under `n` that a combination rewrites.
  static void collect(YAML::Node n, std::vector<Slot>& slots) {
    // Scalars with a plain '$' are collected too, so "$$" escapes are rewritten and stray "${"
    // forms are reported.
    if (n.IsScalar()) {
      if (n.Scalar().find('$') != std::string::npos ||
          n.Scalar().find(kOpen) != std::string::npos) {
        slots.push_back({n, n.Scalar()});
      }
    } else if (n.IsSequence()) {
      for (YAML::Node item : n) collect(item, slots);
    } else if (n.IsMap()) {
      for (auto kv : n) collect(kv.second, slots);
    }
  }

  void expandOne(YAML::Node tmpl) {
    const std::string marked =
        tmpl["name"] && tmpl["name"].IsScalar() ? tmpl["name"].Scalar() : std::string();
    const std::string name = unmarkParams(marked);  // as written, for messages
    const std::vector<Parameter> params = parameters(tmpl["matrix"], name);
    // The running product is checked after each factor, refusing it before it grows far past the
    // limit; e.g. 3 and 4 values give 12 combinations, refused when count_ plus 12 exceeds
    // kMaxExpandedCases.
    size_t combinations = 1;
    for (const Parameter& p : params) {
      combinations *= p.values.size();
      if (count_ + combinations > kMaxExpandedCases) {
        fail(lineOf(tmpl["matrix"]), name,
             "the suite expands to more than " + std::to_string(kMaxExpandedCases) + " cases");
      }
    }
    // A name that leaves out a parameter would name several cases alike.
    if (!tmpl["name"] || !tmpl["name"].IsScalar()) {
      fail(lineOf(tmpl), name, "a case needs a \"name\"");
    }
    for (const Parameter& p : params) {
      // Each parameter's marker must appear in the name itself.
      if (marked.find(kOpen + p.name + kClose) == std::string::npos) {
        fail(lineOf(tmpl["name"]), name,
             "the name must use every matrix parameter, and leaves out ${" + p.name + "}");
      }
    }

    const int line = lineOf(tmpl);
    // Removed so the cases handed on carry no matrix.
    tmpl.remove("matrix");
    std::vector<Slot> slots;
    // Each slot keeps its original text, so every combination substitutes from the template and
    // not from the previous combination's output.
    collect(tmpl, slots);
    std::set<std::string> names;
    std::vector<size_t> at(params.size(), 0);  // the odometer: last parameter fastest
    MatrixCase c{tmpl, line, {}};
    for (size_t n = 0; n < combinations; ++n) {
      c.params.clear();
      for (size_t k = 0; k < params.size(); ++k) {
        c.params.emplace_back(params[k].name, params[k].values[at[k]]);
      }
      // The template's own nodes, rewritten: they carry their lines, which a copy would not.
      std::string out, bad;
      for (Slot& s : slots) {
        if (!substituteParams(s.text, c.params, out, bad)) {
          fail(lineOf(s.node), name,
               "\"" + bad + "\" is no parameter of the case's matrix (parameters: " +
                   paramList(c.params) + ")");
        }
        s.node = out;
      }
      const std::string expanded = tmpl["name"].Scalar();
      // Distinct values can still give equal names: with name "${x}-${y}", x = "a-b", y = "c" and
      // x = "a", y = "b-c" both give "a-b-c".
      if (!names.insert(expanded).second) {
        fail(lineOf(tmpl["name"]), name, "the matrix names two cases \"" + expanded + "\"");
      }
      ++count_;
      each_(c);
      // Advances the odometer: the last index steps and carries into the one before when it wraps;
      // with 2 and 3 values the order is (0,0), (0,1), (0,2), (1,0) and so on.
      for (size_t k = params.size(); k-- > 0;) {
        if (++at[k] < params[k].values.size()) break;
        at[k] = 0;
      }
    }
  }

  // Held by reference: the Expander must not outlive the path and visitor it was built with.
  const std::string& path_;
  const CaseVisitor& each_;
  // Cases handed on so far across every matrix case of the suite, for the expansion limit.
  size_t count_ = 0;
};

}  // namespace

// Replaces each ${name} whose name is an identifier by markers; "$$" is copied as is so "$${x}"
// stays literal, and forms like "${1}" stay as text for substituteParams to report.
std::string markParams(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '$') {
      out += "$$";
      ++i;
      continue;
    }
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      const size_t close = text.find('}', i + 2);
      if (close != std::string::npos && isParamName(text.substr(i + 2, close - i - 2))) {
        out += kOpen + text.substr(i + 2, close - i - 2) + kClose;
        i = close;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The inverse of markParams for text as written: each marker becomes "${" or "}" again, whatever
// lies between them.
std::string unmarkParams(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, kMarkSize, kOpen) == 0) {
      out += "${";
      i += kMarkSize - 1;
    } else if (text.compare(i, kMarkSize, kClose) == 0) {
      out += "}";
      i += kMarkSize - 1;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Replaces each marked name by its value and "$$" by '$'; an unknown name, an unpaired marker or a
// leftover "${" returns false with the offending text in bad. E.g. a marked x with x = 3, followed
// by "$$5", gives "3$5".
bool substituteParams(const std::string& text,
                      const std::vector<std::pair<std::string, std::string>>& params,
                      std::string& out, std::string& bad) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, kMarkSize, kOpen) == 0) {
      // Marks come in pairs, unless the suite itself holds these private-use characters.
      const size_t close = text.find(kClose, i + kMarkSize);
      // With no close, the name runs to the end of the text and only serves the message.
      const std::string name = text.substr(i + kMarkSize, close - i - kMarkSize);
      const auto p = std::find_if(params.begin(), params.end(),
                                  [&name](const auto& kv) { return kv.first == name; });
      if (close == std::string::npos || p == params.end()) {
        bad = "${" + name + "}";
        return false;
      }
      out += p->second;
      i = close + kMarkSize - 1;
    } else if (text.compare(i, 2, "$$") == 0) {
      out += '$';
      ++i;
    } else if (text.compare(i, 2, "${") == 0) {  // not a name: "${1}", "${a b}", "${"
      const size_t close = text.find('}', i);
      bad = text.substr(i, close == std::string::npos ? std::string::npos : close - i + 1);
      return false;
    } else {
      out += text[i];
    }
  }
  return true;
}

// Throws SuiteError at the first problem; the cases expanded before it have already been handed
// on.
void expandMatrices(const YAML::Node& root, const std::string& path, const CaseVisitor& each) {
  Expander(path, each).run(root);
}

}  // namespace testing
}  // namespace dbwsim
