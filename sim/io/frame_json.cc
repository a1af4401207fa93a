/*
 * Turns a frame's data bytes into a JSON object keyed by the field names of its table, and builds
 * the matching JSON Schema. Both walk frame.signals in table order and use isScaled to decide each
 * member's type: a number printed with its decimals, or an integer count. That way the objects and
 * the schema always agree. jsonString escapes the text that the schema embeds.
 */
#include "frame_json.hh"

#include <cinttypes>
#include <cstdio>

namespace dbwsim {
namespace io {

namespace {

using dbwsim::can::FrameSpec;
using dbwsim::can::Signal;

// A field counts as scaled only when it has no value table and its scale and offset are not the
// identity. Scale 0.1 with offset 0 is scaled; scale 1 with offset 0 is an integer count; an
// enumeration stays an integer whatever its scale.
bool isScaled(const Signal& s) {
  return s.values.empty() && !(s.scale == 1.0 && s.offset == 0.0);
}

}  // namespace

void appendFrameJson(std::string& out, const FrameSpec& frame, const uint8_t data[8]) {
  // All 8 bytes are loaded once into one 64-bit word, and each field's raw count is extracted from
  // it.
  const uint64_t word = dbwsim::can::loadWord(data);
  out += '{';
  bool first = true;
  for (const Signal& s : frame.signals) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += s.name;  // table names are plain identifiers
    out += "\":";
    const int64_t raw = dbwsim::can::rawValue(s, word);
    char buf[64];
    // For example, raw -125 with scale 0.1 and 1 decimal prints "-12.5". The count that snprintf
    // returns sets the length to append.
    const int n = isScaled(s) ? std::snprintf(buf, sizeof buf, "%.*f", s.decimals,
                                              dbwsim::can::physical(s, raw))
                              : std::snprintf(buf, sizeof buf, "%" PRId64, raw);
    out.append(buf, static_cast<size_t>(n));
  }
  out += '}';
}

std::string jsonString(const std::string& text) {
  std::string s = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\t':
        s += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          s += buf;
        } else {
          s += c;
        }
    }
  }
  return s + "\"";
}

std::string frameJsonSchema(const FrameSpec& frame, const std::string& title) {
  char id[16];
  // The id is printed with at least three upper-case hex digits, so 100 becomes "0x064".
  std::snprintf(id, sizeof id, "0x%03X", static_cast<unsigned>(frame.id));
  std::string description =
      std::string("CAN id ") + id + ", " +
      (frame.direction == dbwsim::can::Direction::kCommand ? "command (driver to vehicle)"
                                                           : "report (vehicle to driver)");
  if (*frame.comment) description += ". " + std::string(frame.comment);

  std::string s = "{\"$schema\":\"https://json-schema.org/draft/2020-12/schema\",\"title\":" +
                  jsonString(title) + ",\"description\":" + jsonString(description) +
                  ",\"type\":\"object\",\"properties\":{";
  std::string required;
  bool first = true;
  for (const Signal& sig : frame.signals) {
    std::string what;
    if (*sig.unit) what = sig.unit;
    if (!sig.values.empty()) {
      std::string names;
      for (const auto& v : sig.values) {
        // Value names are listed as "value name" pairs joined by ", ". The unit, the value list
        // and the comment are joined by "; ", skipping any that are empty.
        names += (names.empty() ? "" : ", ") + std::to_string(v.value) + " " + v.name;
      }
      what += (what.empty() ? "" : "; ") + names;
    }
    if (*sig.comment) what += (what.empty() ? "" : "; ") + std::string(sig.comment);
    // The required array is built alongside the properties with the same separators, so every
    // field is required. additionalProperties false refuses any member that is not in the table.
    if (!first) {
      s += ',';
      required += ',';
    }
    first = false;
    s += jsonString(sig.name) + ":{\"type\":" + (isScaled(sig) ? "\"number\"" : "\"integer\"");
    if (!what.empty()) s += ",\"description\":" + jsonString(what);
    s += '}';
    required += jsonString(sig.name);
  }
  s += "},\"required\":[" + required + "],\"additionalProperties\":false}";
  return s;
}

}  // namespace io
}  // namespace dbwsim
