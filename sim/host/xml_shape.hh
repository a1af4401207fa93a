#ifndef DBWSIM_SIM_HOST_XML_SHAPE_HH_
#define DBWSIM_SIM_HOST_XML_SHAPE_HH_

// The shape of a world file, checked on its raw bytes before any XML parser sees it: the XML
// parsers (SDFormat's, and the one that finds the line of a syntax error) recurse once per
// nesting level, so a deeply nested or huge file must be refused first, with its location.

#include <cstddef>
#include <string>

namespace dbwsim {
namespace host {

/// Largest world file read, in bytes.
constexpr size_t kMaxWorldBytes = 16u * 1024 * 1024;
/// Deepest nesting of elements in a world file. Real worlds stay below 20; the XML parser
/// under SDFormat gives up at 100 without saying why.
constexpr int kMaxXmlDepth = 64;

/// Checks the nesting depth of XML text (comments, CDATA, processing instructions,
/// declarations and quoted attribute values skipped). Returns "" when it is within
/// kMaxXmlDepth, else "NAME:LINE: problem". Syntax errors are left to the parser.
std::string checkXmlDepth(const char* data, size_t size, const std::string& name);

/// Reads the file at `path` (at most kMaxWorldBytes) and checks its depth. Returns "" when it
/// may be parsed, else one line "PATH[:LINE]: problem".
std::string checkXmlFile(const std::string& path);

/// The first XML syntax error of a text, "NAME:LINE: XML syntax error: ...", or "" when it
/// parses. Only for a text that passed checkXmlDepth: the parser recurses per level.
std::string xmlSyntaxError(const std::string& text, const std::string& name);

}  // namespace host
}  // namespace dbwsim

#endif  // DBWSIM_SIM_HOST_XML_SHAPE_HH_
