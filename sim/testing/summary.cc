/*
 * Reads a JUnit XML file with libxml2, walks its testsuite and testcase elements, and counts for
 * each matrix parameter value how many testcases passed or failed. The result can be printed as a
 * padded table or written as CSV. Tallies gathers the counts through walk and testcase and hands
 * them out through take, grouped by parameter in first-seen order. summarizeJUnit owns the parsed
 * document only for that walk. writeSummaryCsv writes a side file and renames it over the target
 * only after every row has been flushed.
 */
#include "summary.hh"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <utility>

namespace dbwsim {
namespace testing {

namespace {

// Deleter for unique_ptr, so the parsed document is freed on every return path of summarizeJUnit.
struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

bool named(const xmlNode* n, const char* name) {
  return n->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// Copies the attribute into a std::string and frees libxml's buffer; a missing attribute gives an
// empty string, so callers cannot tell absent from empty.
std::string attribute(const xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  if (!v) return "";
  std::string s(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}

class Tallies {
 public:
  // A testcase counts as failed when any direct child is a failure or error element. Its matrix
  // values come from property elements under its properties children.
  void testcase(const xmlNode* c) {
    bool failed = false;
    std::vector<std::pair<std::string, std::string>> values;
    for (const xmlNode* k = c->children; k; k = k->next) {
      if (named(k, "failure") || named(k, "error")) failed = true;
      if (!named(k, "properties")) continue;
      for (const xmlNode* p = k->children; p; p = p->next) {
        if (!named(p, "property")) continue;
        const std::string name = attribute(p, "name");
        // Only names longer than the prefix count: "matrix.speed" gives parameter "speed", while
        // "matrix." alone or a shorter name does not match.
        if (name.compare(0, 7, "matrix.") == 0 && name.size() > 7) {
          values.emplace_back(name.substr(7), attribute(p, "value"));
        }
      }
    }
    for (const auto& [param, value] : values) {
      // A parameter's values stay together, in the order they first appear.
      auto pit = params_.find(param);
      if (pit == params_.end()) {
        // New parameter: its index is the next slot of by_param_, which gets its empty list right
        // after.
        pit = params_.emplace(param, by_param_.size()).first;
        by_param_.emplace_back();
      }
      std::vector<ValueTally>& list = by_param_[pit->second];
      auto vit = where_.find({param, value});
      if (vit == where_.end()) {
        // Indices stay valid because a parameter's list only ever grows.
        vit = where_.emplace(std::make_pair(param, value), list.size()).first;
        list.emplace_back();
        list.back().param = param;
        list.back().value = value;
      }
      ValueTally& t = list[vit->second];
      if (failed) {
        ++t.failed;
        // Failed case names are kept per value in document order; a case carrying two matrix
        // values appears under both.
        t.failed_cases.push_back(attribute(c, "name"));
      } else {
        ++t.passed;
      }
    }
  }

  // Recurses only into testsuite and testsuites elements, so testcases nested under any other
  // element are not tallied.
  void walk(const xmlNode* n) {
    for (; n; n = n->next) {
      if (named(n, "testcase")) {
        testcase(n);
      } else if (named(n, "testsuite") || named(n, "testsuites")) {
        walk(n->children);
      }
    }
  }

  // Moves the tallies out parameter by parameter, leaving this object holding moved-from entries.
  void take(std::vector<ValueTally>& out) {
    for (std::vector<ValueTally>& list : by_param_) {
      for (ValueTally& t : list) out.push_back(std::move(t));
    }
  }

 private:
  std::map<std::string, size_t> params_;  // parameter -> its place in by_param_
  // One list per parameter, in the order parameters first appear; each list holds its values in
  // first-seen order.
  std::vector<std::vector<ValueTally>> by_param_;
  std::map<std::pair<std::string, std::string>, size_t> where_;  // -> place in its list
};

// Quotes a field only when it holds a comma, quote or line break, doubling embedded quotes: a"b
// becomes "a""b".
std::string csvField(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

}  // namespace

bool summarizeJUnit(const std::string& path, std::vector<ValueTally>& tallies, std::ostream& err) {
  // NONET stops network fetches during the parse; NOERROR and NOWARNING keep libxml quiet, so the
  // only message is the one written to err.
  std::unique_ptr<xmlDoc, DocFree> doc(xmlReadFile(
      path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) {
    err << "dbwsim test: " << path << ": cannot read as XML\n";
    // Clears libxml's stored error so it does not linger into a later parse.
    xmlResetLastError();
    return false;
  }
  // Cleared only after a successful parse, so on failure the caller's vector is left as it was.
  tallies.clear();
  Tallies t;
  t.walk(xmlDocGetRootElement(doc.get()));
  t.take(tallies);
  return true;
}

void printSummary(const std::vector<ValueTally>& tallies, std::ostream& out) {
  if (tallies.empty()) return;
  // Columns start at the width of their header words (9 for "parameter", 5 for "value") and widen
  // to the longest entry.
  size_t wp = 9, wv = 5;
  for (const ValueTally& t : tallies) {
    wp = std::max(wp, t.param.size());
    wv = std::max(wv, t.value.size());
  }
  out << std::left << std::setw(static_cast<int>(wp)) << "parameter"
      << "  " << std::setw(static_cast<int>(wv)) << "value"
      << "  passed  failed  failed cases\n";
  for (const ValueTally& t : tallies) {
    out << std::left << std::setw(static_cast<int>(wp)) << t.param << "  "
        << std::setw(static_cast<int>(wv)) << t.value << "  " << std::right << std::setw(6)
        << t.passed << "  " << std::setw(6) << t.failed;
    // At most three failed case names are listed; with five, the line ends with ", ... (2 more)".
    for (size_t i = 0; i < t.failed_cases.size() && i < 3; ++i) {
      out << (i ? ", " : "  ") << t.failed_cases[i];
    }
    if (t.failed_cases.size() > 3) out << ", ... (" << t.failed_cases.size() - 3 << " more)";
    out << "\n";
  }
}

bool writeSummaryCsv(const std::vector<ValueTally>& tallies, const std::string& path,
                     std::ostream& err) {
  // Writing a side file first means an interrupted run leaves any earlier CSV at path untouched.
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) {
      err << "dbwsim test: cannot write " << partial << "\n";
      return false;
    }
    out << "parameter,value,passed,failed,failed_cases\n";
    for (const ValueTally& t : tallies) {
      std::string cases;
      // All failed case names go into one field, separated by spaces and quoted by csvField when
      // needed.
      for (const std::string& c : t.failed_cases) cases += (cases.empty() ? "" : " ") + c;
      out << csvField(t.param) << "," << csvField(t.value) << "," << t.passed << "," << t.failed
          << "," << csvField(cases) << "\n";
    }
    // The flush reports write errors; the end of the block then closes the stream before the
    // rename.
    if (!out.flush()) {
      err << "dbwsim test: cannot write " << partial << "\n";
      return false;
    }
  }
  // When the rename fails, the .partial file stays behind.
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    err << "dbwsim test: cannot write " << path << "\n";
    return false;
  }
  return true;
}

}  // namespace testing
}  // namespace dbwsim
