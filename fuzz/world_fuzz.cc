// libFuzzer target for the world loader's first look at a world file: the nesting check on
// raw bytes, then (only for a text it lets through, as the loader does) the XML parse that
// finds the line of a syntax error, which recurses once per level.
//
// Besides the sanitizers (a stack overflow in the recursive parse is a crash), the target
// checks that the nesting check's message is one line naming the file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/xml_shape.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const std::string shape = dbwsim::host::checkXmlDepth(text, size, "w.world");
  if (!shape.empty()) {
    if (shape.find('\n') != std::string::npos || shape.rfind("w.world:", 0) != 0) std::abort();
    return 0;
  }
  const std::string syntax = dbwsim::host::xmlSyntaxError(std::string(text, size), "w.world");
  if (syntax.find('\n') != std::string::npos) std::abort();
  return 0;
}
