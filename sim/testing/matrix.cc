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
constexpr char kClose[] = "\xEE\x80\x81";
constexpr size_t kMarkSize = 3;

int lineOf(const YAML::Node& n) {
  return n.Mark().is_null() ? 0 : n.Mark().line + 1;
}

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

class Expander {
 public:
  Expander(const std::string& text, const std::string& path)
      : marked_(markParams(text)), path_(path) {}

  std::vector<MatrixCase> run() {
    const YAML::Node root = YAML::Load(marked_);
    std::vector<MatrixCase> out;
    if (!root.IsMap()) return out;  // the suite reader says what is wrong
    for (const auto& kv : root) {
      if (!(kv.first.IsScalar() && kv.first.Scalar() == "cases")) noReferences(kv.second);
    }
    const YAML::Node cases = root["cases"];
    if (!cases || !cases.IsSequence()) return out;
    for (size_t i = 0; i < cases.size(); ++i) {
      const YAML::Node c = cases[i];
      if (!c.IsMap() || !c["matrix"]) {
        unmark(c);
        out.push_back({c, lineOf(c), {}});
        continue;
      }
      expandOne(i, c, out);
    }
    return out;
  }

 private:
  [[noreturn]] void fail(int line, const std::string& name, const std::string& problem) const {
    throw SuiteError(path_, line, name, problem);
  }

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

  // Replaces the references in every value under `n`, in place.
  void substitute(YAML::Node n, const std::vector<std::pair<std::string, std::string>>& params,
                  const std::string& name) const {
    if (n.IsScalar()) {
      const std::string& text = n.Scalar();
      if (text.find('$') == std::string::npos && text.find(kOpen) == std::string::npos) return;
      std::string out, bad;
      if (!substituteParams(text, params, out, bad)) {
        fail(lineOf(n), name,
             "\"" + bad +
                 "\" is no parameter of the case's matrix (parameters: " + paramList(params) + ")");
      }
      n = out;
    } else if (n.IsSequence()) {
      for (YAML::Node item : n) substitute(item, params, name);
    } else if (n.IsMap()) {
      for (auto kv : n) substitute(kv.second, params, name);
    }
  }

  void expandOne(size_t index, const YAML::Node& tmpl, std::vector<MatrixCase>& out) {
    const std::string marked =
        tmpl["name"] && tmpl["name"].IsScalar() ? tmpl["name"].Scalar() : std::string();
    const std::string name = unmarkParams(marked);  // as written, for messages
    const std::vector<Parameter> params = parameters(tmpl["matrix"], name);
    size_t combinations = 1;
    for (const Parameter& p : params) {
      combinations *= p.values.size();
      if (out.size() + combinations > kMaxExpandedCases) {
        fail(lineOf(tmpl["matrix"]), name,
             "the suite expands to more than " + std::to_string(kMaxExpandedCases) + " cases");
      }
    }
    // A name that leaves out a parameter would name several cases alike.
    if (!tmpl["name"] || !tmpl["name"].IsScalar()) {
      fail(lineOf(tmpl), name, "a case needs a \"name\"");
    }
    for (const Parameter& p : params) {
      if (marked.find(kOpen + p.name + kClose) == std::string::npos) {
        fail(lineOf(tmpl["name"]), name,
             "the name must use every matrix parameter, and leaves out ${" + p.name + "}");
      }
    }

    std::set<std::string> names;
    std::vector<size_t> at(params.size(), 0);  // the odometer: last parameter fastest
    for (size_t n = 0; n < combinations; ++n) {
      std::vector<std::pair<std::string, std::string>> values;
      for (size_t k = 0; k < params.size(); ++k)
        values.emplace_back(params[k].name, params[k].values[at[k]]);
      // A fresh parse: its nodes carry their lines, which a copy of the template's would not.
      YAML::Node c = YAML::Load(marked_)["cases"][index];
      c.remove("matrix");
      substitute(c, values, name);
      const std::string expanded = c["name"].IsScalar() ? c["name"].Scalar() : std::string();
      if (!names.insert(expanded).second) {
        fail(lineOf(tmpl["name"]), name, "the matrix names two cases \"" + expanded + "\"");
      }
      out.push_back({c, lineOf(tmpl), std::move(values)});
      for (size_t k = params.size(); k-- > 0;) {
        if (++at[k] < params[k].values.size()) break;
        at[k] = 0;
      }
    }
  }

  const std::string marked_;
  const std::string& path_;
};

}  // namespace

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

bool substituteParams(const std::string& text,
                      const std::vector<std::pair<std::string, std::string>>& params,
                      std::string& out, std::string& bad) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, kMarkSize, kOpen) == 0) {
      const size_t close = text.find(kClose, i + kMarkSize);
      const std::string name = text.substr(i + kMarkSize, close - i - kMarkSize);
      const auto p = std::find_if(params.begin(), params.end(),
                                  [&name](const auto& kv) { return kv.first == name; });
      if (p == params.end()) {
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

std::vector<MatrixCase> expandMatrices(const std::string& text, const std::string& path) {
  return Expander(text, path).run();
}

}  // namespace testing
}  // namespace dbwsim
