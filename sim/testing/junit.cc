/*
 * Writes a suite's results as a JUnit XML file and merges several such files into one. writeJUnit
 * builds the document as text, passing every string through xmlText, which keeps only valid UTF-8
 * XML characters and escapes markup, and writes PATH.partial before renaming it over PATH, so a
 * reader never sees a half-written file. mergeJUnit parses the inputs with libxml2 and keeps each
 * parsed document alive until the end, because the collected testcase nodes point into them. It
 * then sorts the cases by their index property, copies them into a new document and recomputes the
 * counts from the copied children.
 */
#include "junit.hh"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>

namespace dbwsim {
namespace testing {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8Length(const std::string& s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // The lead byte's high bits give the length: below 0x80 one byte, then 110xxxxx, 1110xxxx,
  // 11110xxx; any other lead, such as a lone continuation byte, gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  // A sequence cut short by the end of the string, or with a following byte that is not 10xxxxxx,
  // is invalid.
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  }
  if (n == 2 && c < 0xC2) return 0;                       // overlong
  if (n == 3 && c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
  if (n == 3 && c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
  // Four-byte forms must stay within U+10000..U+10FFFF: lead F0 needs a second byte of at least
  // 0x90, F4 one below 0x90, and leads above F4 are out of range.
  if (n == 4 && (c > 0xF4 || (c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) >= 0x90)))
    return 0;
  if (n == 3 && c == 0xEF && b(i + 1) == 0xBF && (b(i + 2) == 0xBE || b(i + 2) == 0xBF))
    return 0;  // U+FFFE, U+FFFF are not XML characters
  return n;
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

// Walks the text one UTF-8 sequence at a time; a byte that starts no valid sequence is shown as
// \xNN and skipped alone, so the next byte may still start a valid one. E.g. the bytes 'a', 0xFF,
// 'b' become the text a\xFFb.
std::string xmlText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8Length(text, i);
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Control characters other than tab and newline, and DEL, are never written raw; carriage
    // return is among them and comes out as \x0D.
    if (n == 0 || (n == 1 && c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
      ++i;
      continue;
    }
    // Only single bytes can be markup; multi-byte sequences are copied whole.
    if (n == 1) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&apos;";
          break;
        default:
          out += static_cast<char>(c);
      }
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  return out;
}

bool writeJUnit(const SuiteResult& result, const std::string& path, std::ostream& err) {
  // A failure of type "run" counts as an error and any other failure as a failure; the suite's
  // time is the sum of the cases' wall times.
  size_t failures = 0, errors = 0;
  double time = 0.0;
  for (const CaseResult& c : result.cases) {
    if (!c.passed && c.failure_type == "run") {
      ++errors;
    } else if (!c.passed) {
      ++failures;
    }
    time += c.wall_time;
  }
  // Written beside the target and renamed afterwards; a rename within one folder replaces the old
  // file in one step.
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) {
      err << "dbwsim test: cannot write " << partial << "\n";
      return false;
    }
    // The same counts go on <testsuites> and on its single <testsuite>.
    const std::string counts = " tests=\"" + std::to_string(result.cases.size()) +
                               "\" failures=\"" + std::to_string(failures) + "\" errors=\"" +
                               std::to_string(errors) + "\" skipped=\"0\" time=\"" +
                               fixed(time, 3) + "\"";
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out << "<testsuites name=\"" << xmlText(result.name) << "\"" << counts << ">\n";
    out << "  <testsuite name=\"" << xmlText(result.name) << "\"" << counts << ">\n";
    out << "    <properties>\n";
    out << "      <property name=\"suite_file\" value=\"" << xmlText(result.file) << "\"/>\n";
    out << "      <property name=\"seed\" value=\"" << xmlText(result.seed) << "\"/>\n";
    if (!result.shard.empty()) {
      out << "      <property name=\"shard\" value=\"" << xmlText(result.shard) << "\"/>\n";
    }
    out << "    </properties>\n";
    for (const CaseResult& c : result.cases) {
      out << "    <testcase name=\"" << xmlText(c.name) << "\" classname=\"" << xmlText(result.name)
          << "\" time=\"" << fixed(c.wall_time, 3) << "\">\n";
      out << "      <properties>\n";
      // Every property value goes through xmlText; names are fixed or built from matrix names.
      const auto prop = [&out](const char* name, const std::string& value) {
        out << "        <property name=\"" << name << "\" value=\"" << xmlText(value) << "\"/>\n";
      };
      prop("index", std::to_string(c.index));
      prop("world", c.world);
      for (const auto& [name, value] : c.matrix) prop(("matrix." + name).c_str(), value);
      // A case without its own seed reports the suite's.
      prop("seed", c.seed.empty() ? result.seed : c.seed);
      prop("physics", c.physics);
      prop("duration", fixed(c.duration, 3));
      prop("sim_time", fixed(c.sim_time, 3));
      prop("wall_time", fixed(c.wall_time, 3));
      if (!c.artifacts.empty()) prop("artifacts", c.artifacts);
      out << "      </properties>\n";
      if (!c.passed) {
        // A run failure is written as <error>, others as <failure>; the message attribute holds
        // the first failure line, the body all of them, one per line.
        const char* tag = c.failure_type == "run" ? "error" : "failure";
        std::string body;
        for (const std::string& f : c.failures) body += f + "\n";
        out << "      <" << tag << " type=\"" << xmlText(c.failure_type) << "\" message=\""
            << xmlText(c.failures.empty() ? std::string("failed") : c.failures.front()) << "\">"
            << xmlText(body) << "</" << tag << ">\n";
      }
      if (!c.output.empty()) {
        out << "      <system-out>" << xmlText(c.output) << "</system-out>\n";
      }
      out << "    </testcase>\n";
    }
    out << "  </testsuite>\n</testsuites>\n";
    // Closing flushes, so a write error such as a full disk shows in the stream state checked
    // next.
    out.close();
    if (!out) {
      err << "dbwsim test: error writing " << partial << "\n";
      return false;
    }
  }
  // On failure the .partial file is left behind and the old file at `path`, if any, is kept.
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    err << "dbwsim test: cannot rename " << partial << " to " << path << ": "
        << std::strerror(errno) << "\n";
    return false;
  }
  return true;
}

