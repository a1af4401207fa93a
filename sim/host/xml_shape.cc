/*
 * Guards world files before any XML parser reads them. checkXmlFile reads the whole file in 64 KiB
 * chunks and refuses it once it grows past kMaxWorldBytes. It then passes the bytes to
 * checkXmlDepth, which walks them once and counts open elements without parsing them.
 * xmlSyntaxError is a separate step: it runs a full parse only to report where the first syntax
 * error is, and it relies on the depth check having passed first.
 */
#include "host/xml_shape.hh"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace dbwsim {
namespace host {

namespace {

// Position of `token` at or after `from`, or `size` when it does not occur.
size_t find(const char* data, size_t size, size_t from, const char* token) {
  const size_t n = std::strlen(token);
  for (size_t i = from; i + n <= size; ++i) {
    if (std::memcmp(data + i, token, n) == 0) return i;
  }
  return size;
}

bool startsWith(const char* data, size_t size, size_t at, const char* token) {
  const size_t n = std::strlen(token);
  return at + n <= size && std::memcmp(data + at, token, n) == 0;
}

}  // namespace

std::string checkXmlDepth(const char* data, size_t size, const std::string& name) {
  int depth = 0;
  int line = 1;
  size_t counted = 0;  // lines are counted up to here
  // Lines are counted lazily, only when a depth error needs a location, by scanning on from where
  // the last count stopped.
  const auto lineAt = [&](size_t at) {
    for (; counted < at && counted < size; ++counted) {
      if (data[counted] == '\n') ++line;
    }
    return line;
  };
  size_t i = 0;
  while (i < size) {
    if (data[i] != '<') {
      ++i;
      continue;
    }
    if (startsWith(data, size, i, "<!--")) {
      // With no closing "-->", find returns size, so i lands past the end and the scan stops; the
      // parser then reports the open comment.
      i = find(data, size, i + 4, "-->") + 3;
    } else if (startsWith(data, size, i, "<![CDATA[")) {
      i = find(data, size, i + 9, "]]>") + 3;
    } else if (startsWith(data, size, i, "<?")) {
      i = find(data, size, i + 2, "?>") + 2;
    } else if (startsWith(data, size, i, "<!")) {
      // A declaration; an internal subset in brackets may hold '>'.
      int brackets = 0;
      for (i += 2; i < size; ++i) {
        if (data[i] == '[') ++brackets;
        if (data[i] == ']' && brackets > 0) --brackets;
        if (data[i] == '>' && brackets == 0) break;
      }
      ++i;
    } else {
      const bool closing = startsWith(data, size, i, "</");
      const size_t start = i;
      char quote = 0;
      // Quotes are tracked so that a '>' inside an attribute value does not end the tag.
      for (++i; i < size; ++i) {
        if (quote) {
          if (data[i] == quote) quote = 0;
        } else if (data[i] == '"' || data[i] == '\'') {
          quote = data[i];
        } else if (data[i] == '>') {
          break;
        }
      }
      if (i >= size) break;  // an unterminated tag: the parser reports it
      if (closing) {
        if (depth > 0) --depth;
      } else if (data[i - 1] != '/') {
        if (++depth > kMaxXmlDepth) {
          return name + ":" + std::to_string(lineAt(start)) + ": elements nested more than " +
                 std::to_string(kMaxXmlDepth) + " deep; not read any further";
        }
      }
      ++i;
    }
  }
  return std::string();
}

std::string checkXmlFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return path + ": cannot open world: " + std::strerror(errno);
  std::string text;
  char buf[65536];
  // read fails on the last, partial chunk, but gcount still holds its bytes, so the loop appends
  // them before it ends.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxWorldBytes) {
      return path + ": larger than " + std::to_string(kMaxWorldBytes / (1024 * 1024)) +
             " MiB; not a world file this host reads";
    }
  }
  // bad marks a real read failure, while reaching the end of the file is the normal way out of the
  // loop.
  if (in.bad()) return path + ": cannot read world: read error";
  return checkXmlDepth(text.data(), text.size(), path);
}

std::string xmlSyntaxError(const std::string& text, const std::string& name) {
  try {
    std::istringstream in(text);
    boost::property_tree::ptree tree;
    boost::property_tree::read_xml(in, tree);
  } catch (const boost::property_tree::xml_parser_error& e) {
    return name + ":" + std::to_string(e.line()) + ": XML syntax error: " + e.message();
  } catch (const std::exception&) {
  }
  return std::string();
}

}  // namespace host
}  // namespace dbwsim
