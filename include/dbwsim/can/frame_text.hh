#ifndef DBWSIM_CAN_FRAME_TEXT_HH_
#define DBWSIM_CAN_FRAME_TEXT_HH_

// Frames described for a human reader, from their tables (frame_table.hh). For tools and
// tests only: these functions build strings.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dbwsim/can/frame_table.hh"

namespace dbwsim {
namespace can {

/// One decoded field: name as on the wire, value as text, unit ("" for flags, codes and
/// dimensionless fractions).
struct Field {
  std::string name;
  std::string value;
  std::string unit;
};

struct FrameDescription {
  std::string name;  ///< message name, or "unknown id"
  bool known = false;
  std::string note;  ///< remark about the frame on this platform, usually empty
  std::vector<Field> fields;
};

inline std::string fixedText(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

/// A raw value as a person reads it: "1" for a set flag, "4 (DRIVE)" for a named value, the
/// physical value with the signal's decimals for a scaled field, else the count.
inline std::string valueText(const Signal& s, int64_t raw) {
  if (!s.values.empty()) {
    const char* name = valueName(s, raw);
    return name ? std::to_string(raw) + " (" + name + ")" : std::to_string(raw);
  }
  if (s.scale == 1.0 && s.offset == 0.0) return std::to_string(raw);
  return fixedText(physical(s, raw), s.decimals);
}

/// The field of signal s in a frame's data.
inline Field fieldOf(const Signal& s, const uint8_t data[8]) {
  return {s.name, valueText(s, rawValue(s, loadWord(data))), s.unit};
}

/// A frame's fields in table order; `after` (may be null) is called after each field with its
/// index, so a dialect can add what a field means on its platform.
template <typename After>
FrameDescription describe(const FrameSpec& frame, const uint8_t data[8], After after) {
  FrameDescription d;
  d.name = frame.name;
  d.known = true;
  for (std::size_t i = 0; i < frame.signals.size(); ++i) {
    d.fields.push_back(fieldOf(frame.signals[i], data));
    after(i, d.fields);
  }
  return d;
}

inline FrameDescription describe(const FrameSpec& frame, const uint8_t data[8]) {
  return describe(frame, data, [](std::size_t, std::vector<Field>&) {});
}

/// The frame with this identifier in a list, or nullptr.
inline const FrameSpec* findFrame(Span<FrameSpec> frames, uint32_t id) {
  for (const FrameSpec& f : frames) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

}  // namespace can
}  // namespace dbwsim

#endif  // DBWSIM_CAN_FRAME_TEXT_HH_