namespace {

// Lets unique_ptr free a libxml2 document together with all its nodes.
struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

bool named(const xmlNode* n, const char* name) {
  return n->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// xmlGetProp returns a copy the caller must free; an absent attribute reads as "".
std::string attribute(const xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  if (!v) return "";
  std::string s(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}

// The value of a testcase's <property name="index">, or -1.
long indexOf(const xmlNode* testcase) {
  for (const xmlNode* p = testcase->children; p; p = p->next) {
    if (!named(p, "properties")) continue;
    for (const xmlNode* q = p->children; q; q = q->next) {
      if (named(q, "property") && attribute(q, "name") == "index") {
        char* end = nullptr;
        const std::string v = attribute(q, "value");
        const long i = std::strtol(v.c_str(), &end, 10);
        // Only a whole non-negative number counts; "3x", "-1" or an empty value give -1.
        return end != v.c_str() && *end == '\0' && i >= 0 ? i : -1;
      }
    }
  }
  return -1;
}

// Takes <testsuite> elements at top level or nested in <testsuites> at any depth; the children of
// other elements are not searched.
void collectSuites(xmlNode* n, std::vector<xmlNode*>& out) {
  for (; n; n = n->next) {
    if (named(n, "testsuite")) {
      out.push_back(n);
    } else if (named(n, "testsuites")) {
      collectSuites(n->children, out);
    }
  }
}

}  // namespace

int mergeJUnit(const std::string& out, const std::vector<std::string>& inputs, std::ostream& err) {
  if (inputs.empty()) {
    err << "dbwsim test merge: no input files\n";
    return 2;
  }
  std::vector<DocPtr> docs;
  struct Entry {
    long index;
    size_t order;
    xmlNode* node;
  };
  std::vector<Entry> cases;
  // A name met twice, in two inputs or within one, fails and names the file where it was first
  // seen.
  std::map<std::string, std::string> seen;  // case name -> file
  std::string suite_name;
  std::vector<std::pair<std::string, std::string>> suite_props;
  for (const std::string& in : inputs) {
    // No network, no entity expansion, no DTD loading: the inputs are data.
    DocPtr doc(xmlReadFile(in.c_str(), nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
      const xmlError* e = xmlGetLastError();
      err << "dbwsim test merge: " << in;
      if (e && e->line > 0) err << ":" << e->line;
      err << ": cannot read as XML" << (e && e->message ? std::string(": ") + e->message : "\n");
      xmlResetLastError();
      return 2;
    }
    std::vector<xmlNode*> suites;
    collectSuites(xmlDocGetRootElement(doc.get()), suites);
    if (suites.empty()) {
      err << "dbwsim test merge: " << in << ": no <testsuite> in it\n";
      return 2;
    }
    for (xmlNode* s : suites) {
      // While no suite name is known, the suite's name and properties are taken; shard is left out
      // since the merged file covers every shard.
      if (suite_name.empty()) {
        suite_name = attribute(s, "name");
        for (xmlNode* p = s->children; p; p = p->next) {
          if (!named(p, "properties")) continue;
          for (xmlNode* q = p->children; q; q = q->next) {
            if (named(q, "property") && attribute(q, "name") != "shard") {
              suite_props.emplace_back(attribute(q, "name"), attribute(q, "value"));
            }
          }
        }
      }
      for (xmlNode* c = s->children; c; c = c->next) {
        if (!named(c, "testcase")) continue;
        const std::string name = attribute(c, "name");
        const auto [it, fresh] = seen.emplace(name, in);
        if (!fresh) {
          err << "dbwsim test merge: " << in << ": case " << name << " is also in " << it->second
              << "\n";
          return 2;
        }
        // order records arrival; together with the stable sort it keeps input order for equal
        // indexes.
        cases.push_back({indexOf(c), cases.size(), c});
      }
    }
    // Kept until the end: the entries point at this document's nodes.
    docs.push_back(std::move(doc));
  }
  // Cases with an index come first, ascending; those without (-1) follow in input order. E.g.
  // indexes 3, -1, 0 come out as 0, 3, -1.
  std::stable_sort(cases.begin(), cases.end(), [](const Entry& a, const Entry& b) {
    if ((a.index < 0) != (b.index < 0)) return a.index >= 0;
    return a.index < b.index;
  });

  DocPtr merged(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
  const auto x = [](const char* s) { return reinterpret_cast<const xmlChar*>(s); };
  xmlNode* root = xmlNewNode(nullptr, x("testsuites"));
  xmlDocSetRootElement(merged.get(), root);
  xmlNode* suite = xmlNewChild(root, nullptr, x("testsuite"), nullptr);
  size_t failures = 0, errors = 0, skipped = 0;
  double time = 0.0;
  xmlNode* props = xmlNewChild(suite, nullptr, x("properties"), nullptr);
  for (const auto& [k, v] : suite_props) {
    xmlNode* p = xmlNewChild(props, nullptr, x("property"), nullptr);
    xmlNewProp(p, x("name"), x(k.c_str()));
    xmlNewProp(p, x("value"), x(v.c_str()));
  }
  for (const Entry& e : cases) {
    for (const xmlNode* k = e.node->children; k; k = k->next) {
      // Counts come from the copied children, not from the inputs' attributes, so they match the
      // merged cases.
      if (named(k, "failure")) ++failures;
      if (named(k, "error")) ++errors;
      if (named(k, "skipped")) ++skipped;
    }
    // A missing or unreadable time adds 0.
    time += std::atof(attribute(e.node, "time").c_str());
    xmlAddChild(suite, xmlDocCopyNode(e.node, merged.get(), 1));
  }
  // The attributes are added after the cases, once their counts are known; both elements get the
  // same ones.
  for (xmlNode* n : {root, suite}) {
    xmlNewProp(n, x("name"), x(suite_name.c_str()));
    xmlNewProp(n, x("tests"), x(std::to_string(cases.size()).c_str()));
    xmlNewProp(n, x("failures"), x(std::to_string(failures).c_str()));
    xmlNewProp(n, x("errors"), x(std::to_string(errors).c_str()));
    xmlNewProp(n, x("skipped"), x(std::to_string(skipped).c_str()));
    xmlNewProp(n, x("time"), x(fixed(time, 3).c_str()));
  }
  const std::string partial = out + ".partial";
  // Saved indented as UTF-8 to OUT.partial and renamed; a failure in either step returns 2.
  if (xmlSaveFormatFileEnc(partial.c_str(), merged.get(), "UTF-8", 1) < 0 ||
      std::rename(partial.c_str(), out.c_str()) != 0) {
    err << "dbwsim test merge: cannot write " << out << "\n";
    return 2;
  }
  return 0;
}

}  // namespace testing
}  // namespace dbwsim
